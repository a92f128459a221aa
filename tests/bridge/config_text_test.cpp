// The configuration texts of the "Setup" store: the header that names it,
// the requests built on it, and the device path it carries.
#include <gtest/gtest.h>

#include <string>

#include "bridge_support.h"
#include "firmware/shared/bridge/config_text.h"

using namespace bridge_test;

namespace {

std::u16string Text(const bridge::ConfigText& t) { return std::u16string(t.Items, t.Count); }

#pragma pack(push, 1)
// Packed so that sizeof is the path's true length: a vendor node of 22 bytes (4 header, 16 GUID, 2
// handle) and an end node of 4, 26 in all. Padding would make the sizes the tests expect too
// large.
struct VendorPath {
  EFI_DEVICE_PATH_PROTOCOL vendor{0x01, 0x04, {22, 0}};
  EFI_GUID guid = GuidFromText("0B5E7A2C-93D4-4E61-8F0A-6C2D9B1E7F35");
  UINT16 handle = 0x0102;
  EFI_DEVICE_PATH_PROTOCOL end{0x7F, 0xFF, {4, 0}};
};
#pragma pack(pop)

constexpr EFI_GUID kSetupGuid = GuidFromText("EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9");

class ConfigTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bridge::BuildHeader(memory, kSetupGuid, u"Setup", &path.vendor, sizeof path, &header));
  }
  void TearDown() override { header.Release(memory); }

  hii_core::Memory memory = HostMemory();
  VendorPath path;
  bridge::ConfigText header{};
};

TEST_F(ConfigTextTest, TheHeaderNamesGuidNameAndPathInLowerCaseHex) {
  // GUID and PATH show the bytes in memory order, so EC87D643 becomes 43d687ec and the handle
  // 0x0102 becomes 0201. NAME writes each character as a four-digit number instead, so S is 0053.
  EXPECT_EQ(Text(header),
            u"GUID=43d687eca4ebb54ba1e53f3e36b20da9&NAME=00530065007400750070"
            u"&PATH=0104160"
            u"02c7a5e0bd493614e8f0a6c2d9b1e7f3502017fff0400");
  EXPECT_EQ(header.Items[header.Count], 0);  // terminated
}

TEST_F(ConfigTextTest, TextsNameTheStoreOnlyWithTheWholeHeader) {
  const std::u16string h = Text(header);
  std::u16string upper = h;
  for (auto& c : upper)
    if (c >= u'a' && c <= u'f') c = char16_t(c - u'a' + u'A');
  // In the case of another GUID, substr(37) skips "GUID=" and its 32 digits, so the text differs
  // from the header only in the GUID's last digit.
  struct Case {
    std::u16string text;
    bool names, blocks;
  } cases[] = {
      {h, true, false},
      {h + u"&OFFSET=13&WIDTH=1", true, true},
      {upper + u"&OFFSET=0&WIDTH=7a4", true, true},  // digits compared without case
      {h + u"&ALTCFG=0000", true, false},
      {h + u"0", false, false},                       // a longer path
      {h.substr(0, h.size() - 2), false, false},      // a shorter one
      {u"GUID=43d687eca4ebb54ba1e53f3e36b20da8" + h.substr(37), false, false},  // another GUID
      {u"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bridge::NamesStore(c.text.c_str(), header), c.names) << std::string(c.text.begin(), c.text.end());
    // Blocks are checked only for texts that name the store; the ALTCFG case names it but has no
    // OFFSET and WIDTH.
    if (c.names) EXPECT_EQ(bridge::AsksForBlocks(c.text.c_str(), header), c.blocks);
  }
  EXPECT_FALSE(bridge::NamesStore(nullptr, header));
}

TEST_F(ConfigTextTest, BlocksAreWrittenWithTheFewestDigits) {
  bridge::ConfigText t{};
  ASSERT_TRUE(bridge::AppendText(memory, &t, u"X"));
  ASSERT_TRUE(bridge::AppendBlock(memory, &t, 0, 1956));
  ASSERT_TRUE(bridge::AppendBlock(memory, &t, 0x13, 1));
  // 1956 is 0x7a4 and takes three digits, while a zero offset still gets its one digit.
  EXPECT_EQ(Text(t), u"X&OFFSET=0&WIDTH=7a4&OFFSET=13&WIDTH=1");
  // TextUnits is given no length, so this holds only if the text is still terminated after the
  // last append.
  EXPECT_EQ(bridge::TextUnits(t.Items), t.Count);
  t.Release(memory);
}

TEST(DevicePathSize, CountsUpToTheEndNodeAndRefusesBrokenPaths) {
  VendorPath path;
  EXPECT_EQ(bridge::DevicePathSize(&path.vendor, sizeof path), sizeof path);
  EXPECT_EQ(bridge::DevicePathSize(&path.vendor, sizeof path + 10), sizeof path);  // stops at the end node
  // With one byte less, only 3 of the end node's 4 bytes are in the room; the answer is 0, not the
  // 22 bytes that were complete.
  EXPECT_EQ(bridge::DevicePathSize(&path.vendor, sizeof path - 1), 0u);           // the end node cut off
  VendorPath zero;
  zero.vendor.Length[0] = 0;  // a node shorter than its header would never end
  EXPECT_EQ(bridge::DevicePathSize(&zero.vendor, sizeof zero), 0u);
  VendorPath long_node;
  long_node.vendor.Length[0] = 200;  // past the room
  EXPECT_EQ(bridge::DevicePathSize(&long_node.vendor, sizeof long_node), 0u);
}

}  // namespace
