// The language variables derived from the main form set's languages.
#include <gtest/gtest.h>

#include <cstring>

#include "setup/languages.h"
#include "services/guids.h"
#include "services/core_hii.h"
#include "test_firmware.h"
#include "test_packs.h"

namespace core_hii_test {
namespace {

class LanguagesTest : public FirmwareTest {
 protected:
  void SetUp() override { ASSERT_EQ(LocateCoreHii(), EFI_SUCCESS); }

  std::optional<Bytes> LangCodes() { return fw.variables.Data(u"LangCodes", kGlobalVariableGuid); }
  std::optional<Bytes> LastLangCodes() { return fw.variables.Data(u"LastLangCodes", kSetupVariableGuid); }
  std::optional<Bytes> Lang() { return fw.variables.Data(u"Lang", kGlobalVariableGuid); }
  // The bytes have no terminating zero, because the variables are expected to hold the bare codes.
  static Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s)); }

  // A language call's answer: a text in pool memory, or a failure.
  std::function<EFI_STATUS(CHAR16**)> Answer(std::optional<std::u16string> text) {
    // The text is captured by value, since the returned function is called long after Answer has
    // returned. On failure the out pointer is left as the caller set it.
    return [this, text](CHAR16** out) {
      if (!text) return EFI_NOT_FOUND;
      *out = fw.PoolText(*text);
      return EFI_SUCCESS;
    };
  }
  // Replaces both language calls of the firmware, so the handle given to PublishLanguageCodes has
  // no effect on the answers. Both functions hold their own copies and can be called repeatedly.
  void Languages(std::optional<std::u16string> primary, std::optional<std::u16string> secondary) {
    auto p = Answer(primary);
    auto s = Answer(secondary);
    fw.primary_languages = [p](EFI_HII_HANDLE, CHAR16** out) { return p(out); };
    fw.secondary_languages = [s](EFI_HII_HANDLE, const CHAR16*, CHAR16** out) { return s(out); };
  }
};

// What the two language calls answer, nullopt being a failure, and the list that must be published
// from it.
struct LanguageCase {
  const char* title;
  std::optional<std::u16string> primary;
  std::optional<std::u16string> secondary;
  const char* codes;
};

void PrintTo(const LanguageCase& c, std::ostream* os) { *os << c.title; }

class LanguageListTest : public LanguagesTest, public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(LanguageListTest, PublishesTheConcatenatedCodes) {
  const LanguageCase& c = GetParam();
  Languages(c.primary, c.secondary);
  PublishLanguageCodes(1);

  const Bytes codes = Text(c.codes);
  EXPECT_EQ(LangCodes(), codes);
  EXPECT_EQ(LastLangCodes(), codes);
  // Lang takes the first code of the list. The iterator arithmetic needs at least three bytes, so
  // a shorter list cannot be a case here and has its own test below.
  EXPECT_EQ(Lang(), Bytes(codes.begin(), codes.begin() + 3));
  // The three variables differ in their attribute bits, where 1 is non-volatile, 2 boot service
  // access and 4 runtime access. LangCodes with 6 is volatile, LastLangCodes with 3 is kept but
  // hidden at runtime, and Lang with 7 has all three.
  EXPECT_EQ(fw.variables.Find(u"LangCodes", kGlobalVariableGuid)->attributes, 6u);
  EXPECT_EQ(fw.variables.Find(u"LastLangCodes", kSetupVariableGuid)->attributes, 3u);
  EXPECT_EQ(fw.variables.Find(u"Lang", kGlobalVariableGuid)->attributes, 7u);
}

// English is the fallback for an empty result, not an addition: a failing primary call with "spa"
// as secondary gives "spa" alone. Characters are narrowed to their low byte, so U+0165 becomes
// 0x65, the letter e.
INSTANTIATE_TEST_SUITE_P(
    Cases, LanguageListTest,
    ::testing::Values(LanguageCase{"PrimaryAndSecondary", u"engfra", u"spa", "engfraspa"},
                      LanguageCase{"BothFail", std::nullopt, std::nullopt, "eng"},
                      LanguageCase{"PrimaryFailsSecondarySucceeds", std::nullopt, u"spa", "spa"},
                      LanguageCase{"PrimaryOnly", u"fraeng", std::nullopt, "fraeng"},
                      LanguageCase{"BothEmpty", u"", u"", "eng"},
                      LanguageCase{"HighBytesDropped", u"\u0165ng", std::nullopt, "eng"}),
    [](const auto& info) { return std::string(info.param.title); });

