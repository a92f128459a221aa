// The allocation-failure sweep: a run (harness.h) with its kth pool
// allocation failing, for every k up to the number of allocations a clean
// run makes. Each run must hold: no crash, no sanitizer report, no pool
// block left, "Setup" the record from before or one in which only
// driver-owned bytes changed.
//
// ctest runs a spread of failure points; SETUP_RELIABILITY_FULL=1 runs all.
#include <gtest/gtest.h>

#include "harness.h"

namespace reliability {
namespace {

struct SweepCase {
  const char* name;
  bool normal_start;
  bool late_installs;
};

class AllocationSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(AllocationSweep, EveryFailurePointHolds) {
  const SweepCase& c = GetParam();
  sim::Profile profile = c.late_installs ? HoldEverythingBack(sim::DefaultProfile()) : sim::DefaultProfile();
  const Scenario scenario = c.normal_start ? NormalStart(profile) : FirstStart(profile);

  const RunReport clean = RunInProcess(scenario);
  ASSERT_TRUE(clean.Held()) << "the run does not hold without a fault:\n" << clean.Summary();
  ASSERT_GT(clean.allocations, 0u);

  const SweepFigures figures = Sweep(std::string("allocation failures, ") + c.name, scenario,
                                     Fault::Kind::Allocation, EFI_OUT_OF_RESOURCES, clean.allocations,
                                     SweepPoints(clean.allocations, 48));
  PrintFigures(figures);
  std::string failures;
  for (size_t i = 0; i < figures.failures.size() && i < 8; ++i) failures += figures.failures[i] + "\n";
  EXPECT_EQ(figures.held, figures.tried) << failures;
}

INSTANTIATE_TEST_SUITE_P(Reliability, AllocationSweep,
                         ::testing::Values(SweepCase{"first_start", false, false},
                                           SweepCase{"normal_start", true, false},
                                           SweepCase{"first_start_late_installs", false, true},
                                           SweepCase{"normal_start_late_installs", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace reliability
