// Writing and copying string tokens.
#include <gtest/gtest.h>

#include "services/core_hii.h"
#include "forms/string_tokens.h"
#include "test_firmware.h"
#include "test_packs.h"

namespace core_hii_test {
namespace {

// Checks the token helpers by their effect on a small string database and by the NewString calls
// they make. SetUp registers one form pack with an English and a French group, and the tests write
// through the resulting handle and read back with Eng and Fra. The writes use a language of three
// spaces, which sets the text in both languages with a single call. Tokens not yet written keep
// their default text, "t" and a letter, such as "tf" for token 5, which is how the failure tests
// see that nothing changed. The ASCII conversions at the end need no firmware.
class StringTokenTest : public FirmwareTest {
 protected:
  void SetUp() override {
    // Has to come first: PrintToToken takes no HII protocol argument, and other tests pass on the
    // result of Hii().
    ASSERT_EQ(LocateCoreHii(), EFI_SUCCESS);
    auto eng = Language(u"eng", u"English", 8);
    auto fra = Language(u"fra", u"Francais", 8);
    // Token 3 differs between the languages, so a copy shows which one it was read from; token 4
    // is empty in both.
    eng.strings[3] = u"source text";
    fra.strings[3] = u"texte source";
    eng.strings[4] = u"";
    fra.strings[4] = u"";
    handle_ = fw.RegisterPacks({FormPack(kSetupVariableGuid, 1), StringGroup({eng, fra})});
  }
  std::optional<std::u16string> Eng(STRING_REF token) const { return fw.hii.String(handle_, token, u"eng"); }
  std::optional<std::u16string> Fra(STRING_REF token) const { return fw.hii.String(handle_, token, u"fra"); }

