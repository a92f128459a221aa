// The engine's conversion routines, called without the grammar around them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "format/value_text.h"
#include "format_test_support.h"

namespace {

// Checks number to text, text to number and upper-casing in 8-bit and 16-bit characters. Each
// table row drives both widths, so the two forms must agree on value, length and end position. The
// number buffers are filled with non-zero characters first, so a terminator found there was
// written by the call.
struct ValueCase {
  INT64 Value;
  UINTN Base;
  // In the rows below this matters only for negative values in base 16: -1 gives eight f digits
  // when false and sixteen when true, while -42 in base 10 reads the same both ways.
  BOOLEAN Long;
  const char* Expected;
};

// The lowest INT64 has no positive counterpart in its type, so its digits cannot come from a plain
// signed negation.
const ValueCase kValueCases[] = {
    {0, 10, kFalse, "0"},
    {0, 16, kTrue, "0"},
    {7, 10, kFalse, "7"},
    {-42, 10, kFalse, "-42"},
    {-42, 10, kTrue, "-42"},
    {INT64(0x8000000000000000ull), 10, kTrue, "-9223372036854775808"},
    {INT64(0x7FFFFFFFFFFFFFFFll), 10, kFalse, "9223372036854775807"},
    {1000000, 10, kFalse, "1000000"},
    {255, 16, kFalse, "ff"},
    {0xabcdef, 16, kFalse, "abcdef"},
    {-1, 16, kTrue, "ffffffffffffffff"},
    {-1, 16, kFalse, "ffffffff"},
    {INT64(0xFFFFFFFE00000010ull), 16, kFalse, "10"},  // negative: the low 32 bits
    {0x123456789ll, 16, kFalse, "123456789"},         // non-negative: all bits
};

void PrintTo(const ValueCase& Case, std::ostream* Out) { *Out << '"' << Case.Expected << '"'; }

class ValueToTextTable : public testing::TestWithParam<ValueCase> {};

TEST_P(ValueToTextTable, BothForms) {
  const ValueCase& Case = GetParam();
  const std::string Expected = Case.Expected;

  CHAR8 Narrow[kDigitBufferSize];
  std::memset(Narrow, 0x7E, sizeof(Narrow));
  EXPECT_EQ(AsciiValueToText(Case.Value, Narrow, Case.Base, Case.Long), Expected.size());
  EXPECT_EQ(std::string(Narrow), Expected);

  CHAR16 Wide[kDigitBufferSize];
  for (CHAR16& C : Wide) C = 0xBEEF;
  EXPECT_EQ(UcsValueToText(Case.Value, Wide, Case.Base, Case.Long), Expected.size());
  EXPECT_EQ(std::u16string(Wide), format_test::Widen(Expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, ValueToTextTable, testing::ValuesIn(kValueCases));

struct NumberCase {
  const char* Text;
  UINTN Base;
  INT32 Expected;
  // Characters consumed, counting leading blanks, the sign and digits read after the value has
  // reached its bound: " \t-42x" ends at 5. It is 0 when nothing converts.
  size_t EndIndex;
};

// With base 0 a leading 0 selects octal, so "019" stops at the 9 and yields 1. Results beyond
// INT32 are held at the nearest bound: 2147483648 gives 2147483647.
const NumberCase kNumberCases[] = {
    {"123", 10, 123, 3},
    {" \t-42x", 10, -42, 5},
    {"-+7", 10, -7, 3},
    {"+7", 10, 7, 2},
    {"0x1F", 0, 31, 4},
    {"0X1fg", 0, 31, 4},
    {"017", 0, 15, 3},
    {"019", 0, 1, 2},
    {"19", 0, 19, 2},
    {"0x1F", 16, 0, 1},  // the "0x" prefix belongs to base 0 only
    {"zZ", 36, 35 * 36 + 35, 2},
    {" 12", 37, 0, 0},  // no character stops a base above 36: refused
    {"7", 1000, 0, 0},
    {"12a", 16, 0x12a, 3},
    {"9", 8, 0, 0},
    {"abc", 10, 0, 0},
    {"", 10, 0, 0},
    {"2147483647", 10, 2147483647, 10},
    {"2147483648", 10, 2147483647, 10},
    {"-2147483648", 10, INT32(0x80000000u), 11},
    {"-99999999999", 10, INT32(0x80000000u), 12},
    {"99999999999999999999999", 10, 2147483647, 23},
};

void PrintTo(const NumberCase& Case, std::ostream* Out) {
  *Out << '"' << Case.Text << "\" base " << Case.Base;
}

class TextToInt32Table : public testing::TestWithParam<NumberCase> {};

TEST_P(TextToInt32Table, EightBitText) {
  const NumberCase& Case = GetParam();
  const VOID* End = nullptr;
  EXPECT_EQ(TextToInt32(Case.Text, &End, Case.Base, 1), Case.Expected);
  EXPECT_EQ(End, Case.Text + Case.EndIndex);
}

TEST_P(TextToInt32Table, UcsText) {
  const NumberCase& Case = GetParam();
  // Kept in a named string because End points into it until the last comparison.
  const std::u16string Text = format_test::Widen(Case.Text);
  const VOID* End = nullptr;
  EXPECT_EQ(TextToInt32(Text.c_str(), &End, Case.Base, 2), Case.Expected);
  EXPECT_EQ(End, Text.c_str() + Case.EndIndex);
}

INSTANTIATE_TEST_SUITE_P(Cases, TextToInt32Table, testing::ValuesIn(kNumberCases));

TEST(TextToInt32, UcsTextIsReadByItsLowBytes) {
  const CHAR16 Text[] = {0x0131, 0x2032, 0x0120, 0};  // low bytes '1', '2', ' '
  const VOID* End = nullptr;
  // The low byte of 0x0120 is a blank, which ends the number after two characters.
  EXPECT_EQ(TextToInt32(Text, &End, 10, 2), 12);
  EXPECT_EQ(End, Text + 2);
}

TEST(TextToInt32, EndPointerIsOptional) {
  EXPECT_EQ(TextToInt32("-12", nullptr, 10, 1), -12);
  EXPECT_EQ(TextToInt32("-12", nullptr, 40, 1), 0);  // a base it refuses
}

TEST(ToUpper, ChangesOnlyTheLettersAToZ) {
  CHAR8 Narrow[] = "az{`AZ09\xE9-g";
  EXPECT_EQ(AsciiToUpper(Narrow), Narrow);
  EXPECT_STREQ(Narrow, "AZ{`AZ09\xE9-G");

  // U+0161 has the same low byte as 'a', so a routine that looked at that byte alone would change
  // it.
  CHAR16 Wide[] = u"az{`\u00E9\u0161q";
  EXPECT_EQ(UcsToUpper(Wide), Wide);
  EXPECT_EQ(std::u16string(Wide), u"AZ{`\u00E9\u0161Q");
}

}  // namespace
