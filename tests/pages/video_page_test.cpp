// Video page: the five texts of the video-information record, the feature
// flag, and the level and option keys that hand the browser's working copy
// to the setting store.
#include "services/device_interfaces.h"
#include "in_process_driver.h"
#include "page_test_support.h"
#include "pages/video_page.h"
#include "sim/browser/settings_log.h"
#include "sim/platform/service_dispatch.h"

using page_test::PageBoot;

namespace {

constexpr STRING_REF kController = 1175, kBios = 1177, kMemory = 1179, kPanel = 1181, kResolution = 1183;
constexpr size_t kOption = 1895, kFeatureFlag = 1896, kLevelB = 1897, kLevelA = 1898;

std::vector<std::string> Texts(PageBoot& b) {
  std::vector<std::string> out;
  for (STRING_REF t : {kController, kBios, kMemory, kPanel, kResolution}) out.push_back(b.Text(1, t));
  return out;
}

const std::vector<std::string> kUnknown(5, "= Unknown");

size_t VideoDispatches(sim::Boot& boot) {
  size_t n = 0;
  for (const auto& call : boot.Component<sim::ServiceDispatchComponent>()->Calls())
    if (call.name == "VideoInfoService") ++n;
  return n;
}

TEST(VideoPage, TheBuiltInNotebookShowsItsVideoRecord) {
  PageBoot b;
  EXPECT_EQ(Texts(b), (std::vector<std::string>{"= Mobile Integrated Graphics", "= Build 1924 (06/21/2010)",
                                                "= 64 MB", "= 14.1in WXGA+ LED", "= 1440 by 900"}));
}

TEST(VideoPage, SizeAndResolutionAreFormattedAsNumbers) {
  PageBoot b(R"({"video": {"memory_mb": 32, "resolution": {"horizontal": 1280, "vertical": 800}}})");
  EXPECT_EQ(b.Text(1, kMemory), "= 32 MB");
  EXPECT_EQ(b.Text(1, kResolution), "= 1280 by 800");
}

// A record whose texts have no terminator: each text ends at its field.
TEST(VideoPage, RecordTextsWithoutTerminatorEndAtTheirFields) {
  const std::string record(128, 'A');
  PageBoot b(R"({"video": {"controller": null, "bios_version": null, "memory_mb": null, "panel": null,
                           "resolution": null, "record": {"ascii": ")" +
             record + R"("}}})");
  EXPECT_EQ(Texts(b), (std::vector<std::string>{"= " + std::string(29, 'A'), "= " + std::string(31, 'A'),
                                                "= 16705 MB", "= " + std::string(20, 'A'), "= 16705 by 16705"}));
}

TEST(VideoPage, TheTextsWaitForTheReadyProtocolAndFollowEachInstallation) {
  PageBoot b(R"({"boot": {"held_back": ["VideoInfoReadyProtocol"]}})");
  EXPECT_EQ(Texts(b), kUnknown);
  EXPECT_EQ(VideoDispatches(b.boot()), 0u);
  b.boot().InstallHeldBack("VideoInfoReadyProtocol");
  EXPECT_EQ(b.Text(1, kMemory), "= 64 MB");
  EXPECT_EQ(VideoDispatches(b.boot()), 1u);
  // Another instance: the texts are written again.
  static uint8_t second_marker;
  b.boot().InstallProtocol(VideoInfoReadyProtocol::Guid, &second_marker);
  EXPECT_EQ(VideoDispatches(b.boot()), 2u);
}

TEST(VideoPage, WithoutDispatcherOrSettingStoreThePageDoesNothing) {
  for (const char* patch : {R"({"service_dispatch": null})", R"({"setting_store": null})"}) {
    PageBoot b(patch);
    EXPECT_EQ(Texts(b), kUnknown) << patch;
    page_test::InProcessDriver driver(b.boot());
    driver.Call([&] { VideoPageInit(b.Handle(1), 1); });
    EXPECT_EQ(DriverKeyRanges().Count, 0u) << patch;
    EXPECT_EQ(b.boot().protocols().RegistrationCount(VideoFeatureProtocol::Guid), 0u) << patch;
  }
}

// The feature flag: set when the feature protocol arrives with bit 0 set,
// never cleared, "Setup" not written otherwise.
TEST(VideoPage, TheFeatureFlagFollowsTheFeatureProtocol) {
  struct Case {
    const char* flags;
    uint8_t expected;
  };
  for (const Case& c : {Case{"\"0x1\"", 1}, Case{"\"0xFFFFFFFE\"", 0}, Case{"null", 0}}) {
    PageBoot b(std::string(R"({"boot": {"held_back": ["VideoFeatureProtocol"]}, "video": {"feature_flags": )") +
               c.flags + "}}");
    b.Reboot();
    const size_t writes = b.boot().SetVariableCalls().size();
    b.boot().InstallHeldBack("VideoFeatureProtocol");
    EXPECT_EQ(b.Setup()[kFeatureFlag], c.expected) << c.flags;
    EXPECT_EQ(b.boot().SetVariableCalls().size() - writes, c.expected ? 1u : 0u) << c.flags;
  }
}

