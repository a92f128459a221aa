// The grammar of the format engine, in both forms and through every entry point.
#include <gtest/gtest.h>

#include "services/guid_text.h"
#include "format/format.h"
#include "format_test_support.h"

namespace {

using format_test::Entry;
using format_test::Form;
using format_test::InForm;
using format_test::SentinelBuffer;
using format_test::Slots;

// As an argument this tells the value sizes apart: "%x" shows eight f digits, "%lx" sixteen.
constexpr UINT64 kMinusOne = ~0ull;

struct GrammarCase {
  const char* Format;
  Slots Arguments;
  const char* Expected;
};

// Formats and texts are plain ASCII here, so one table serves both forms.
const GrammarCase kGrammarCases[] = {
    // Width and fill; the fill precedes the minus sign.
    {"%4ld", {42}, "  42"},
    {"%04d", {42}, "0042"},
    {"%04d", {UINT64(-42)}, "0-42"},
    {"%06ld", {UINT64(-42)}, "000-42"},
    {"%02x", {5}, "05"},
    {"%*d", {6, 7}, "     7"},
    {"%0*x", {4, 0xa}, "000a"},
    {"%2d", {12345}, "12345"},
    {"%5x", {0}, "    0"},
    // Signs and widths of the values.
    {"%d", {0x80000000}, "-2147483648"},
    {"%d", {0xDEADBEEF0000002Aull}, "42"},
    {"%i", {UINT64(-5)}, "-5"},
    {"%x", {kMinusOne}, "ffffffff"},
    {"%x", {0x123456789ull}, "23456789"},
    {"%lx", {kMinusOne}, "ffffffffffffffff"},
    {"%X", {0xabc}, "ABC"},
    {"%lX", {0xabcdef0123456789ull}, "ABCDEF0123456789"},
    {"%ld", {kMinusOne}, "-1"},
    {"%li", {0x8000000000000000ull}, "-9223372036854775808"},
    {"%ld", {0x7FFFFFFFFFFFFFFFull}, "9223372036854775807"},
    {"%d", {0}, "0"},
    {"%c%c", {'o', 'k'}, "ok"},
    // Unknown directives are text and consume no argument.
    {"%u%d", {7}, "u7"},
    {"%.2d|%d", {5}, ".2d|5"},
    {"%lu%d", {3}, "u3"},
    {"%ls%d", {3}, "s3"},
    {"%lld", {5}, "ld"},
    {"%5u%d", {3}, "u3"},
    {"%*u%d", {5, 9}, "u5"},
    {"%0%d", {9}, "9"},
    // A lone "%" ends the output, also after a flag or a width.
    {"abc%", {}, "abc"},
    {"ab%0", {}, "ab"},
    {"ab%12", {}, "ab"},
    {"ab%l", {}, "ab"},
    {"100%%", {}, "100%"},
    {"%%d", {3}, "%d"},
    // The width reader accepts blanks and signs; a negative width fills nothing.
    {"% 5d", {3}, "    3"},
    {"%\t5d", {3}, "    3"},
    {"%+3d", {3}, "  3"},
    {"%-5d|", {3}, "3|"},
    {"%*d|", {UINT64(-4), 3}, "3|"},
    {"%*d|", {0xFFFFFFFF00000003ull, 8}, "  8|"},  // only the low 32 bits of the slot
    {"%ld and %d", {kMinusOne, UINT64(-2)}, "-1 and -2"},
};

// googletest picks this up to label a row by its format string instead of dumping the struct's
// bytes.
void PrintTo(const GrammarCase& Case, std::ostream* Out) { *Out << '"' << Case.Format << '"'; }

// Runs one row in one character form through each entry point, all of which must agree on count,
// text and extent of writing.
template <class C>
void CheckGrammar(const GrammarCase& Case) {
  const auto Format = InForm<C>(Case.Format);
  const auto Expected = InForm<C>(Case.Expected);
  for (Entry E : format_test::kAllEntries) {
    // Adds the entry point's number to a failure message, since the loop shares the same
    // expectations for all of them.
    SCOPED_TRACE(static_cast<int>(E));
    // A fresh buffer for each entry point, so text left by an earlier call cannot satisfy the
    // checks of a later one.
    SentinelBuffer<C> Buffer;
    // The limit passed is the full buffer size, so no row here is cut; limits have their own table
    // below.
    const UINTN Count =
        Form<C>::Call(E, Buffer.get(), Buffer.Data.size(), Format.c_str(), Case.Arguments);
    EXPECT_EQ(Count, Expected.size());
    EXPECT_EQ(Buffer.Text(), Expected);
    // The extra place is the terminator. For "0042" the text fills 0 to 3 and the terminator 4, so
    // nothing from 5 on may change.
    EXPECT_TRUE(Buffer.UntouchedFrom(Expected.size() + 1));
  }
}

class FormatGrammar : public testing::TestWithParam<GrammarCase> {};

TEST_P(FormatGrammar, AsciiForm) { CheckGrammar<CHAR8>(GetParam()); }
TEST_P(FormatGrammar, UcsForm) { CheckGrammar<CHAR16>(GetParam()); }

// Both TEST_P bodies take their rows from here, so a row added to the table must hold in the ASCII
// and the UCS form alike.
INSTANTIATE_TEST_SUITE_P(Cases, FormatGrammar, testing::ValuesIn(kGrammarCases));

// ---------------------------------------------------------------------------
// Limits
// ---------------------------------------------------------------------------

struct LimitCase {
  const char* Format;
  // Capacity in characters, terminator included. "1024 MB" has seven characters, so 8 is the exact
  // fit, 4 keeps "102" and 1 leaves only the terminator.
  UINTN Limit;
  Slots Arguments;
  const char* Expected;
};

// Has static storage because rows hold its address in an argument slot and are used long after the
// table is built.
const char kLongText[] = "abcdef";

// Status 5 has no name, so "%r" gives the 21 characters of "Status Code(00000005)". Limit 21 loses
// the closing bracket, 22 holds the field but not the 9 after it, and 23 holds both.
const LimitCase kLimitCases[] = {
    {"%d MB", 4, {1024}, "102"},
    {"%d MB", 1, {1024}, ""},
    {"%d MB", 8, {1024}, "1024 MB"},
    {"%d MB", 9, {1024}, "1024 MB"},
    {"abcdef", 3, {}, "ab"},
    {"%a", 4, {format_test::Slot(kLongText)}, "abc"},
    {"x%a", 2, {format_test::Slot(kLongText)}, "x"},
    {"%04d", 3, {5}, "00"},
    {"%c", 2, {'A'}, "A"},
    {"ab%c", 3, {'A'}, "ab"},
    {"%%%%", 2, {}, "%"},
    // Fields formatted through the bounded entry point with the remaining limit.
    {"ab%rcd", 5, {0}, "abEF"},
    {"ab%rcd", 14, {0}, "abEFI_SUCCESS"},
    {"ab%rcd", 15, {0}, "abEFI_SUCCESSc"},
    {"%r", 7, {5}, "Status"},
    {"%r%d", 21, {5, 9}, "Status Code(00000005"},
    {"%r%d", 22, {5, 9}, "Status Code(00000005)"},
    {"%r%d", 23, {5, 9}, "Status Code(00000005)9"},
};

void PrintTo(const LimitCase& Case, std::ostream* Out) {
  *Out << '"' << Case.Format << "\" limit " << Case.Limit;
}

template <class C>
void CheckLimit(const LimitCase& Case) {
  const auto Format = InForm<C>(Case.Format);
  const auto Expected = InForm<C>(Case.Expected);
  // Only the entry points that honour a limit are run; an unbounded one would write the full text
  // and fail the cut rows.
  for (Entry E : {Entry::NLimited, Entry::Core}) {
    SentinelBuffer<C> Buffer;
    // The count is that of the characters kept, not of the length the full text would have had:
    // "abcdef" with limit 3 returns 2.
    const UINTN Count = Form<C>::Call(E, Buffer.get(), Case.Limit, Format.c_str(), Case.Arguments);
    EXPECT_EQ(Count, Expected.size());
    EXPECT_EQ(Buffer.Text(), Expected);
    // The buffer is larger than the row's limit, so a write beyond the limit lands on sentinels
    // and is seen here.
    EXPECT_TRUE(Buffer.UntouchedFrom(Expected.size() + 1));
  }
}

// The instantiation prefix makes this suite "Cases/FormatLimit", so the plain FormatLimit tests
// below can share the name.
class FormatLimit : public testing::TestWithParam<LimitCase> {};

TEST_P(FormatLimit, AsciiForm) { CheckLimit<CHAR8>(GetParam()); }
TEST_P(FormatLimit, UcsForm) { CheckLimit<CHAR16>(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, FormatLimit, testing::ValuesIn(kLimitCases));

// Kept out of the table because "%s" reads 16-bit text in the UCS form and 8-bit text in the ASCII
// form, so one argument could not serve both.
TEST(FormatLimit, UcsStringIsCutAtTheLimit) {
  SentinelBuffer<CHAR16> Buffer;
  EXPECT_EQ(FormatUcsN(Buffer.get(), 4, u"%s", u"abcdef"), 3u);
  EXPECT_EQ(Buffer.Text(), u"abc");
  EXPECT_TRUE(Buffer.UntouchedFrom(4));
}

TEST(FormatLimit, GuidFieldIsCutAtTheLimit) {
  const EFI_GUID Guid = GuidFromText("92D11080-496F-4D95-BE7E-037488382B0A");
  SentinelBuffer<CHAR8> Buffer;
  // Limit 8 leaves seven characters: the "<" and the first six digits of the GUID. The closing ">"
  // is dropped as well.
  EXPECT_EQ(FormatAsciiN(Buffer.get(), 8, "<%G>", &Guid), 7u);
  EXPECT_EQ(Buffer.Text(), "<92D110");
  EXPECT_TRUE(Buffer.UntouchedFrom(8));
}

// ---------------------------------------------------------------------------
// Null pointers
// ---------------------------------------------------------------------------

TEST(FormatNull, NullBufferOrFormatReturnsAllOnesAndWritesNothing) {
  // One buffer of each width serves all the calls, because none may write; the two checks at the
  // end cover them together.
  SentinelBuffer<CHAR8> Narrow;
  SentinelBuffer<CHAR16> Wide;
  EXPECT_EQ(FormatAscii(nullptr, "x"), kFormatFailed);
  EXPECT_EQ(FormatAsciiN(nullptr, 8, "x"), kFormatFailed);
  EXPECT_EQ(FormatAscii(Narrow.get(), nullptr), kFormatFailed);
  EXPECT_EQ(FormatAsciiN(Narrow.get(), 8, nullptr), kFormatFailed);
  EXPECT_EQ(FormatUcs(nullptr, u"x"), kFormatFailed);
  EXPECT_EQ(FormatUcsN(nullptr, 8, u"x"), kFormatFailed);
  EXPECT_EQ(FormatUcs(Wide.get(), nullptr), kFormatFailed);
  EXPECT_EQ(FormatUcsN(Wide.get(), 8, nullptr), kFormatFailed);
  // Pins the failure value itself, which no real character count can be confused with.
  EXPECT_EQ(kFormatFailed, ~UINTN(0));
  EXPECT_TRUE(Narrow.UntouchedFrom(0));
  EXPECT_TRUE(Wide.UntouchedFrom(0));
}

// ---------------------------------------------------------------------------
// Texts and characters: where the two forms differ
// ---------------------------------------------------------------------------

TEST(FormatText, WidthBeforeATextIsReadAndIgnored) {
  SentinelBuffer<CHAR8> Narrow;
  // The final "%d" proves that the ignored widths consumed no argument: it still receives the 1.
  EXPECT_EQ(FormatAscii(Narrow.get(), "[%5s|%08a]%d", "ab", "cd", UINT64(1)), 8u);
  EXPECT_EQ(Narrow.Text(), "[ab|cd]1");
  SentinelBuffer<CHAR16> Wide;
  // In the UCS form "%s" takes 16-bit text and "%S" 8-bit text, the reverse of the ASCII form.
  EXPECT_EQ(FormatUcs(Wide.get(), u"[%5s|%08S]%d", u"ab", "cd", UINT64(1)), 8u);
  EXPECT_EQ(Wide.Text(), u"[ab|cd]1");
}

// With a signed char, 0xE9 would widen to 0xFFE9 instead of 0x00E9 if it were not made unsigned
// first.
TEST(FormatText, UcsFormWidensEightBitTextWithoutSignExtension) {
  SentinelBuffer<CHAR16> Buffer;
  EXPECT_EQ(FormatUcs(Buffer.get(), u"%a|%S", "caf\xE9", "\xFF"), 6u);
  EXPECT_EQ(Buffer.Text(), u"caf\u00E9|\u00FF");
}

TEST(FormatText, UcsFormCopiesItsOwnTextWhole) {
  SentinelBuffer<CHAR16> Buffer;
  EXPECT_EQ(FormatUcs(Buffer.get(), u"%s", u"\u263A\u0142"), 2u);
  EXPECT_EQ(Buffer.Text(), u"\u263A\u0142");
}

// U+0142 has the low byte 0x42, which comes out as "B". The high byte is lost without a
// replacement mark.
TEST(FormatText, AsciiFormKeepsTheLowByteOfUcsText) {
  SentinelBuffer<CHAR8> Buffer;
  EXPECT_EQ(FormatAscii(Buffer.get(), "%S|%s|%a", u"A\u0142z", "x", "\xE9"), 7u);
  EXPECT_EQ(Buffer.Text(), "ABz|x|\xE9");
}

// The ASCII form keeps 8 bits, 0x1241 to 0x41, and the UCS form 16 bits, 0x1263A to 0x263A.
TEST(FormatText, CharacterTakesTheLowBitsOfItsForm) {
  SentinelBuffer<CHAR8> Narrow;
  EXPECT_EQ(FormatAscii(Narrow.get(), "%c", UINT64(0x1241)), 1u);
  EXPECT_EQ(Narrow.Text(), "A");
  SentinelBuffer<CHAR16> Wide;
  EXPECT_EQ(FormatUcs(Wide.get(), u"%c", UINT64(0x1263A)), 1u);
  EXPECT_EQ(Wide.Text(), u"\u263A");
}

TEST(FormatText, UcsWidthReaderLooksOnlyAtTheLowByte) {
  // U+0135 has the low byte '5'.
  SentinelBuffer<CHAR16> Buffer;
  // The character therefore counts as width 5, and the 7 is padded with four blanks.
  EXPECT_EQ(FormatUcs(Buffer.get(), u"%\u0135d", UINT64(7)), 5u);
  EXPECT_EQ(Buffer.Text(), u"    7");
}

TEST(FormatText, ConversionLettersAreMatchedOnTheWholeUcsCharacter) {
  // U+0164 has the low byte 'd' but is not a conversion.
  SentinelBuffer<CHAR16> Buffer;
  // As an unknown directive the character is copied as text and takes no argument, so the 7 is
  // left for the "%d".
  EXPECT_EQ(FormatUcs(Buffer.get(), u"%\u0164%d", UINT64(7)), 2u);
  EXPECT_EQ(Buffer.Text(), u"\u01647");
}

}  // namespace