// An empty primary text and a failed primary call both add nothing to the list, yet the secondary
// call must be able to tell them apart: it gets a pointer in the first case and null in the
// second.
TEST_F(LanguagesTest, SecondaryIsAskedWithThePrimaryTextOrNull) {
  Languages(u"engfra", u"");
  PublishLanguageCodes(1);
  ASSERT_EQ(fw.secondary_primary_args.size(), 1u);
  EXPECT_NE(fw.secondary_primary_args[0], nullptr);

  fw.secondary_primary_args.clear();
  Languages(std::nullopt, u"");
  PublishLanguageCodes(1);
  ASSERT_EQ(fw.secondary_primary_args.size(), 1u);
  EXPECT_EQ(fw.secondary_primary_args[0], nullptr);
}

TEST_F(LanguagesTest, ExistingLangIsLeftAlone) {
  // The sizes lie below, at and above the three bytes that would be written, so mere existence of
  // Lang decides and not its length.
  for (size_t size : {size_t(1), size_t(3), size_t(8)}) {
    SCOPED_TRACE(size);
    // A fresh firmware for each size, so that no variable from the previous round can satisfy the
    // checks. The calls below must reach this one and not the fixture's.
    TestFirmware local;
    local.variables.Put({u"Lang", kGlobalVariableGuid, 7, Bytes(size, 'x')});
    local.primary_languages = [&](EFI_HII_HANDLE, CHAR16** out) {
      *out = local.PoolText(u"fra");
      return EFI_SUCCESS;
    };
    PublishLanguageCodes(1);
    EXPECT_EQ(local.variables.Data(u"Lang", kGlobalVariableGuid), Bytes(size, 'x'));
    EXPECT_EQ(local.variables.Data(u"LangCodes", kGlobalVariableGuid), Text("fra"));
    // The language text came from pool memory and the list is allocated too; both must have been
    // freed by now.
    EXPECT_EQ(local.OutstandingBlocks(), 0u);
  }
}

TEST_F(LanguagesTest, ListAllocationFailureFallsBackToEnglish) {
  Languages(u"fra", std::nullopt);
  auto secondary = fw.secondary_languages;
  // The failure is armed from inside the secondary call because that is the last point the test
  // controls before the list is allocated. Armed earlier, it would hit the primary text instead.
  fw.secondary_languages = [&, secondary](EFI_HII_HANDLE h, const CHAR16* p, CHAR16** out) {
    const EFI_STATUS status = secondary(h, p, out);
    fw.FailNextAllocation();  // the list, allocated next
    return status;
  };
  PublishLanguageCodes(1);
  EXPECT_EQ(LangCodes(), Text("eng"));
  EXPECT_EQ(LastLangCodes(), Text("eng"));
  EXPECT_EQ(Lang(), Text("eng"));
}

TEST_F(LanguagesTest, ASuccessWithoutATextCountsAsNoLanguages) {
  // Status alone is not enough to use the answer: here the call succeeds but the pointer is null,
  // and it must not be read.
  fw.primary_languages = [](EFI_HII_HANDLE, CHAR16** out) {
    *out = nullptr;
    return EFI_SUCCESS;
  };
  fw.secondary_languages = [](EFI_HII_HANDLE, const CHAR16*, CHAR16** out) {
    *out = nullptr;
    return EFI_SUCCESS;
  };
  PublishLanguageCodes(1);
  EXPECT_EQ(LangCodes(), Text("eng"));
  EXPECT_EQ(Lang(), Text("eng"));
}

// The list is published at its real length of one byte, while Lang is filled up with zeros to
// three.
TEST_F(LanguagesTest, ShortListStillGivesLangThreeBytes) {
  Languages(u"e", std::nullopt);
  PublishLanguageCodes(1);
  EXPECT_EQ(LangCodes(), Text("e"));
  EXPECT_EQ(Lang(), (Bytes{'e', 0, 0}));
}

TEST_F(LanguagesTest, TheDatabaseLanguagesOfAFormSet) {
  // No language functions are replaced here, so the answers come from the string packs that were
  // just registered.
  const EFI_HII_HANDLE handle = fw.RegisterPacks(
      {FormPack(kSetupVariableGuid, 1), StringGroup({Language(u"eng", u"English"), Language(u"fra", u"Francais")})});
  PublishLanguageCodes(handle);
  EXPECT_EQ(LangCodes(), Text("engfra"));

  // Handle 0 (the main form set was not registered): both calls fail.
  PublishLanguageCodes(0);
  // The second run must overwrite the "engfra" of the first, so old codes do not survive a
  // failure.
  EXPECT_EQ(LangCodes(), Text("eng"));
  EXPECT_EQ(LastLangCodes(), Text("eng"));
}

}  // namespace
}  // namespace core_hii_test
