// The simulator's text helpers that the variable store's file and the
// export are written with, and the one that quotes outside text in
// messages.
#include <gtest/gtest.h>

#include "services/guid_text.h"
#include "sim/text.h"

namespace {

// Lower-case input must come back in upper case, and small fields such as 1, 2 and 3 must keep
// their full width.
TEST(SimText, GuidInRegistryFormUpperCaseWithLeadingZeros) {
  EXPECT_EQ(sim::GuidToText(GuidFromText("8be4df61-93ca-11d2-aa0d-00e098032b8c")),
            "8BE4DF61-93CA-11D2-AA0D-00E098032B8C");
  const EFI_GUID small = GuidFromText("00000001-0002-0003-0405-060708090A0B");
  EXPECT_EQ(sim::GuidToText(small), "00000001-0002-0003-0405-060708090A0B");
  EXPECT_EQ(sim::ParseGuid(sim::GuidToText(small)), small);
}

// Hex digits come out in lower case, two to a byte, so 0x0F becomes "0f" and keeps its zero.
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

TEST(SimText, QuotedTextKeepsCharactersAndEscapesControlsAndBrokenUtf8) {
  // C1 controls (U+0080 to U+009F, such as CSI U+009B) used to reach the
  // terminal as they came, and so did bytes that are not UTF-8.
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain text", "plain text"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},  // é € 😀 kept
      {"\x1B[2J\t\x7F", "\\x1B[2J\\x09\\x7F"},
      {"\xC2\x9B" "31m \xC2\x85", "\\xC2\\x9B31m \\xC2\\x85"},                 // C1: CSI, NEL
      {"\xFF\xFE", "\\xFF\\xFE"},                                           // not UTF-8
      {"\xC3", "\\xC3"},                                                   // cut short
      {"\xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80", "\\xC0\\xAF \\xED\\xA0\\x80 \\xF4\\x90\\x80\\x80"},  // overlong, surrogate, past U+10FFFF
      {std::string(50, 'x'), std::string(40, 'x') + "..."},
      {std::string(39, 'x') + "\xC3\xA9z", std::string(39, 'x') + "\xC3\xA9..."},  // cut after a whole character
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sim::Abbreviated(c.in), c.out) << c.in;
    EXPECT_EQ(sim::Abbreviated(c.out, 1000), c.out) << "again: " << c.out;
  }
  const std::string huge(10'000'000, '9');
  EXPECT_EQ(sim::Abbreviated(huge, 100).size(), 103u);
}

}  // namespace
