// The allocation-failure sweeps: a run (harness.h) with its kth pool
// allocation failing, and a run in which every allocation from the kth on
// fails (memory that stays exhausted), for every k up to the number of
// allocations a clean run makes: the driver's AllocatePool calls and the
// HII database's own storage, which its members take from the same pool
// (so a failing NewPack, NewString or UpdateForm is swept as well). Each
// run must hold: no crash, no sanitizer report, no pool block left,
// "Setup" the record from before or one in which only driver-owned bytes
// changed.
//
// ctest runs a spread of failure points, CI's default build all of them and
// its sanitizer build a sample (harness.h: SweepStrength).
#include <gtest/gtest.h>

#include <cstdio>

#include "harness.h"

namespace reliability {
namespace {

struct SweepCase {
  const char* name;
  bool normal_start;
  bool late_installs;
};

class AllocationSweep : public ::testing::TestWithParam<SweepCase> {};

Scenario ScenarioOf(const SweepCase& c) {
  sim::Profile profile = c.late_installs ? HoldEverythingBack(Notebook()) : Notebook();
  return c.normal_start ? NormalStart(profile) : FirstStart(profile);
}

void SweepAllocations(const SweepCase& c, Fault::Kind kind, const char* what) {
  const Scenario scenario = ScenarioOf(c);
  const RunReport clean = RunInProcess(scenario);
  ASSERT_TRUE(clean.Held()) << "the run does not hold without a fault:\n" << clean.Summary();
  ASSERT_GT(clean.allocations, 0u);
  // The HII database is never held back, so its members run (and are
  // swept) in every scenario.
  EXPECT_GT(clean.firmware_allocations, 0u) << "the sweep reaches no member of the HII database";
  std::printf("reliability: %s, %s: %llu of the %llu allocations are the HII database's\n", what, c.name,
              static_cast<unsigned long long>(clean.firmware_allocations),
              static_cast<unsigned long long>(clean.allocations));

  const std::string name = std::string(what) + ", " + c.name;
  const std::vector<uint64_t> points =
      ChoosePoints(name, {clean.allocations}, 48, [&] { return RunCost({scenario}); }).front();
  const SweepFigures figures = Sweep(name, scenario, kind, EFI_OUT_OF_RESOURCES, clean.allocations, points);
  PrintFigures(figures);
  EXPECT_EQ(figures.held, figures.tried) << FirstFailures(figures);
}

TEST_P(AllocationSweep, EveryFailurePointHolds) {
  SweepAllocations(GetParam(), Fault::Kind::Allocation, "allocation failures");
}

TEST_P(AllocationSweep, FailingFromEveryPointOnHolds) {
  SweepAllocations(GetParam(), Fault::Kind::AllocationsFrom, "allocation failures from k on");
}

INSTANTIATE_TEST_SUITE_P(Reliability, AllocationSweep,
                         ::testing::Values(SweepCase{"first_start", false, false},
                                           SweepCase{"normal_start", true, false},
                                           SweepCase{"first_start_late_installs", false, true},
                                           SweepCase{"normal_start_late_installs", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace reliability
