// String helpers where they can go wrong: prefixes, embedded NULs, searching.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "format/text_helpers.h"

namespace {

// Checks the 16-bit and 8-bit text routines at their edges. Comparison and search run from tables
// and expect exact results: a difference of characters or a position. The copy, append and
// narrowing tests first fill a buffer with a marker, then look just after the terminator, so a
// write one place too far shows up.
struct CompareCase {
  const char16_t* A;
  const char16_t* B;
  // First differing characters, A minus B, with the terminator counting as 0: "Set" against
  // "Setup" stops at index 3 and gives 0 - 'u', or -117.
  INTN Expected;
};

const CompareCase kCompareCases[] = {
    {u"Setup", u"Setup", 0},
    {u"", u"", 0},
    {u"Set", u"Setup", -INTN(u'u')},
    {u"Setup", u"Set", INTN(u'u')},
    {u"", u"a", -INTN(u'a')},
    {u"a", u"b", -1},
    {u"Lang", u"LangCodes", -INTN(u'C')},
    {u"\uFFFF", u"a", INTN(0xFFFF) - INTN(u'a')},  // 16-bit characters, no sign extension
};

class UcsCompareTable : public testing::TestWithParam<CompareCase> {};

TEST_P(UcsCompareTable, DifferenceWhereTheWalkStopped) {
  EXPECT_EQ(UcsCompare(GetParam().A, GetParam().B), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, UcsCompareTable, testing::ValuesIn(kCompareCases));

TEST(UcsText, LengthCopyAndAppend) {
  CHAR16 Buffer[16];
  for (CHAR16& C : Buffer) C = 0xBEEF;
  EXPECT_EQ(UcsLength(u""), 0u);
  // Copy has to come before append: the marker fill holds no NUL, so append would find no end of
  // text to start from.
  EXPECT_EQ(UcsCopy(Buffer, u"ab"), Buffer);
  EXPECT_EQ(UcsAppend(Buffer, u"\u263Ac"), Buffer);
  EXPECT_EQ(UcsLength(Buffer), 4u);
  EXPECT_EQ(std::u16string(Buffer), u"ab\u263Ac");
  EXPECT_EQ(Buffer[5], 0xBEEF);
}

TEST(AsciiText, LengthCopyAndAppend) {
  CHAR8 Buffer[16];
  std::fill(std::begin(Buffer), std::end(Buffer), '~');
  EXPECT_EQ(AsciiLength(""), 0u);
  EXPECT_EQ(AsciiCopy(Buffer, "ab"), Buffer);
  EXPECT_EQ(AsciiAppend(Buffer, ""), Buffer);
  EXPECT_EQ(AsciiAppend(Buffer, "cd"), Buffer);
  EXPECT_EQ(AsciiLength(Buffer), 4u);
  EXPECT_STREQ(Buffer, "abcd");
  EXPECT_EQ(Buffer[5], '~');
}

TEST(AsciiCopyN, CopiesPastAnEmbeddedNulAndTerminates) {
  const CHAR8 Source[3] = {'a', '\0', 'c'};
  CHAR8 Buffer[6];
  std::fill(std::begin(Buffer), std::end(Buffer), '~');
  EXPECT_EQ(AsciiCopyN(Buffer, Source, 3), Buffer);
  // Three characters plus a terminator take four places, so index 4 keeps its marker. The explicit
  // length of 5 makes the comparison go on past the NUL at index 1.
  EXPECT_EQ(std::string(Buffer, 5), std::string("a\0c\0~", 5));
}

TEST(AsciiCopyN, CountZeroWritesOnlyTheTerminator) {
  CHAR8 Buffer[2] = {'~', '~'};
  AsciiCopyN(Buffer, "abc", 0);
  EXPECT_EQ(Buffer[0], '\0');
  EXPECT_EQ(Buffer[1], '~');
}

TEST(NarrowText, KeepsLowBytesOfExactlyCountCharacters) {
  const CHAR16 Source[] = {u'A', 0x0142, 0, u'z', u'q'};
  CHAR8 Buffer[6];
  std::fill(std::begin(Buffer), std::end(Buffer), '~');
  EXPECT_EQ(NarrowText(Buffer, 4, Source), Buffer);
  // 0x0142 keeps only 0x42, which is 'B'. The NUL at index 2 counts as a character, so 'z' is
  // still copied and the terminator lands at index 4.
  EXPECT_EQ(std::string(Buffer, 6), std::string("AB\0z\0~", 6));
}

TEST(NarrowText, CountIsEightBitsWide) {
  std::u16string Source(300, u'x');
  CHAR8 Buffer[301];
  std::fill(std::begin(Buffer), std::end(Buffer), '~');
  NarrowText(Buffer, 255, Source.c_str());
  EXPECT_EQ(std::string(Buffer), std::string(255, 'x'));
  EXPECT_EQ(Buffer[256], '~');
}

struct FindCase {
  const char* Text;
  const char* Pattern;
  int Expected;  // position, or -1 for none
};

// "aab" in "aaab" fails on its third character at position 0 and must be retried from position 1,
// not from the place of the mismatch.
const FindCase kFindCases[] = {
    {"aab", "ab", 1},   {"abc", "", 0},        {"", "", 0},
    {"ab", "abc", -1},  {"", "a", -1},         {"abc", "c", 2},
    {"aaab", "aab", 1}, {"abcabd", "abd", 3}, {"abcab", "abd", -1},
    {"Setup", "Setup", 0},
};

void PrintTo(const FindCase& Case, std::ostream* Out) {
  *Out << '"' << Case.Pattern << "\" in \"" << Case.Text << '"';
}

class AsciiFindTable : public testing::TestWithParam<FindCase> {};

TEST_P(AsciiFindTable, FirstOccurrence) {
  const FindCase& Case = GetParam();
  const CHAR8* Found = AsciiFind(Case.Text, Case.Pattern);
  if (Case.Expected < 0) {
    EXPECT_EQ(Found, nullptr);
  } else {
    EXPECT_EQ(Found, Case.Text + Case.Expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, AsciiFindTable, testing::ValuesIn(kFindCases));

TEST(AsciiFind, MutableTextGivesAMutablePosition) {
  CHAR8 Text[] = "key=value";
  // The write below needs a result that points to non-const text.
  CHAR8* Found = AsciiFind(Text, "=");
  ASSERT_EQ(Found, Text + 3);
  *Found = '\0';
  EXPECT_STREQ(Text, "key");
}

}  // namespace
