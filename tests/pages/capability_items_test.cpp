// The capability-dependent items of the main page: the choice question
// that capability bit 0x20 picks, the hidden op-codes after it, and the
// feature text of the feature word.
#include <string>
#include <vector>

#include "setup/setup_data.h"
#include "page_test_support.h"

namespace {

using page_test::PageBoot;
namespace field = SetupField;

std::string Capabilities(int word) {
  return R"({"platform_info": {"information": {"capabilities": )" + std::to_string(word) + "}}}";
}

TEST(CapabilityItems, ChoiceQuestionFollowsCapabilityBit0x20) {
  struct Case {
    int word;
    std::vector<std::pair<UINT64, UINT64>> options;  // token, value
    const char* title;
  };
  const Case cases[] = {
      {0x0020, {{204, 0}, {1080, 5}, {1081, 6}, {1082, 4}}, "Graphics Device"},
      {0x0000, {{204, 0}, {1080, 5}}, "Graphics Mode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    PageBoot b(Capabilities(c.word));
    const auto ops = b.Inserted(1, 0xC000);
    ASSERT_EQ(ops.size(), c.options.size() + 2);
    EXPECT_EQ(ops.front().Name(), std::string("ONE_OF"));
    EXPECT_EQ(ops.front().Field("question_id"), UINT64(field::CapabilityChoice));
    EXPECT_EQ(ops.front().Field("width"), 1u);
    EXPECT_EQ(ops.back().Name(), std::string("END_ONE_OF"));
    for (size_t i = 0; i < c.options.size(); ++i) {
      EXPECT_EQ(ops[i + 1].Field("option"), c.options[i].first);
      EXPECT_EQ(ops[i + 1].Field("value"), c.options[i].second);
      EXPECT_EQ(ops[i + 1].Field("flags"), i == 0 ? 0x11u : 0x10u);
    }
    EXPECT_EQ(b.Text(1, 1091), c.title);
    EXPECT_EQ(b.Text(1, 1092), b.Text(1, STRING_REF(*ops.front().Field("help"))));
  }
}

TEST(CapabilityItems, SixHiddenOpCodesAtTheirLabel) {
  PageBoot b;
  const auto ops = b.Inserted(1, 0xC001);
  ASSERT_EQ(ops.size(), 6u);
  const std::vector<std::pair<UINT64, UINT64>> expected = {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 1144}, {0xDE, 0x1D}};
  for (size_t i = 0; i < ops.size(); ++i) {
    EXPECT_EQ(ops[i].Name(), std::string("HIDDEN"));
    EXPECT_EQ(ops[i].Field("value"), expected[i].first);
    EXPECT_EQ(ops[i].Field("key"), expected[i].second);
  }
}

TEST(CapabilityItems, FeatureWordPicksTheText) {
  struct Case {
    int word;
    const char* text;
    int known;
  };
  for (const Case& c : {Case{0x7, "Full", 1}, Case{0x3, "Standard", 1}, Case{0x6, "Extended", 1},
                        Case{0x5, "Basic", 1}, Case{0x4, "Basic", 1}, Case{0x8, "Unknown", 0},
                        Case{0x1, "Unknown", 0}, Case{0x0, "Unknown", 0}}) {
    SCOPED_TRACE(c.word);
    PageBoot b(R"({"platform_info": {"information": {"feature_set": )" + std::to_string(c.word) + "}}}");
    b.Reboot();
    EXPECT_EQ(b.Text(1, 1303), c.text);
    EXPECT_EQ(b.Setup()[field::FeatureComboKnown], c.known);
  }
}

TEST(CapabilityItems, NothingWithoutThePlatformsRecord) {
  PageBoot b(R"({"platform_info": {"information_record": false}})");
  std::vector<uint8_t> record = b.Setup();
  record[field::FeatureComboKnown] = 1;
  b.machine().variables().Put({u"Setup", kSetupVariableGuid, kSetupAttributes, record});
  b.Reboot();
  EXPECT_TRUE(b.Inserted(1, 0xC000).empty());
  EXPECT_TRUE(b.Inserted(1, 0xC001).empty());
  EXPECT_EQ(b.Setup()[field::FeatureComboKnown], 1) << "not written";
}

// Every page here reads "Setup" before it writes it: when no read succeeds,
// nothing is written, whatever the platform reports.
TEST(CapabilityItems, NoWriteAfterAFailedRead) {
  PageBoot b(R"({"platform_info": {"information": {"feature_set": 8, "docking": 0}}})");
  std::vector<uint8_t> record = b.Setup();
  for (size_t at : {field::FeatureComboKnown, field::PlatformPairA, field::LogHasEntries1, field::ModeTextShown})
    record[at] = 1;
  b.machine().variables().Put({u"Setup", kSetupVariableGuid, kSetupAttributes, record});
  sim::Boot& boot = b.PowerOn();
  b.machine().variables().InjectFault({sim::VariableService::Get, u"Setup", kSetupVariableGuid, 0, EFI_DEVICE_ERROR});
  b.Run();
  for (const auto& call : boot.SetVariableCalls()) EXPECT_NE(call.name, u"Setup");
  const std::vector<uint8_t> after = b.Setup();
  for (size_t at : {field::FeatureComboKnown, field::PlatformPairA, field::LogHasEntries1, field::ModeTextShown})
    EXPECT_EQ(after[at], 1) << at;
}

}  // namespace
