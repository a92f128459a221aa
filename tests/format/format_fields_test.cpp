// The "g"/"G" and "r" directives: GUID and status texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "services/guids.h"
#include "format/format.h"
#include "format/status_names.h"
#include "format_test_support.h"

namespace {

using format_test::Entry;
using format_test::Form;
using format_test::InForm;
using format_test::SentinelBuffer;
using format_test::Slots;

// ---------------------------------------------------------------------------
// Status texts
// ---------------------------------------------------------------------------

struct StatusCase {
  // The full 64-bit status. EfiError sets the error bit on a code, so error 5 and warning 5 are
  // different rows.
  UINT64 Status;
  const char* Expected;
};

// Rows sit on both sides of where the names end: error 29 is named and 30 falls back to
// hexadecimal 1e, warning 4 is named and 5 falls back.
const StatusCase kStatusCases[] = {
    {0, "EFI_SUCCESS"},
    {EFI_LOAD_ERROR, "EFI_LOAD_ERROR"},
    {EFI_INVALID_PARAMETER, "EFI_INVALID_PARAMETER"},
    {EFI_BUFFER_TOO_SMALL, "EFI_BUFFER_TOO_SMALL"},
    {EFI_NO_MEDIA, "EFI_NO_MEDIA"},
    {EfiError(13), "EFI_MEDIA_CHANGED"},
    {EFI_NOT_FOUND, "EFI_NOT_FOUND"},
    {EFI_ACCESS_DENIED, "EFI_ACCESS_DENIED"},
    {EFI_ALREADY_STARTED, "EFI_ALREADY_STARTED"},
    {EFI_SECURITY_VIOLATION, "EFI_SECURITY_VIOLATION"},
    {EfiError(29), "EFI_UNLOAD_IMAGE"},
    {EfiError(30), "Status Code(0000001e)"},
    {EfiError(0), "Status Code(00000000)"},  // only the error bit
    {EfiError(0xC0000000), "Status Code(c0000000)"},
    {EfiError(0xC0000001), "EFI_DBE_EOF"},
    {EfiError(0xC0000002), "EFI_DBE_BOF"},
    {EfiError(0xC0000005), "Status Code(00000005)"},
    {1, "EFI_WARN_UNKNOWN_GLYPH"},
    {3, "EFI_WARN_WRITE_FAILURE"},
    {4, "EFI_WARN_BUFFER_TOO_SMALL"},
    {5, "Status Code(00000005)"},
    {7, "Status Code(00000007)"},
    {0x100000007ull, "Status Code(00000007)"},  // the fallback shows the low 32 bits
};

// Shown in hexadecimal so that the error bit and the code can be read apart in a failure.
void PrintTo(const StatusCase& Case, std::ostream* Out) { *Out << std::hex << "0x" << Case.Status; }

// Checks one status in one character form through every entry point, with a new buffer each time.
template <class C>
void CheckStatus(const StatusCase& Case) {
  const auto Expected = InForm<C>(Case.Expected);
  const auto Format = InForm<C>("%r");
  for (Entry E : format_test::kAllEntries) {
    SentinelBuffer<C> Buffer;
    const UINTN Count =
        Form<C>::Call(E, Buffer.get(), Buffer.Data.size(), Format.c_str(), Slots{Case.Status});
    EXPECT_EQ(Count, Expected.size());
    EXPECT_EQ(Buffer.Text(), Expected);
    // Also catches a name copied with more than its terminator, which the text comparison alone
    // would miss.
    EXPECT_TRUE(Buffer.UntouchedFrom(Expected.size() + 1));
  }
}

class StatusText : public testing::TestWithParam<StatusCase> {};

TEST_P(StatusText, AsciiForm) { CheckStatus<CHAR8>(GetParam()); }
TEST_P(StatusText, UcsForm) { CheckStatus<CHAR16>(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, StatusText, testing::ValuesIn(kStatusCases));

// The tables are indexed by the code itself, so the loops start at 1 and include the count: error
// 29 is at Errors[29].
TEST(StatusText, TableHasEveryNameAtItsCode) {
  for (UINT64 Code = 1; Code <= kErrorNameCount; ++Code) {
    // ASSERT rather than EXPECT, since the next line would read through a null name.
    ASSERT_NE(StatusNameTable.Errors[Code], nullptr) << Code;
    EXPECT_EQ(std::strncmp(StatusNameTable.Errors[Code], "EFI_", 4), 0) << Code;
  }
  // The longer prefix also tells warnings from errors, so an error name placed in this table
  // fails.
  for (UINT64 Code = 1; Code <= kWarningNameCount; ++Code)
    EXPECT_EQ(std::strncmp(StatusNameTable.Warnings[Code], "EFI_WARN_", 9), 0) << Code;
  // The prefix checks cannot see a shifted list. These names near the end would move if an earlier
  // one were dropped or doubled.
  EXPECT_STREQ(StatusNameTable.Errors[28], "EFI_NOT_AVAILABLE_YET");
  EXPECT_STREQ(StatusNameTable.Errors[kErrorNameCount], "EFI_UNLOAD_IMAGE");
}

TEST(StatusText, WidthAndFillDoNotApply) {
  SentinelBuffer<CHAR8> Buffer;
  // The 20 and the zero fill are read but pad nothing: 11 characters of name, the bar and two
  // digits make 14.
  EXPECT_EQ(FormatAscii(Buffer.get(), "%020r|%x", UINT64(0), UINT64(0xab)), 14u);
  EXPECT_EQ(Buffer.Text(), "EFI_SUCCESS|ab");
}

// ---------------------------------------------------------------------------
// GUID texts
// ---------------------------------------------------------------------------

constexpr EFI_GUID kGuid = GuidFromText("92D11080-496F-4D95-BE7E-037488382B0A");

// 32 digits and 4 dashes give 36 characters; the terminator is at index 36, so sentinels must
// remain from 37.
TEST(GuidText, LowerAndUpperCaseFieldsOfTheGuidAsStored) {
  SentinelBuffer<CHAR8> Lower;
  EXPECT_EQ(FormatAscii(Lower.get(), "%g", &kGuid), 36u);
  EXPECT_EQ(Lower.Text(), "92d11080-496f-4d95-be7e-037488382b0a");
  EXPECT_TRUE(Lower.UntouchedFrom(37));

  SentinelBuffer<CHAR16> Upper;
  EXPECT_EQ(FormatUcs(Upper.get(), u"%G", &kGuid), 36u);
  EXPECT_EQ(Upper.Text(), u"92D11080-496F-4D95-BE7E-037488382B0A");
  EXPECT_TRUE(Upper.UntouchedFrom(37));
}

TEST(GuidText, UpperCaseTouchesOnlyTheGuidField) {
  SentinelBuffer<CHAR8> Narrow;
  // The surrounding "ab", "cd" and "ef" would change if the whole output were raised to upper
  // case. The count is 2 + 36 + 2 + 2.
  EXPECT_EQ(FormatAscii(Narrow.get(), "ab%Gcd%x", &kGuid, UINT64(0xef)), 42u);
  EXPECT_EQ(Narrow.Text(), "ab92D11080-496F-4D95-BE7E-037488382B0Acdef");
  EXPECT_TRUE(Narrow.UntouchedFrom(43));

  SentinelBuffer<CHAR16> Wide;
  EXPECT_EQ(FormatUcs(Wide.get(), u"ab%Gcd%x", &kGuid, UINT64(0xef)), 42u);
  EXPECT_EQ(Wide.Text(), u"ab92D11080-496F-4D95-BE7E-037488382B0Acdef");
  EXPECT_TRUE(Wide.UntouchedFrom(43));
}

TEST(GuidText, UpperCaseStopsAtTheEndOfTheField) {
  // Lower-case letters after the field, as a reused buffer may hold.
  std::vector<CHAR8> Buffer(64, 'q');
  EXPECT_EQ(FormatAscii(Buffer.data(), "%G", &kGuid), 36u);
  EXPECT_EQ(std::string(Buffer.data()), "92D11080-496F-4D95-BE7E-037488382B0A");
  // The text and its terminator take 37 of the 64 places, leaving 27 that must still hold "q".
  EXPECT_EQ(std::string(Buffer.data() + 37, 27), std::string(27, 'q'));

  std::vector<CHAR16> Wide(64, u'q');
  // The limit cuts the field to nine characters, so the case change must follow the cut length and
  // not run on for the usual 36.
  EXPECT_EQ(FormatUcsN(Wide.data(), 10, u"%G", &kGuid), 9u);
  EXPECT_EQ(std::u16string(Wide.data()), u"92D11080-");
  EXPECT_EQ(std::u16string(Wide.data() + 10, 54), std::u16string(54, u'q'));
}

TEST(GuidText, GuidAtAnOddAddress) {
  // The array is aligned to 8, which makes Bytes + 1 certain to be odd; 17 bytes hold the offset
  // and the 16-byte GUID.
  alignas(8) UINT8 Bytes[17] = {};
  // Copied bytewise because an EFI_GUID object may not be stored directly at a misaligned address.
  std::memcpy(Bytes + 1, &kStatusCodeStringDataGuid, sizeof(EFI_GUID));
  SentinelBuffer<CHAR8> Buffer;
  EXPECT_EQ(FormatAscii(Buffer.get(), "{%g}", Bytes + 1), 38u);
  EXPECT_EQ(Buffer.Text(), "{92d11080-496f-4d95-be7e-037488382b0a}");
}

TEST(GuidText, SmallFieldsKeepTheirLeadingZeros) {
  // Every field starts with a zero digit, so a field printed without its fixed width would shorten
  // the text.
  constexpr EFI_GUID Small = GuidFromText("00000001-0002-0003-0405-060708090A0B");
  SentinelBuffer<CHAR16> Buffer;
  EXPECT_EQ(FormatUcs(Buffer.get(), u"%g", &Small), 36u);
  EXPECT_EQ(Buffer.Text(), u"00000001-0002-0003-0405-060708090a0b");
}

}  // namespace
