// Service faults: a clean run (harness.h) counts the driver's calls of every
// boot service, runtime service and interface member it uses (service_tap.h);
// then each of those calls fails in turn, once with each error status its
// interface allows (swept_interfaces.cpp). Nothing here names a page: the
// calls are whatever the boot makes.
//
// ctest runs a spread of the calls of every member, CI's default build every
// call and its sanitizer build a sample with every member and status in it
// (harness.h: SweepStrength).
#include <gtest/gtest.h>

#include <iostream>
#include <set>

#include "harness.h"

namespace reliability {
namespace {

// Runs per scenario in ctest, spread over the members and statuses.
constexpr uint64_t kReducedRuns = 320;
// At least this many calls of every member and status, also in ctest.
constexpr uint64_t kReducedPerMember = 3;

struct ServiceCase {
  const char* name;
  bool normal_start;
  bool late_installs;
  // Only the video protocols come late: their notify functions run after
  // a page that found everything else (held back with everything, they
  // find a page that stopped at its first missing interface).
  bool late_video = false;
};

constexpr ServiceCase kCases[] = {{"first_start", false, false},
                                  {"normal_start", true, false},
                                  {"first_start_late_installs", false, true},
                                  {"normal_start_late_installs", true, true},
                                  {"normal_start_late_video", true, false, true}};

Scenario ScenarioOf(const ServiceCase& c) {
  sim::Profile profile = c.late_installs ? HoldEverythingBack(Notebook()) : Notebook();
  if (c.late_video) profile.boot.held_back = {"VideoInfoReadyProtocol", "VideoFeatureProtocol"};
  return c.normal_start ? NormalStart(profile) : FirstStart(profile);
}

class ServiceSweep : public ::testing::TestWithParam<ServiceCase> {};

TEST_P(ServiceSweep, EveryFailingCallHolds) {
  const ServiceCase& c = GetParam();
  const Scenario scenario = ScenarioOf(c);
  const RunReport clean = RunInProcess(scenario);
  ASSERT_TRUE(clean.Held()) << "the run does not hold without a fault:\n" << clean.Summary();

  std::cout << "reliability: calls of a clean run, " << c.name << ":";
  for (const auto& [member, calls] : clean.service_calls) std::cout << " " << member << " " << calls;
  std::cout << std::endl;

  const std::vector<MemberPoints> members = ServicePoints(clean);
  ASSERT_FALSE(members.empty());
  const uint64_t per_member = std::max<uint64_t>(kReducedPerMember, kReducedRuns / members.size());
  std::vector<uint64_t> calls;
  for (const MemberPoints& m : members) calls.push_back(m.calls);
  const std::vector<std::vector<uint64_t>> chosen =
      ChoosePoints(std::string("service faults, ") + c.name, calls, per_member,
                   [&] { return RunCost({scenario}); });
  std::vector<SweepGroup> groups;
  for (size_t i = 0; i < members.size(); ++i) {
    const MemberPoints& m = members[i];
    SweepGroup& g = groups.emplace_back();
    g.name = std::string("service faults, ") + c.name + ", " + m.member + " " + StatusName(m.status);
    g.points = m.calls;
    for (uint64_t k : chosen[i]) g.runs.push_back({{m.At(k)}});
  }
  uint64_t tried = 0, held = 0, points = 0;
  for (const SweepFigures& figures : Sweep(scenario, groups)) {
    PrintFigures(figures);
    points += figures.points;
    tried += figures.tried;
    held += figures.held;
    EXPECT_EQ(figures.held, figures.tried) << FirstFailures(figures, 4);
  }
  std::cout << "reliability: service faults, " << c.name << ", all members: " << points << " failure points, "
            << tried << " tried, " << held << " held" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Reliability, ServiceSweep, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What the tap cannot sweep: an interface the driver obtains for which
// swept_interfaces.cpp has no row (its members' calls go uncounted, and so
// unswept), or a problem of the tap itself.
TEST(ServiceSweepCoverage, EveryInterfaceTheDriverObtainsIsSwept) {
  std::vector<Scenario> scenarios;
  for (const ServiceCase& c : kCases) scenarios.push_back(ScenarioOf(c));
  std::set<std::string> unswept;
  for (const RunReport& r : RunIsolated(scenarios)) {
    EXPECT_TRUE(r.finished) << r.Summary();
    unswept.insert(r.unswept.begin(), r.unswept.end());
  }
  std::string list;
  for (const std::string& u : unswept) list += "  " + u + "\n";
  EXPECT_TRUE(unswept.empty()) << "the driver obtains interfaces whose member calls the service sweep does not "
                                  "count; add their rows to tests/reliability/swept_interfaces.cpp:\n"
                               << list;
}

}  // namespace
}  // namespace reliability
