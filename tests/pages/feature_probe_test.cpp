// The platform feature probe: the query's answer, counted only with the
// presence protocol, in bytes 1893 and 1894 of "Setup" and settings 1598
// and 1599.
#include "page_test_support.h"
#include "sim/browser/settings_log.h"
#include "sim/platform/feature_query.h"

using page_test::PageBoot;

namespace {

constexpr size_t kResult = 1893, kSecond = 1894;

// The Set calls of the probe's two settings, as (id, value) in order.
std::vector<std::pair<uint16_t, uint8_t>> ProbeSettings(sim::Boot& boot) {
  std::vector<std::pair<uint16_t, uint8_t>> out;
  for (const auto& call : sim::browser::SettingWrites(boot))
    if (call.id == 1598 || call.id == 1599) out.push_back({call.id, call.value.at(0)});
  return out;
}

uint64_t Queries(sim::Boot& boot) { return boot.Component<sim::FeatureQueryComponent>()->queries(); }

using Settings = std::vector<std::pair<uint16_t, uint8_t>>;

TEST(FeatureProbe, BothProtocolsAndATrueAnswerSetTheResult) {
  PageBoot b;
  EXPECT_EQ(ProbeSettings(b.boot()), (Settings{{1598, 1}, {1599, 0}})) << "handed on also on a first start";
  b.Reboot();
  EXPECT_EQ(b.Setup()[kResult], 1);
  EXPECT_EQ(b.Setup()[kSecond], 0);
  EXPECT_EQ(ProbeSettings(b.boot()), (Settings{{1598, 1}, {1599, 0}}));
}

TEST(FeatureProbe, WithoutThePresenceProtocolTheQueryIsNotAsked) {
  PageBoot b(R"({"feature_presence": null})");
  b.Reboot();
  EXPECT_EQ(Queries(b.boot()), 0u);
  EXPECT_EQ(b.Setup()[kResult], 0);
  EXPECT_EQ(ProbeSettings(b.boot()), (Settings{{1598, 0}, {1599, 0}}));
}

TEST(FeatureProbe, AnyNonZeroAnswerCountsAsOneAndAnEarlierResultIsOverwritten) {
  PageBoot b(R"({"feature_query": {"answer": 2}})");
  b.Reboot();
  EXPECT_EQ(b.Setup()[kResult], 1);

  // The same machine, whose query now answers FALSE: the stored 1 goes.
  PageBoot later(R"({"feature_query": {"answer": false}})");
  auto setup = b.Setup();
  setup[kSecond] = 1;
  later.machine().variables().Put({u"Setup", kSetupVariableGuid, 7, setup});
  later.Reboot();
  EXPECT_EQ(Queries(later.boot()), 1u);
  EXPECT_EQ(later.Setup()[kResult], 0);
  EXPECT_EQ(later.Setup()[kSecond], 0);
}

TEST(FeatureProbe, WithoutTheDispatcherTheSettingsAreNotHandedOnButSetupIsWritten) {
  PageBoot b(R"({"service_dispatch": null})");
  b.Reboot();
  EXPECT_EQ(b.Setup()[kResult], 1);
  EXPECT_TRUE(ProbeSettings(b.boot()).empty());
}

}  // namespace
