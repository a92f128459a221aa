// The second format engine: its grammar through PrintUcs, its conversions
// and directive reader on their own, and the byte-sized buffer's limits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "services/guid_text.h"
#include "format/print_ucs.h"
#include "format_test_support.h"

namespace {

using format_test::SentinelBuffer;
using format_test::Slot;
using format_test::Slots;
using format_test::Widen;

constexpr UINT64 kMinusOne = ~0ull;

UINTN Print(CHAR16* Buffer, UINTN Size, const CHAR16* Format, const Slots& S) {
  return PrintUcs(Buffer, Size, Format, FORMAT_TEST_SLOTS(S));
}

// 2010-07-08 21:15: Year, Month, Day, Hour, Minute, Second, then the rest.
const UINT8 kTime[16] = {0xDA, 0x07, 7, 8, 21, 15, 0};
const EFI_GUID kGuid = GuidFromText("4E8F4EBB-64B9-4E05-9B18-4CFE49235097");
const CHAR16 kTwo[] = u"ab";
const CHAR8 kAccented[] = "\xE9t\xE9";

struct PrintCase {
  const char* Format;
  Slots Arguments;
  const char* Expected;
};

const PrintCase kPrintCases[] = {
    {"= %d MB", {4096}, "= 4096 MB"},
    // Numbers: flags, widths, the 32-bit default and "l".
    {"%,d", {1234567}, "1,234,567"},
    {"%,d", {999}, "999"},
    {"%,ld", {UINT64(-1234)}, "-1,234"},
    {"%,d", {UINT64(-1234)}, "4,294,966,062"},  // the low 32 bits, zero-extended
    {"%d", {0x80000000}, "2147483648"},
    {"%ld", {0x8000000000000000ull}, "-9223372036854775808"},
    {"%Ld", {kMinusOne}, "-1"},
    {"%d", {0xDEADBEEF0000002Aull}, "42"},
    {"%02d", {7}, "07"},
    {"%02d", {123}, "23"},
    {"%4d", {42}, "  42"},
    {"%-4d", {42}, "42"},
    {"%05ld", {UINT64(-42)}, "00-42"},
    {"%3ld", {UINT64(-1234)}, "-34"},
    {"%+ d", {5}, "5"},
    {"%30d", {1}, "                            1"},  // the width caps at 29: 28 blanks
    {"%*d", {6, 7}, "     7"},
    {"%x", {0xab}, "AB"},
    {"%2x", {0x123}, "23"},
    {"%08x", {0xabcd}, "0000ABCD"},
    {"%x", {kMinusOne}, "FFFFFFFF"},
    {"%lx", {0x0123456789abcdefull}, "123456789ABCDEF"},
    {"%X", {0x12}, "0000000000000012"},
    {"%4X", {0x12}, "0000000000000012"},
    {"%lX", {kMinusOne}, "FFFFFFFFFFFFFFFF"},
    {"%c%c", {'o', 'k'}, "ok"},
    {"100%%", {}, "100%"},
    // Texts: left-justified up to the width; null pointers.
    {"[%6s]", {Slot(kTwo)}, "[ab    ]"},
    {"[%1s]", {Slot(kTwo)}, "[ab]"},
    {"[%S]", {Slot(kTwo)}, "[ab]"},
    {"%s", {0}, "<null string>"},
    {"%a", {0}, "<null string>"},
    {"[%5a]", {Slot(kAccented)}, "[\xE9t\xE9  ]"},
    // Fields formatted by the engine itself.
    {"%t", {Slot(kTime)}, "07/08/2010  21:15"},
    {"%g", {Slot(&kGuid)}, "4E8F4EBB-64B9-4E05-9B18-4CFE49235097"},
    {"[%g]", {0}, "[]"},
    {"[%t]", {0}, "[]"},
    {"%r", {0}, "Success"},
    {"%r", {3}, "Warning Write Failure"},
    {"%r", {EFI_NOT_FOUND}, "Not Found"},
    {"%r", {EfiError(13)}, "Media changed"},
    {"%r", {EfiError(24)}, "Protocol Error"},
    {"%r", {EfiError(25)}, "0000000000000019"},
    {"%r", {5}, "0000000000000005"},
    {"%r", {kEfiErrorBit}, "0000000000000000"},
    // Any other conversion is its own character and takes no argument,
    // also after a "*" width.
    {"%q%d", {5}, "q5"},
    {"%-,5q%d", {5}, "q5"},
    {"%*q%d", {5}, "q5"},
    // A format that ends in a lone "%", also after flags, ends the output.
    {"abc%", {}, "abc"},
    {"abc%-08", {}, "abc"},
    // Line feeds become carriage return and line feed.
    {"a\nb", {}, "a\r\nb"},
};

TEST(PrintUcs, FormatsEveryDirective) {
  for (const PrintCase& C : kPrintCases) {
    SentinelBuffer<CHAR16> Out(128);
    const std::u16string Format = Widen(C.Format);
    const UINTN Count = Print(Out.get(), 256, Format.c_str(), C.Arguments);
    const std::u16string Expected = Widen(C.Expected);
    EXPECT_EQ(Out.Text(), Expected) << C.Format;
    EXPECT_EQ(Count, Expected.size() + 1) << C.Format << ": the count includes the terminator";
  }
}

TEST(PrintUcs, ACharacterAbove0xFFKeepsItsLow16Bits) {
  SentinelBuffer<CHAR16> Out(16);
  EXPECT_EQ(PrintUcs(Out.get(), 32, u"%c%c", UINT64(0x0141), UINT64(0x1263A)), 3u);
  EXPECT_EQ(Out.Text(), u"\u0141\u263A");
}

TEST(PrintUcs, AByteSizedBufferHoldsHalfAsManyCharacters) {
  struct LimitCase {
    const char* Format;
    Slots Arguments;
    UINTN Bytes;
    const char* Expected;
  };
  const LimitCase kCases[] = {
      {"abc", {}, 4, "a"},              // one character and the terminator
      {"abc", {}, 5, "a"},              // an odd byte is not a character
      {"abc", {}, 2, ""},
      {"= %d MB", {4096}, 8, "= 4"},    // a number is cut at the limit
      {"%6s|", {Slot(kTwo)}, 10, "ab  "},  // so is the fill of a text
      {"%g", {Slot(&kGuid)}, 10, "4E8F"},  // and a field
      {"%r", {EFI_NOT_FOUND}, 8, "Not"},
      {"a\n", {}, 6, "a\n"},            // no room for both: the line feed alone
      {"a\nb", {}, 8, "a\r\n"},
      // A number goes straight into the output when it has room for the
      // longest one (31 characters and the terminator's place), else through
      // a scratch buffer: the same text either way.
      {"%29d", {7}, 64, "                            7"},
      {"%29d", {7}, 62, "                            7"},
      {"x%,ld", {kMinusOne}, 64, "x-1"},
      {"%lX|", {kMinusOne}, 36, "FFFFFFFFFFFFFFFF|"},
  };
  for (const LimitCase& C : kCases) {
    SentinelBuffer<CHAR16> Out(40);
    const std::u16string Format = Widen(C.Format);
    const UINTN Count = Print(Out.get(), C.Bytes, Format.c_str(), C.Arguments);
    const std::u16string Expected = Widen(C.Expected);
    EXPECT_EQ(Out.Text(), Expected) << C.Format << " in " << C.Bytes << " bytes";
    EXPECT_EQ(Count, Expected.size() + 1) << C.Format;
    EXPECT_TRUE(Out.UntouchedFrom(C.Bytes / 2)) << C.Format << ": written past " << C.Bytes << " bytes";
  }
}

TEST(PrintUcs, ANullBufferOrTooSmallASizeWritesNothing) {
  SentinelBuffer<CHAR16> Out(4);
  EXPECT_EQ(PrintUcs(nullptr, 128, u"abc"), 0u);
  EXPECT_EQ(PrintUcs(Out.get(), 1, u"abc"), 0u);
  EXPECT_EQ(PrintUcs(Out.get(), 0, u"abc"), 0u);
  EXPECT_TRUE(Out.UntouchedFrom(0));
  EXPECT_EQ(PrintUcs(Out.get(), 8, nullptr), 1u);  // a null format is an empty one
  EXPECT_EQ(Out.Data[0], 0);
}

TEST(PrintUcs, AFieldWithoutRoomForItsTerminatorWritesNothing) {
  SentinelBuffer<CHAR16> Out(4);
  EXPECT_EQ(PrintGuid(&kGuid, Out.get(), 1), 0u);
  EXPECT_EQ(PrintStatus(EFI_NOT_FOUND, Out.get(), 0), 0u);
  EXPECT_TRUE(Out.UntouchedFrom(0));
}

TEST(PrintUcs, ArgumentsAfterAFieldStayInStep) {
  SentinelBuffer<CHAR16> Out(128);
  Print(Out.get(), 256, u"%g %t %r %d", {Slot(&kGuid), Slot(kTime), EFI_NOT_FOUND, 9});
  EXPECT_EQ(Out.Text(), u"4E8F4EBB-64B9-4E05-9B18-4CFE49235097 07/08/2010  21:15 Not Found 9");
}

// The conversions without the directive reader.
TEST(PrintConversions, FillWidthAndCommas) {
  struct ConversionCase {
    bool Decimal;
    INT64 Value;
    UINT32 Flags;
    UINTN Width;
    const char16_t* Expected;
  };
  using namespace PrintFlag;
  const ConversionCase kCases[] = {
      {false, 0x123, 0, 2, u"23"},
      {false, 0xab, ZeroFill, 4, u"00AB"},
      {false, 0xab, 0, 4, u"  AB"},
      {false, 0, 0, 0, u"0"},
      {false, -1, 0, 0, u"FFFFFFFFFFFFFFFF"},
      {false, 1, ZeroFill, 40, u"00000000000000000000000000001"},
      {true, 0, 0, 0, u"0"},
      {true, -1234, Comma, 0, u"-1,234"},
      {true, -42, ZeroFill, 5, u"00-42"},
      {true, -42, 0, 5, u"  -42"},
      {true, -5, 0, 1, u"-"},
      {true, 123456, NoFill, 5, u"23456"},
      {true, 7, NoFill, 5, u"7"},
      {true, 1234567, Comma, 4, u",567"},
      {true, 1234567, Comma, 9, u"1,234,567"},
      {true, INT64(0x8000000000000000ull), Comma, 0, u"-9,223,372,036,854,775,808"},
      {true, 9, ZeroFill, 99, u"00000000000000000000000000009"},
  };
  for (const ConversionCase& C : kCases) {
    CHAR16 Out[kPrintNumberBufferSize];
    const UINTN Count = C.Decimal ? DecimalToUcs(Out, C.Value, C.Flags, C.Width)
                                  : HexToUcs(Out, UINT64(C.Value), C.Flags, C.Width);
    EXPECT_EQ(std::u16string(Out), C.Expected) << C.Value << " width " << C.Width;
    EXPECT_EQ(Count, std::u16string(C.Expected).size());
  }
}

TEST(PrintReadFlags, ReadsFlagsAndWidthUpToTheConversion) {
  struct FlagsCase {
    const char16_t* Directive;
    UINT32 Flags;
    UINTN Width;
    size_t Conversion;  // index of the returned character
  };
  using namespace PrintFlag;
  const FlagsCase kCases[] = {
      {u"%d", 0, 0, 1},
      {u"%-,8ld", NoFill | Comma | Long, 8, 5},
      {u"%08x", ZeroFill, 8, 3},
      {u"%10d", 0, 10, 3},
      {u"%+ Lx", Plus | Blank | Long, 0, 4},
      {u"%", 0, 0, 1},
      {u"%4", 0, 4, 2},
      {u"%9999999999999999999999999d", 0, 9999999999999999999ull, 26},  // stops growing once too large
  };
  for (const FlagsCase& C : kCases) {
    UINT32 Flags = 0xFFFF;
    UINTN Width = 0xFFFF;
    VaListParameter NoSlots{};  // none of these directives reads a slot
    PrintArguments Arguments(NoSlots);
    const CHAR16* End = PrintReadFlags(C.Directive, &Flags, &Width, &Arguments);
    const size_t Case = &C - kCases;
    EXPECT_EQ(Flags, C.Flags) << "case " << Case;
    EXPECT_EQ(Width, C.Width) << "case " << Case;
    EXPECT_EQ(End, C.Directive + C.Conversion) << "case " << Case;
  }
}

}  // namespace
