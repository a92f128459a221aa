// The simulator's text helpers that the variable store's file and the
// export are written with.
#include <gtest/gtest.h>

#include "services/guid_text.h"
#include "sim/text.h"

namespace {

TEST(SimText, GuidInRegistryFormUpperCaseWithLeadingZeros) {
  EXPECT_EQ(sim::GuidToText(GuidFromText("8be4df61-93ca-11d2-aa0d-00e098032b8c")),
            "8BE4DF61-93CA-11D2-AA0D-00E098032B8C");
  const EFI_GUID small = GuidFromText("00000001-0002-0003-0405-060708090A0B");
  EXPECT_EQ(sim::GuidToText(small), "00000001-0002-0003-0405-060708090A0B");
  EXPECT_EQ(sim::ParseGuid(sim::GuidToText(small)), small);
}

TEST(SimText, HexOfBytesRoundTrips) {
  const std::vector<uint8_t> bytes = {0x00, 0x0F, 0xA5, 0xFF};
  EXPECT_EQ(sim::ToHex(bytes), "000fa5ff");
  EXPECT_EQ(sim::ToHex({}), "");
  EXPECT_EQ(sim::ParseHex(sim::ToHex(bytes)), bytes);
}

// Each length of UTF-8 sequence at its edges; a surrogate, which has no
// character of its own, becomes U+FFFD.
TEST(SimText, Ucs2ToUtf8AtTheEdgesOfEachLength) {
  const struct {
    std::u16string text;
    std::string utf8;
  } kCases[] = {
      {u"", ""},
      {u"A\x7F", "A\x7F"},
      {u"\x80\x7FF", "\xC2\x80\xDF\xBF"},
      {u"\x800\xFFFF", "\xE0\xA0\x80\xEF\xBF\xBF"},
      {std::u16string(1, char16_t(0xD800)) + u"x" + std::u16string(1, char16_t(0xDFFF)),
       "\xEF\xBF\xBDx\xEF\xBF\xBD"},
      {u"Fran\xE7" u"ais", "Fran\xC3\xA7" "ais"},
  };
  for (const auto& c : kCases) EXPECT_EQ(sim::Ucs2ToUtf8(c.text), c.utf8);
}

}  // namespace
