// Information list at label 0x6000 and the capability-dependent items of
// the main page.
#include <optional>
#include <string>
#include <vector>

#include "setup/setup_data.h"
#include "page_test_support.h"
#include "sim/browser/settings_log.h"

namespace {

using page_test::PageBoot;
namespace field = SetupField;

constexpr EFI_FORM_LABEL kInfoLabel = 0x6000;
constexpr const char* kWireless = "69ABB162-2EFF-43C9-970F-207E883443AB";
constexpr const char* kProduct = "9D4D1041-3D6F-45FB-BC4E-D8A845671887";
constexpr const char* kSmartCard = "937F8D1D-08F9-43DE-901B-785F422BED71";
constexpr const char* kServiceCode = "C5FA6B47-23D5-41BD-8F26-D28A5CF834F9";

std::string Capabilities(int word) {
  return R"({"platform_info": {"information": {"capabilities": )" + std::to_string(word) + "}}}";
}

std::vector<UINT64> Captions(PageBoot& b) {
  std::vector<UINT64> out;
  for (const auto& op : b.Inserted(1, kInfoLabel)) out.push_back(*op.Field("text"));
  return out;
}

std::optional<std::vector<uint8_t>> LastSet(sim::Boot& boot, uint16_t id) {
  std::optional<std::vector<uint8_t>> last;
  for (const auto& c : sim::browser::SettingWrites(boot))
    if (c.id == id) last = c.value;
  return last;
}

// The built-in notebook's four items with one of them replaced.
std::string Items(const std::string& replaced_item) {
  std::string items = "[";
  for (const char* guid : {kWireless, kProduct, kSmartCard, kServiceCode}) {
    if (items.size() > 1) items += ", ";
    items += replaced_item.find(guid) != std::string::npos ? replaced_item
                                                           : std::string(R"({"guid": ")") + guid + R"(", "text": "x"})";
  }
  return R"("info_items": {"items": )" + items + "]}";
}

TEST(InfoList, CapabilityWordChoosesTheLines) {
  PageBoot all(Capabilities(0x0050));
  EXPECT_EQ(Captions(all), (std::vector<UINT64>{1434, 1432, 1430, 1428})) << "in the order of the item table";
  EXPECT_EQ(LastSet(all.boot(), 1573), std::vector<uint8_t>{1});
  EXPECT_EQ(LastSet(all.boot(), 1579), std::vector<uint8_t>{1});

  PageBoot none(Capabilities(0));
  EXPECT_EQ(Captions(none), (std::vector<UINT64>{1432, 1428}));
  EXPECT_EQ(LastSet(none.boot(), 1573), std::vector<uint8_t>{0});
  EXPECT_EQ(LastSet(none.boot(), 1579), std::vector<uint8_t>{0});
}

TEST(InfoList, ValuesAndHelpTexts) {
  PageBoot b(Capabilities(0x0050));
  const auto ops = b.Inserted(1, kInfoLabel);
  ASSERT_EQ(ops.size(), 4u);
  EXPECT_EQ(ops[0].Field("text_two"), 1435u);
  EXPECT_EQ(b.Text(1, 1435), "= 00:1F:3B:6A:42:C7");
  EXPECT_EQ(b.Text(1, 1431), "= Integrated (USB)");
  EXPECT_EQ(b.Text(1, 1429), "= 7KQ2M4J");
  for (const auto& op : ops) EXPECT_EQ(b.Text(1, STRING_REF(*op.Field("help"))), " ");
}

TEST(InfoList, ItemTexts) {
  const std::string text31(31, 'A');
  const std::string text32(32, 'B');
  struct Case {
    const char* name;
    std::string item;  // the service code item's answer
    std::optional<std::string> shown;
  };
  const std::string guid = std::string(R"({"guid": ")") + kServiceCode + "\"";
  const Case cases[] = {
      {"no text", guid + R"(, "has_text": 0})", "= Not Available"},
      {"31 characters", guid + R"(, "text": ")" + text31 + "\"}", "= " + text31},
      // No room for a terminator: the field's 32 bytes and no byte past them.
      {"32 characters", guid + R"(, "text": ")" + text32 + "\"}", "= " + text32},
      {"empty text", guid + R"(, "text": "", "has_text": 1})", "= "},
      {"not valid", guid + R"(, "text": "x", "valid": 0})", std::nullopt},
      {"valid 2", guid + R"(, "text": "x", "valid": 2})", std::nullopt},
      {"unsupported", guid + R"(, "text": "x", "status": "EFI_UNSUPPORTED"})", std::nullopt},
      {"no answer", guid + R"(, "answers": false})", std::nullopt},
      {"an error answer still shows", guid + R"(, "text": "x", "status": "EFI_DEVICE_ERROR"})", "= x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageBoot b("{" + Items(c.item) + "}");
    const auto captions = Captions(b);
    const bool listed = !captions.empty() && captions.back() == 1428u;
    EXPECT_EQ(listed, c.shown.has_value());
    if (c.shown) EXPECT_EQ(b.Text(1, 1429), *c.shown);
  }
}

TEST(InfoList, ASecondInstallationAddsASecondSetOfLines) {
  PageBoot b(R"({"platform_info": {"ready": {"installations": 2}},
                "boot": {"held_back": ["InfoReadyProtocol", "InfoReadyProtocol2"]}})");
  EXPECT_TRUE(b.Inserted(1, kInfoLabel).empty()) << "the list waits for the platform";
  b.boot().InstallHeldBack("InfoReadyProtocol");
  const auto first = b.Inserted(1, kInfoLabel);
  ASSERT_EQ(first.size(), 3u);
  b.boot().InstallHeldBack("InfoReadyProtocol2");
  const auto both = b.Inserted(1, kInfoLabel);
  ASSERT_EQ(both.size(), 6u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(both[i + 3].Field("text"), both[i].Field("text"));
    EXPECT_EQ(both[i + 3].Field("text_two"), both[i].Field("text_two")) << "the value tokens are overwritten";
    EXPECT_GT(*both[i + 3].Field("help"), *both[2].Field("help")) << "each line a new help token";
  }
}

TEST(InfoList, NothingWithoutItsInterfacesOrBeforeTheDriver) {
  for (const char* patch : {R"({"service_dispatch": null})", R"({"setting_store": null})",
                            R"({"platform_info": null})", R"({"platform_info": {"ready": {"at": "start"}}})",
                            R"({"platform_info": {"information_record": false}})"}) {
    SCOPED_TRACE(patch);
    PageBoot b(patch);
    EXPECT_TRUE(b.Inserted(1, kInfoLabel).empty());
  }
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