// A "Setup" that cannot be read when the feature protocol arrives is not
// written: no record of zeros is made in its place.
TEST(VideoPage, TheFeatureFlagIsNotWrittenWithoutASetupRecord) {
  PageBoot b(R"({"boot": {"held_back": ["VideoFeatureProtocol"]}, "video": {"feature_flags": "0x1"}})");
  ASSERT_TRUE(b.machine().variables().Erase(u"Setup", kSetupVariableGuid));
  const size_t writes = b.boot().SetVariableCalls().size();
  b.boot().InstallHeldBack("VideoFeatureProtocol");
  EXPECT_TRUE(b.Setup().empty());
  EXPECT_EQ(b.boot().SetVariableCalls().size(), writes);
}

// An installation that carries no interface (a marker) has no flags to ask.
TEST(VideoPage, AFeatureProtocolWithoutAnInterfaceSetsNoFlag) {
  PageBoot b(R"({"boot": {"held_back": ["VideoFeatureProtocol"]}, "video": {"feature_flags": "0x1"}})");
  b.Reboot();
  const size_t writes = b.boot().SetVariableCalls().size();
  ASSERT_EQ(b.boot().InstallProtocol(VideoFeatureProtocol::Guid, nullptr), EFI_SUCCESS);
  EXPECT_EQ(b.Setup()[kFeatureFlag], 0);
  EXPECT_EQ(b.boot().SetVariableCalls().size(), writes);
}

// The callbacks, through KeyRangeDispatch as the main page's key-range
// interface calls them.
class VideoKeys : public ::testing::Test {
 protected:
  VideoKeys() : driver(b.boot()) {
    driver.Call([&] { VideoPageInit(b.Handle(1), 1); });
    // This program's copy keeps its last level pair from test to test:
    // start each test from the pair the driver starts with.
    EFI_IFR_DATA_ARRAY data{working.data(), 1, 0};
    driver.Call([&] { return VideoLevelCallback(nullptr, 0, &data, nullptr); });
  }

  std::vector<std::pair<uint16_t, uint8_t>> Pushed() {
    std::vector<std::pair<uint16_t, uint8_t>> out;
    for (const auto& call : sim::browser::SettingWrites(b.boot()))
      if (call.id == 119 || call.id == 121 || call.id == 377) out.push_back({call.id, call.value.at(0)});
    return out;
  }
  void Levels(uint8_t a, uint8_t level_b) {
    working[kLevelA] = a;
    working[kLevelB] = level_b;
  }

  PageBoot b;
  std::vector<uint8_t> working = std::vector<uint8_t>(page_test::kSetupSize, 0);
  page_test::InProcessDriver driver;
};

using Pushes = std::vector<std::pair<uint16_t, uint8_t>>;

TEST_F(VideoKeys, EachLevelKeyHandsOnItsLevelOnlyWhenThePairChanged) {
  driver.Dispatch(128, working);  // both 0: the pair the driver started with
  EXPECT_TRUE(Pushed().empty());

  Levels(7, 3);
  driver.Dispatch(128, working);
  EXPECT_EQ(Pushed(), (Pushes{{121, 7}}));
  driver.Dispatch(129, working);  // the same pair: handed on already
  EXPECT_EQ(Pushed(), (Pushes{{121, 7}}));

  Levels(7, 4);
  driver.Dispatch(129, working);
  EXPECT_EQ(Pushed(), (Pushes{{121, 7}, {377, 4}}));
}

TEST_F(VideoKeys, ALevelAbove15IsNotHandedOnAndKeepsTheLastPair) {
  Levels(7, 3);
  driver.Dispatch(128, working);
  for (auto [a, level_b] : {std::pair<uint8_t, uint8_t>{16, 3}, {7, 16}, {255, 255}}) {
    Levels(a, level_b);
    driver.Dispatch(128, working);
    driver.Dispatch(129, working);
  }
  Levels(7, 3);  // the last pair handed on is still (7, 3)
  driver.Dispatch(129, working);
  Levels(15, 15);
  driver.Dispatch(129, working);
  EXPECT_EQ(Pushed(), (Pushes{{121, 7}, {377, 15}}));
}

TEST_F(VideoKeys, TheOptionKeyHandsOnTheWorkingCopysOptionEveryTime) {
  working[kOption] = 2;
  driver.Dispatch(130, working);
  driver.Dispatch(130, working);
  working[kOption] = 0;
  driver.Dispatch(130, working);
  EXPECT_EQ(Pushed(), (Pushes{{119, 2}, {119, 2}, {119, 0}}));
  EXPECT_EQ(driver.Dispatch(131, working), 0) << "no answer packet, no handler";
}

// A call without a working copy (no data array, or one without its map)
// hands nothing on and still answers success.
TEST_F(VideoKeys, WithoutAWorkingCopyTheKeysHandNothingOn) {
  EFI_IFR_DATA_ARRAY no_map{nullptr, 1, 0};
  for (UINT16 key : {128, 129, 130}) {
    EXPECT_EQ(driver.Call([&] { return VideoLevelCallback(nullptr, key, nullptr, nullptr); }), EFI_SUCCESS);
    EXPECT_EQ(driver.Call([&] { return VideoLevelCallback(nullptr, key, &no_map, nullptr); }), EFI_SUCCESS);
    EXPECT_EQ(driver.Call([&] { return VideoOptionCallback(nullptr, key, nullptr, nullptr); }), EFI_SUCCESS);
    EXPECT_EQ(driver.Call([&] { return VideoOptionCallback(nullptr, key, &no_map, nullptr); }), EFI_SUCCESS);
  }
  EXPECT_TRUE(Pushed().empty());
}

}  // namespace