  EFI_HII_HANDLE handle_ = 0;
};

TEST_F(StringTokenTest, PrintToTokenWritesEveryLanguage) {
  const uint64_t allocations = fw.pool.Stats().attempts;
  PrintToToken(handle_, 5, u"%s-%d-%02x", u"cpu", UINT64(42), UINT64(7));
  EXPECT_EQ(Eng(5), u"cpu-42-07");
  EXPECT_EQ(Fra(5), u"cpu-42-07");
  ASSERT_EQ(fw.new_strings.size(), 1u);
  EXPECT_EQ(fw.new_strings[0].language, u"   ");
  EXPECT_EQ(fw.new_strings[0].token, 5);
  EXPECT_EQ(fw.new_strings[0].text_block_size, 0u);  // the text is no pool block
  EXPECT_EQ(fw.pool.Stats().attempts, allocations);
}

TEST_F(StringTokenTest, PrintToTokenCutsAnOverlongTextAtItsBuffer) {
  const std::u16string long_text(1500, u'x');
  PrintToToken(handle_, 6, u"%s", long_text.c_str());
  EXPECT_EQ(Eng(6), std::u16string(1023, u'x'));
}

// A text write allocates nothing, so it is made however short of memory the
// pool is.
TEST_F(StringTokenTest, TextWritesNeedNoMemory) {
  fw.pool.FailAllocationsFrom(fw.pool.Stats().attempts + 1);
  PrintToToken(handle_, 5, u"text");
  SetEqualsText(handle_, Hii(), 2, u"value");
  EXPECT_EQ(Eng(5), u"text");
  EXPECT_EQ(Eng(2), u"= value");
}

TEST_F(StringTokenTest, SetEqualsTextPrefixesTheValue) {
  struct Case {
    size_t length;
    bool written;
  };
  for (const Case c : {Case{0, true}, Case{1, true}, Case{253, true}, Case{254, false}, Case{400, false}}) {
    SCOPED_TRACE(c.length);
    fw.new_strings.clear();
    const std::u16string value(c.length, u'v');
    SetEqualsText(handle_, Hii(), 2, value.c_str());
    if (c.written) {
      EXPECT_EQ(Eng(2), u"= " + value);
      EXPECT_EQ(Fra(2), u"= " + value);
      ASSERT_EQ(fw.new_strings.size(), 1u);
      EXPECT_EQ(fw.new_strings[0].language, u"   ");
      EXPECT_EQ(fw.new_strings[0].text_block_size, 0u);  // built on the stack
    } else {
      EXPECT_TRUE(fw.new_strings.empty());
    }
  }
  EXPECT_EQ(Eng(2)->size(), 255u);  // the 253-character value is the last one written
}

TEST_F(StringTokenTest, CopyTokenCopiesTheRawTextOfTheCurrentLanguage) {
  CopyToken(3, 6, handle_, Hii());
  EXPECT_EQ(Eng(6), u"source text");
  EXPECT_EQ(Fra(6), u"source text");  // written to every language
  ASSERT_EQ(fw.new_strings.size(), 1u);
  // sizeof counts the terminator: 12 characters, 24 bytes.
  EXPECT_EQ(fw.new_strings[0].text_block_size, sizeof(u"source text"));
}

TEST_F(StringTokenTest, CopyTokenOfAnEmptyStringWritesAnEmptyString) {
  CopyToken(4, 6, handle_, Hii());
  EXPECT_EQ(Eng(6), u"");
  EXPECT_EQ(Fra(6), u"");
}

TEST_F(StringTokenTest, CopyTokenWithoutSourceOrMemoryWritesNothing) {
  CopyToken(200, 6, handle_, Hii());  // no such token: no size
  // Set only after the first copy, so that the failure is meant for the second one, whose source
  // token does exist.
  fw.FailNextAllocation();
  CopyToken(3, 6, handle_, Hii());
  EXPECT_TRUE(fw.new_strings.empty());
  EXPECT_EQ(Eng(6), u"tg");
}

TEST_F(StringTokenTest, CopyTokenWritesNothingWhenTheReadFailsAfterTheSizeQuery) {
  // Stands in for a database that answers the size query, made with a null buffer, but then fails
  // the actual read. The unfilled buffer must not be written to the target token.
  fw.get_string = [](EFI_HII_HANDLE, STRING_REF, UINTN* length, CHAR16* buffer) {
    if (buffer == nullptr) {
      *length = 24;
      return EFI_BUFFER_TOO_SMALL;
    }
    return EFI_DEVICE_ERROR;
  };
  CopyToken(3, 6, handle_, Hii());
  EXPECT_TRUE(fw.new_strings.empty());
}

TEST(AsciiToUcsTest, ZeroExtendsEveryByteAndTerminates) {
  struct Case {
    std::string source;
    std::u16string expected;
  };
  // The byte E9 must become 00E9; widening it as a signed char would give FFE9. The two long
  // sources sit at and beyond the limit of 255 characters.
  const Case cases[] = {
      {"", u""},
      {"Board", u"Board"},
      {"caf\xE9", u"caf\u00E9"},
      {std::string(255, 'a'), std::u16string(255, u'a')},
      {std::string(300, 'b'), std::u16string(255, u'b')},  // cut at 255 characters
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source.size());
    // Larger than the 256 characters a full copy needs and filled with a marker, so a write past
    // the terminator shows up.
    std::vector<CHAR16> target(300, u'#');
    EXPECT_EQ(AsciiToUcs(c.source.c_str(), target.data()), target.data());
    EXPECT_EQ(std::u16string(target.data()), c.expected);
    // Nothing written past the terminator.
    for (size_t i = c.expected.size() + 1; i < target.size(); ++i) ASSERT_EQ(target[i], u'#') << i;
  }
}

// A count cuts the copy short; no count copies more than 255 characters,
// the most any target is sized for.
TEST(AsciiToUcsTest, TheCountCutsTheCopyAndIsCappedAt255) {
  const std::string source(300, 'c');
  // 255 and 256 lie on either side of the cap, and the largest UINTN would expose an overflow if
  // the count were increased before being compared.
  for (auto [count, expected] : {std::pair<UINTN, size_t>{3, 3}, {255, 255}, {256, 255}, {~UINTN(0), 255}}) {
    SCOPED_TRACE(count);
    std::vector<CHAR16> target(300, u'#');
    EXPECT_EQ(AsciiToUcsN(source.c_str(), count, target.data()), target.data());
    EXPECT_EQ(std::u16string(target.data()), std::u16string(expected, u'c'));
    // The terminator sits at index expected, so the next character must still be the marker: for a
    // count of 3, that is index 4.
    EXPECT_EQ(target[expected + 1], u'#');
  }
}

}  // namespace
}  // namespace core_hii_test
