// Information list at label 0x6000 of the main page.
#include <optional>
#include <string>
#include <vector>

#include "setup/setup_data.h"
#include "page_test_support.h"
#include "sim/browser/settings_log.h"

namespace {

using page_test::PageBoot;

constexpr EFI_FORM_LABEL kInfoLabel = 0x6000;
// These GUIDs serve to build the JSON patches in Items; the assertions identify lines by their
// caption tokens instead.
constexpr const char* kWireless = "69ABB162-2EFF-43C9-970F-207E883443AB";
constexpr const char* kProduct = "9D4D1041-3D6F-45FB-BC4E-D8A845671887";
constexpr const char* kSmartCard = "937F8D1D-08F9-43DE-901B-785F422BED71";
constexpr const char* kServiceCode = "C5FA6B47-23D5-41BD-8F26-D28A5CF834F9";

// The word goes into the patch in decimal, since JSON has no hexadecimal numbers: 0x0050 is
// written as 80.
std::string Capabilities(int word) {
  return R"({"platform_info": {"information": {"capabilities": )" + std::to_string(word) + "}}}";
}

// The caption tokens in the order the lines stand under the label. Each inserted opcode must have
// a "text" field, because the result is dereferenced unchecked.
std::vector<UINT64> Captions(PageBoot& b) {
  std::vector<UINT64> out;
  for (const auto& op : b.Inserted(1, kInfoLabel)) out.push_back(*op.Field("text"));
  return out;
}

// A later write replaces an earlier one, and a setting never written gives nullopt. A comparison
// with {0} therefore also proves that the setting was written, not merely left at zero.
std::optional<std::vector<uint8_t>> LastSet(sim::Boot& boot, uint16_t id) {
  std::optional<std::vector<uint8_t>> last;
  for (const auto& c : sim::browser::SettingWrites(boot))
    if (c.id == id) last = c.value;
  return last;
}

// The built-in notebook's four items with one of them replaced.
std::string Items(const std::string& replaced_item) {
  // The item to replace is found by the GUID inside its own text; the other three get the text
  // "x". The result is a bare "info_items" member, so the caller puts the outer braces around it.
  std::string items = "[";
  for (const char* guid : {kWireless, kProduct, kSmartCard, kServiceCode}) {
    // A size above 1 means that an item already follows the opening bracket, so a comma is due.
    if (items.size() > 1) items += ", ";
    items += replaced_item.find(guid) != std::string::npos ? replaced_item
                                                           : std::string(R"({"guid": ")") + guid + R"(", "text": "x"})";
  }
  return R"("info_items": {"items": )" + items + "]}";
}

TEST(InfoList, CapabilityWordChoosesTheLines) {
  // 0x0050 is 0x0010 and 0x0040 together: the first brings caption 1430 and setting 1573, the
  // second caption 1434 and setting 1579. Captions 1432 and 1428 appear whatever the word holds.
  PageBoot all(Capabilities(0x0050));
  EXPECT_EQ(Captions(all), (std::vector<UINT64>{1434, 1432, 1430, 1428})) << "in the order of the item table";
  EXPECT_EQ(LastSet(all.boot(), 1573), std::vector<uint8_t>{1});
  EXPECT_EQ(LastSet(all.boot(), 1579), std::vector<uint8_t>{1});

  PageBoot none(Capabilities(0));
  EXPECT_EQ(Captions(none), (std::vector<UINT64>{1432, 1428}));
  EXPECT_EQ(LastSet(none.boot(), 1573), std::vector<uint8_t>{0});
  EXPECT_EQ(LastSet(none.boot(), 1579), std::vector<uint8_t>{0});

  // Each bit on its own brings its line and its setting only.
  PageBoot smart_card(Capabilities(0x0010));
  EXPECT_EQ(Captions(smart_card), (std::vector<UINT64>{1432, 1430, 1428}));
  EXPECT_EQ(LastSet(smart_card.boot(), 1573), std::vector<uint8_t>{1});
  EXPECT_EQ(LastSet(smart_card.boot(), 1579), std::vector<uint8_t>{0});
  PageBoot wireless(Capabilities(0x0040));
  EXPECT_EQ(Captions(wireless), (std::vector<UINT64>{1434, 1432, 1428}));
  EXPECT_EQ(LastSet(wireless.boot(), 1573), std::vector<uint8_t>{0});
  EXPECT_EQ(LastSet(wireless.boot(), 1579), std::vector<uint8_t>{1});
}

TEST(InfoList, ValuesAndHelpTexts) {
  PageBoot b(Capabilities(0x0050));
  const auto ops = b.Inserted(1, kInfoLabel);
  ASSERT_EQ(ops.size(), 4u);
  // In the lines checked here the value token is the caption token plus one: 1434 is followed by
  // 1435, 1430 by 1431 and 1428 by 1429.
  EXPECT_EQ(ops[0].Field("text_two"), 1435u);
  EXPECT_EQ(b.Text(1, 1435), "= 00:1F:3B:6A:42:C7");
  EXPECT_EQ(b.Text(1, 1431), "= Integrated (USB)");
  EXPECT_EQ(b.Text(1, 1429), "= 7KQ2M4J");
  for (const auto& op : ops) EXPECT_EQ(b.Text(1, STRING_REF(*op.Field("help"))), " ");
}

TEST(InfoList, ItemTexts) {
  // 31 characters and a terminator fill the 32-byte field exactly, while 32 characters leave no
  // zero to stop at.
  const std::string text31(31, 'A');
  const std::string text32(32, 'B');
  struct Case {
    const char* name;
    std::string item;  // the service code item's answer
    // nullopt means that the line must not be listed at all, unlike "= ", which is a listed line
    // with an empty value.
    std::optional<std::string> shown;
  };
  // The object is left open on purpose: each case appends its remaining members and the closing
  // brace.
  const std::string guid = std::string(R"({"guid": ")") + kServiceCode + "\"";
  const Case cases[] = {
      {"no text", guid + R"(, "has_text": 0})", "= Not Available"},
      {"31 characters", guid + R"(, "text": ")" + text31 + "\"}", "= " + text31},
      // No room for a terminator: the field's 32 bytes and no byte past them.
      {"32 characters", guid + R"(, "text": ")" + text32 + "\"}", "= " + text32},
      {"empty text", guid + R"(, "text": "", "has_text": 1})", "= "},
      {"has text 2: any non-zero flag shows the text", guid + R"(, "text": "two", "has_text": 2})", "= two"},
      {"has text all ones", guid + R"(, "text": "many", "has_text": 4294967295})", "= many"},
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
    // The service code line comes last in the list, so looking at the final caption is enough. The
    // empty check must come first, as back() needs at least one element.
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
  // Three lines, since no capability word is patched in: 1432, 1428 and one of the two optional
  // ones.
  ASSERT_EQ(first.size(), 3u);
  b.boot().InstallHeldBack("InfoReadyProtocol2");
  const auto both = b.Inserted(1, kInfoLabel);
  ASSERT_EQ(both.size(), 6u);
  // The second set is appended, so line i of the first set has its counterpart at i + 3.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(both[i + 3].Field("text"), both[i].Field("text"));
    EXPECT_EQ(both[i + 3].Field("text_two"), both[i].Field("text_two")) << "the value tokens are overwritten";
    EXPECT_GT(*both[i + 3].Field("help"), *both[2].Field("help")) << "each line a new help token";
  }
}

// Each patch changes one condition and leaves the others as built in, so each one alone must keep
// the label empty. The fourth keeps the ready interface but has it installed at the start, ahead
// of the driver.
TEST(InfoList, NothingWithoutItsInterfacesOrBeforeTheDriver) {
  for (const char* patch : {R"({"service_dispatch": null})", R"({"setting_store": null})",
                            R"({"platform_info": null})", R"({"platform_info": {"ready": {"at": "start"}}})",
                            R"({"platform_info": {"information_record": false}})"}) {
    SCOPED_TRACE(patch);
    PageBoot b(patch);
    EXPECT_TRUE(b.Inserted(1, kInfoLabel).empty());
  }
}

}  // namespace
