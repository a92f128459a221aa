// Pairs of faults in one run: a failure path that handles one fault may
// meet a second one (a cleanup that allocates, a retry that fails again).
// The failure points are those of the single sweeps, taken from a clean run
// of the scenario: every pool allocation, and every call of every fallible
// member with each of its statuses (service_tap.h). A fixed-seed generator
// draws the pairs, so a run that does not hold is found again by running
// the test again.
//
// ctest draws a few hundred pairs over the scenarios, CI's default build
// more, a full run more again, CI's sanitizer build what its time budget
// holds (harness.h: SweepStrength).
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "harness.h"

namespace reliability {
namespace {

// Pairs per scenario: in ctest, in CI's default build, in a full run.
constexpr DrawCounts kPairs{100, 300, 1000};

struct PairCase {
  const char* name;
  bool normal_start;
  bool late_installs;
};

std::vector<Fault> SingleFaults(const RunReport& clean) {
  std::vector<Fault> out;
  for (uint64_t k = 1; k <= clean.allocations; ++k)
    out.push_back({Fault::Kind::Allocation, k, EFI_OUT_OF_RESOURCES, {}});
  for (const MemberPoints& m : ServicePoints(clean))
    for (uint64_t k = 1; k <= m.calls; ++k) out.push_back(m.At(k));
  return out;
}

class FaultPairs : public ::testing::TestWithParam<PairCase> {};

TEST_P(FaultPairs, EveryDrawnPairHolds) {
  const PairCase& c = GetParam();
  sim::Profile profile = c.late_installs ? HoldEverythingBack(Notebook()) : Notebook();
  const Scenario scenario = c.normal_start ? NormalStart(profile) : FirstStart(profile);
  const RunReport clean = RunInProcess(scenario);
  ASSERT_TRUE(clean.Held()) << clean.Summary();

  const std::vector<Fault> singles = SingleFaults(clean);
  ASSERT_GE(singles.size(), 2u);
  const uint64_t possible = singles.size() * (singles.size() - 1) / 2;
  const std::string name = std::string("fault pairs, ") + c.name;
  const size_t wanted = size_t(ChooseCount(name, possible, kPairs, [&] { return RunCost({scenario}); }));
  std::mt19937_64 random(SampleSeed(name));
  std::set<std::pair<size_t, size_t>> drawn;
  std::vector<FaultSet> runs;
  while (runs.size() < wanted) {
    size_t a = size_t(random() % singles.size()), b = size_t(random() % singles.size());
    if (a == b) continue;
    if (a > b) std::swap(a, b);
    if (drawn.insert({a, b}).second) runs.push_back({{singles[a], singles[b]}});
  }

  const SweepFigures figures = Sweep(name, scenario, possible, runs);
  PrintFigures(figures);
  EXPECT_EQ(figures.held, figures.tried) << FirstFailures(figures);
}

INSTANTIATE_TEST_SUITE_P(Reliability, FaultPairs,
                         ::testing::Values(PairCase{"first_start", false, false},
                                           PairCase{"normal_start", true, false},
                                           PairCase{"normal_start_late_installs", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace reliability
