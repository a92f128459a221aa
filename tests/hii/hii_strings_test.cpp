// Strings and languages of the simulated HII database, through the EFIAPI
// protocol the driver calls.
#include <gtest/gtest.h>

#include "hii_test_support.h"

using namespace hii_test;

namespace {

class HiiStrings : public ::testing::Test {
 protected:
  EFI_HII_HANDLE Register(const std::vector<sim::StringPackContents>& languages, bool with_form = true) {
    std::vector<uint8_t> strings = sim::BuildStringGroup(languages);
    std::vector<uint8_t> form = sim::BuildIfrPack(SmallFormSetOps());
    std::vector<const void*> packs;
    if (with_form) packs.push_back(form.data());
    packs.push_back(strings.data());
    PackageList list(&kListGuid, packs);
    EFI_HII_HANDLE handle = 0;
    EXPECT_EQ(hii->NewPack(hii, list.get(), &handle), EFI_SUCCESS);
    // The database keeps its own copies.
    std::fill(strings.begin(), strings.end(), 0xCC);
    std::fill(form.begin(), form.end(), 0xCC);
    return handle;
  }

  // GetString through the protocol into a fresh buffer of `bytes` bytes.
  EFI_STATUS Get(EFI_HII_HANDLE h, STRING_REF token, std::u16string* out, const CHAR16* language = nullptr,
                 bool raw = true) {
    // Length 0 and a null buffer ask for the size. Any status but EFI_BUFFER_TOO_SMALL, such as
    // EFI_NOT_FOUND, is the final answer, and `out` is written only on success.
    UINTN length = 0;
    EFI_STATUS s = hii->GetString(hii, h, token, raw, language, &length, nullptr);
    if (s != EFI_BUFFER_TOO_SMALL) return s;
    // The length is in bytes, terminator included: "Text" gives 10 and so 5 characters.
    std::vector<CHAR16> buffer(length / 2);
    s = hii->GetString(hii, h, token, raw, language, &length, buffer.data());
    if (s == EFI_SUCCESS) *out = buffer.data();
    return s;
  }

  std::u16string Primary(EFI_HII_HANDLE h) {
    CHAR16* text = nullptr;
    EXPECT_EQ(hii->GetPrimaryLanguages(hii, h, &text), EFI_SUCCESS);
    std::u16string out = Text(text);
    // The text belongs to the caller, so without this the tests that expect no outstanding blocks
    // would fail.
    pool.Free(text);
    return out;
  }

  CountingPool pool;
  sim::HiiDatabase db{pool.Hooks()};
  EFI_HII_PROTOCOL* hii = db.Protocol();
};

TEST_F(HiiStrings, GroupBecomesLanguagesWithTokensByEntry) {
  const EFI_HII_HANDLE h = Register(EngFra());
  EXPECT_EQ(h, 1);
  const auto langs = db.Languages(h);
  ASSERT_EQ(langs.size(), 2u);
  EXPECT_EQ(langs[0].code, u"eng");
  EXPECT_EQ(langs[0].printable_name, u"English");
  EXPECT_EQ(langs[1].code, u"fra");
  // The language code and the texts share one numbering from 0, so eight entries make tokens 0 to
  // 7 and "Text" is token 6.
  EXPECT_EQ(db.TokenCount(h), 8u);
  std::u16string s;
  ASSERT_EQ(Get(h, 6, &s), EFI_SUCCESS);
  EXPECT_EQ(s, u"Text");
  ASSERT_EQ(Get(h, 6, &s, u"fra"), EFI_SUCCESS);
  EXPECT_EQ(s, u"Texte");
  // The codes are joined without a separator, which works because each is three letters long.
  EXPECT_EQ(Primary(h), u"engfra");
  EXPECT_EQ(pool.Outstanding(), 0u);
}

// The same string group given to two package lists: each handle has the
// texts, and writing one handle's token leaves the other's alone.
TEST_F(HiiStrings, HandlesOfOneGroupKeepTheirOwnTexts) {
  const EFI_HII_HANDLE a = Register(EngFra());
  const EFI_HII_HANDLE b = Register(EngFra());
  STRING_REF t = 6;
  ASSERT_EQ(hii->NewString(hii, u"   ", a, &t, u"changed"), EFI_SUCCESS);
  EXPECT_EQ(db.String(a, 6), u"changed");
  EXPECT_EQ(db.String(b, 6), u"Text");
  EXPECT_EQ(db.String(b, 6, u"fra"), u"Texte");
}

// A pack's offsets may point anywhere in it: into the middle of another
// text, or at an odd byte, where the text is read from that byte on in
// whole characters up to the first 0 character.
TEST_F(HiiStrings, TextsMayShareBytesAndLieAtOddOffsets) {
  std::vector<uint8_t> pack = sim::BuildStringPack({u"eng", u"English", {u"eng", u"one", u"x", u"y"}});
  const size_t table = sizeof(EFI_HII_STRING_PACK);
  const uint32_t one = uint32_t(sim::ReadLe(pack.data() + table + 4, 4));
  sim::WriteLe(pack.data() + table + 8, 4, one + 2);  // token 2: "ne", the tail of "one"
  sim::WriteLe(pack.data() + table + 12, 4, one + 1);  // token 3: the bytes 00 6E 00 65 00 00
  std::vector<uint8_t> group = pack;
  sim::Append(group, sim::BuildStringGroup({}));
  PackageList list(&kListGuid, {group.data()});
  EFI_HII_HANDLE h = 0;
  ASSERT_EQ(hii->NewPack(hii, list.get(), &h), EFI_SUCCESS);
  std::fill(group.begin(), group.end(), 0xCC);
  EXPECT_EQ(db.String(h, 1), u"one");
  EXPECT_EQ(db.String(h, 2), u"ne");
  EXPECT_EQ(db.String(h, 3), u"\u6E00\u6500");
  STRING_REF t = 2;
  ASSERT_EQ(hii->NewString(hii, u"   ", h, &t, u"two"), EFI_SUCCESS);
  EXPECT_EQ(db.String(h, 1), u"one") << "a written token leaves the text it shared alone";
  EXPECT_EQ(db.Strings(h), (std::vector<std::optional<std::u16string>>{u"eng", u"one", u"two", u"\u6E00\u6500"}));
}

TEST_F(HiiStrings, HandlesAreNumberedFromOneAndKeepTheirOwnTokens) {
  const EFI_HII_HANDLE a = Register(EngFra());
  const EFI_HII_HANDLE b = Register({{u"eng", u"English", {u"x", u"other"}}});
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  STRING_REF t = 1;
  ASSERT_EQ(hii->NewString(hii, u"   ", b, &t, u"changed"), EFI_SUCCESS);
  // Token 1 exists in both handles; the write through b must not reach a.
  EXPECT_EQ(db.String(a, 1), u"Title");
  EXPECT_EQ(db.String(b, 1), u"changed");
}

TEST_F(HiiStrings, BlankLanguageWritesEveryLanguageANamedOneOnlyThatOne) {
  const EFI_HII_HANDLE h = Register(EngFra());
  // A token other than 0 names the string to overwrite, and the call leaves the number as it was.
  STRING_REF t = 6;
  ASSERT_EQ(hii->NewString(hii, u"   ", h, &t, u"= both"), EFI_SUCCESS);
  EXPECT_EQ(t, 6);
  EXPECT_EQ(db.String(h, 6, u"eng"), u"= both");
  EXPECT_EQ(db.String(h, 6, u"fra"), u"= both");

  ASSERT_EQ(hii->NewString(hii, u"fra", h, &t, u"seulement"), EFI_SUCCESS);
  EXPECT_EQ(db.String(h, 6, u"eng"), u"= both");
  EXPECT_EQ(db.String(h, 6, u"fra"), u"seulement");

  EXPECT_EQ(hii->NewString(hii, u"deu", h, &t, u"x"), EFI_NOT_FOUND);
  // A refused language must not fall back to writing another one.
  EXPECT_EQ(db.String(h, 6, u"eng"), u"= both");
}

TEST_F(HiiStrings, TokenZeroCreatesTokensPastTheHighest) {
  const EFI_HII_HANDLE h = Register(EngFra());
  STRING_REF first = 0, second = 0;
  ASSERT_EQ(hii->NewString(hii, u"   ", h, &first, u"new one"), EFI_SUCCESS);
  ASSERT_EQ(hii->NewString(hii, u"   ", h, &second, u"new two"), EFI_SUCCESS);
  EXPECT_EQ(first, 8);
  EXPECT_EQ(second, 9);
  EXPECT_EQ(db.String(h, 8, u"fra"), u"new one");

  // A token created in one language only has no text in the other.
  STRING_REF only = 0;
  // The number is used up for the whole handle although only English gets a text, so the French
  // read finds the token without a string.
  ASSERT_EQ(hii->NewString(hii, u"eng", h, &only, u"english only"), EFI_SUCCESS);
  EXPECT_EQ(only, 10);
  std::u16string s;
  EXPECT_EQ(Get(h, only, &s, u"fra"), EFI_NOT_FOUND);
  EXPECT_EQ(Get(h, only, &s, u"eng"), EFI_SUCCESS);
}

TEST_F(HiiStrings, WritingAnUnknownTokenNumberCreatesIt) {
  const EFI_HII_HANDLE h = Register(EngFra());
  // The highest token so far is 7. Writing 1238 raises the count to 1239, and the numbers skipped
  // in between, such as 1000, have no text.
  STRING_REF t = 1238;
  ASSERT_EQ(hii->NewString(hii, u"   ", h, &t, u"far"), EFI_SUCCESS);
  EXPECT_EQ(db.TokenCount(h), 1239u);
  EXPECT_EQ(db.String(h, 1000), std::nullopt);
  STRING_REF next = 0;
  ASSERT_EQ(hii->NewString(hii, u"   ", h, &next, u"after"), EFI_SUCCESS);
  // New tokens continue after the highest number; the gap from 8 to 1237 is not filled.
  EXPECT_EQ(next, 1239);
}

TEST_F(HiiStrings, NewStringRefusals) {
  const EFI_HII_HANDLE h = Register(EngFra());
  // A handle with a form but no languages: it is valid, so the refusal below is EFI_NOT_FOUND and
  // not EFI_INVALID_PARAMETER.
  const EFI_HII_HANDLE no_strings = [&] {
    std::vector<uint8_t> form = sim::BuildIfrPack(SmallFormSetOps());
    PackageList list(nullptr, {form.data()});
    EFI_HII_HANDLE out = 0;
    EXPECT_EQ(hii->NewPack(hii, list.get(), &out), EFI_SUCCESS);
    return out;
  }();
  STRING_REF t = 0;
  EXPECT_EQ(hii->NewString(hii, u"   ", 0, &t, u"x"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(hii->NewString(hii, u"   ", 99, &t, u"x"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(hii->NewString(hii, nullptr, h, &t, u"x"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(hii->NewString(hii, u"   ", h, nullptr, u"x"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(hii->NewString(hii, u"   ", h, &t, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(hii->NewString(hii, u"   ", no_strings, &t, u"x"), EFI_NOT_FOUND);
  // The same variable went through the refused calls, so 0 here means none of them handed out a
  // token.
  EXPECT_EQ(t, 0);
}

// GetString's length handling: sizes in bytes, the terminator included.
TEST_F(HiiStrings, GetStringReportsTheSizeItNeeds) {
  const EFI_HII_HANDLE h = Register(EngFra());  // token 6 is "Text": 10 bytes with terminator
  struct Case {
    const char* what;
    UINTN length;
    bool with_buffer;
    EFI_STATUS status;
    UINTN length_after;
  };
  // A null buffer counts as a size query even with room for 64 bytes. Eight bytes would hold the
  // four letters but not the terminator, and are refused rather than cut short. On success the
  // length becomes the size used, so 64 turns into 10.
  const Case cases[] = {
      {"size query", 0, false, EFI_BUFFER_TOO_SMALL, 10},
      {"null buffer with room", 64, false, EFI_BUFFER_TOO_SMALL, 10},
      {"one byte short", 9, true, EFI_BUFFER_TOO_SMALL, 10},
      {"terminator missing", 8, true, EFI_BUFFER_TOO_SMALL, 10},
      {"exact", 10, true, EFI_SUCCESS, 10},
      {"larger", 64, true, EFI_SUCCESS, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Filled with a marker so that a partial write by a refused call shows in the first character.
    std::vector<CHAR16> buffer(40, u'#');
    UINTN length = c.length;
    EXPECT_EQ(hii->GetString(hii, h, 6, 1, nullptr, &length, c.with_buffer ? buffer.data() : nullptr),
              c.status);
    EXPECT_EQ(length, c.length_after);
    if (c.status == EFI_SUCCESS)
      EXPECT_EQ(std::u16string(buffer.data()), u"Text");
    else
      EXPECT_EQ(buffer[0], u'#') << "a refused read writes nothing";
  }
  UINTN length = 0;
  EXPECT_EQ(hii->GetString(hii, h, 6, 1, nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(hii->GetString(hii, 77, 6, 1, nullptr, &length, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(HiiStrings, EmptyStringNeedsOnlyItsTerminator) {
  const EFI_HII_HANDLE h = Register({{u"eng", u"E", {u"", u""}}});
  UINTN length = 0;
  EXPECT_EQ(hii->GetString(hii, h, 1, 1, nullptr, &length, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 2u);
}

TEST_F(HiiStrings, UnknownAndMissingTokensAreNotFound) {
  std::vector<std::optional<std::u16string>> strings = {u"eng", std::nullopt, u"two"};
  const EFI_HII_HANDLE h = Register({{u"eng", u"E", strings}});
  std::u16string s;
  EXPECT_EQ(Get(h, 1, &s), EFI_NOT_FOUND) << "an entry with offset 0 holds no string";
  // Three entries make tokens 0 to 2, so 3 is the first number past the end, while token 1 above
  // is in range but empty. Both give the same status.
  EXPECT_EQ(Get(h, 3, &s), EFI_NOT_FOUND);
  EXPECT_EQ(Get(h, 0xFFFF, &s), EFI_NOT_FOUND);
  EXPECT_EQ(Get(h, 2, &s, u"fra"), EFI_NOT_FOUND) << "a language the handle lacks";
  EXPECT_EQ(Get(h, 2, &s), EFI_SUCCESS);
}

TEST_F(HiiStrings, RawKeepsGlyphControlsNotRawDropsThem) {
  // Six characters, three of them glyph controls: 14 bytes raw with the terminator, 8 when the
  // controls are dropped.
  const std::u16string stored = u"\xFFF1W\xFFF0n\xFFF2x";
  const EFI_HII_HANDLE h = Register({{u"eng", u"E", {u"eng", stored}}});
  std::u16string s;
  UINTN length = 0;
  ASSERT_EQ(hii->GetString(hii, h, 1, 0, nullptr, &length, nullptr), EFI_BUFFER_TOO_SMALL);
  // The size query has to count the filtered text, (3 + 1) * 2 = 8, and not the stored one.
  EXPECT_EQ(length, 8u);
  ASSERT_EQ(Get(h, 1, &s, nullptr, /*raw=*/false), EFI_SUCCESS);
  EXPECT_EQ(s, u"Wnx");
  ASSERT_EQ(Get(h, 1, &s, nullptr, /*raw=*/true), EFI_SUCCESS);
  EXPECT_EQ(s, stored);
}

// The language is chosen in steps: one named in the call wins, then the database's current
// language if the handle has it, then the handle's first. Three blanks in a read count as no
// language, whereas in NewString they mean all of them.
TEST_F(HiiStrings, NoLanguageMeansTheCurrentLanguage) {
  const EFI_HII_HANDLE both = Register(EngFra());
  const EFI_HII_HANDLE eng_only = Register({{u"eng", u"E", {u"eng", u"only english"}}});
  std::u16string s;
  ASSERT_EQ(Get(both, 1, &s), EFI_SUCCESS);
  EXPECT_EQ(s, u"Title") << "the first language of the handle by default";
  ASSERT_EQ(Get(both, 1, &s, u"   "), EFI_SUCCESS);
  EXPECT_EQ(s, u"Title");

  // This is set for the whole database after both handles exist, so it must be looked up at each
  // read and not fixed at registration.
  db.SetCurrentLanguage(u"fra");
  ASSERT_EQ(Get(both, 1, &s), EFI_SUCCESS);
  EXPECT_EQ(s, u"Titre");
  ASSERT_EQ(Get(eng_only, 1, &s), EFI_SUCCESS);
  EXPECT_EQ(s, u"only english") << "a handle without the current language uses its first";
  ASSERT_EQ(Get(both, 1, &s, u"eng"), EFI_SUCCESS);
  EXPECT_EQ(s, u"Title");
  EXPECT_EQ(db.CurrentLanguage(both), u"fra");
  EXPECT_EQ(db.CurrentLanguage(eng_only), u"eng");
}

TEST_F(HiiStrings, SecondaryLanguagesAreThoseNotInThePrimaryText) {
  const EFI_HII_HANDLE h = Register({{u"eng", u"E", {u"eng"}}, {u"fra", u"F", {u"fra"}}, {u"spa", u"S", {u"spa"}}});
  struct Case {
    const CHAR16* primary;
    std::u16string expected;
  };
  // The primary text is read as three-letter codes: "engspa" takes out eng and spa and leaves fra.
  // Null takes out nothing, and a code the handle lacks is ignored.
  const Case cases[] = {{u"eng", u"fraspa"}, {u"engspa", u"fra"}, {u"engfraspa", u""}, {nullptr, u"engfraspa"},
                        {u"deu", u"engfraspa"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(Text(c.primary).size()));
    CHAR16* text = nullptr;
    ASSERT_EQ(hii->GetSecondaryLanguages(hii, h, c.primary, &text), EFI_SUCCESS);
    // When no language is left the result is an empty text, not a null pointer, which Text would
    // turn into "<null>". It still has to be freed.
    EXPECT_EQ(Text(text), c.expected);
    pool.Free(text);
  }
  EXPECT_EQ(pool.Outstanding(), 0u);
}

TEST_F(HiiStrings, LanguagesOfAHandleWithoutStrings) {
  std::vector<uint8_t> form = sim::BuildIfrPack(SmallFormSetOps());
  PackageList list(nullptr, {form.data()});
  EFI_HII_HANDLE h = 0;
  ASSERT_EQ(hii->NewPack(hii, list.get(), &h), EFI_SUCCESS);
  CHAR16* text = nullptr;
  EXPECT_EQ(hii->GetPrimaryLanguages(hii, h, &text), EFI_NOT_FOUND);
  EXPECT_EQ(hii->GetSecondaryLanguages(hii, h, nullptr, &text), EFI_NOT_FOUND);
  EXPECT_EQ(hii->GetPrimaryLanguages(hii, 0, &text), EFI_INVALID_PARAMETER);
  EXPECT_EQ(text, nullptr);
  // Counts allocations ever made, so it also rules out a block that was taken and given back
  // before the refusal.
  EXPECT_EQ(pool.allocations, 0);
}

TEST_F(HiiStrings, LanguageTextsComeFromTheBootPool) {
  const EFI_HII_HANDLE h = Register(EngFra());
  CHAR16* text = nullptr;
  ASSERT_EQ(hii->GetPrimaryLanguages(hii, h, &text), EFI_SUCCESS);
  EXPECT_EQ(pool.Outstanding(), 1u);
  pool.Free(text);
  EXPECT_EQ(pool.Outstanding(), 0u);
}

TEST_F(HiiStrings, PointersToEveryPackOfAGroupReadTheGroupOnce) {
  const auto languages = EngFra();
  std::vector<uint8_t> group = sim::BuildStringGroup(languages);
  const size_t eng_length = sim::BuildStringPack(languages[0]).size();
  std::vector<uint8_t> form = sim::BuildIfrPack(SmallFormSetOps());
  // The third pointer leads into the middle of the group, to its second pack. Reading on from each
  // pointer separately would meet French twice, and a repeated language is refused.
  PackageList list(nullptr, {form.data(), group.data(), group.data() + eng_length});
  EFI_HII_HANDLE h = 0;
  ASSERT_EQ(hii->NewPack(hii, list.get(), &h), EFI_SUCCESS);
  EXPECT_EQ(db.Languages(h).size(), 2u);
}

TEST_F(HiiStrings, StringsOnlyRegistrationHasNoFormSet) {
  const EFI_HII_HANDLE h = Register(EngFra(), /*with_form=*/false);
  const auto info = db.HandleInfo(h);
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->has_form_set);
  EXPECT_EQ(info->language_count, 2u);
  // A handle without a form set gives an empty list of op-codes, though the handle itself is
  // valid.
  EXPECT_TRUE(db.OpCodes(h).empty());
}

// The two layouts of a pack's texts that occur: one text per token in token
// order (tokens 0 and 1 the language's code and name, an unused token its
// own empty text), and unused tokens all pointing at one shared empty text
// placed first. The offsets decide, so both read the same.
std::vector<uint8_t> PackOfTexts(const std::vector<std::u16string>& texts, bool share_empty) {
  // Header and pointer table come first, so with seven texts the first one starts at 22 + 4 * 7 =
  // 50. In token order "eng" lies at 50 and "English" at 58; with a shared empty text at 50 they
  // move to 52 and 60.
  std::vector<uint8_t> pack(sizeof(EFI_HII_STRING_PACK) + 4 * texts.size(), 0);
  auto put32 = [&](size_t at, size_t v) { for (int i = 0; i < 4; ++i) pack[at + i] = uint8_t(v >> (8 * i)); };
  // Returns the offset where the text begins, taken before the vector grows. Offsets stay right
  // when the vector moves its storage; pointers into it would not.
  auto append = [&](const std::u16string& t) {
    const size_t at = pack.size();
    for (char16_t c : t) pack.insert(pack.end(), {uint8_t(c), uint8_t(c >> 8)});
    pack.insert(pack.end(), {0, 0});
    return at;
  };
  const size_t shared = share_empty ? append(u"") : 0;
  for (size_t token = 0; token < texts.size(); ++token) {
    // Tokens 0 and 1 are never treated as unused, because the header takes its code and name
    // offsets from them.
    const bool unused = token > 1 && texts[token].empty();
    put32(sizeof(EFI_HII_STRING_PACK) + 4 * token, share_empty && unused ? shared : append(texts[token]));
  }
  // Written after the texts, when the size is final.
  put32(0, pack.size());
  pack[4] = EFI_HII_STRING;
  // Copies table entries 0 and 1, at bytes 22 and 26, into the header, so `texts` needs at least
  // two entries.
  put32(offsetof(EFI_HII_STRING_PACK, LanguageNameString), sim::ReadLe(&pack[22], 4));
  put32(offsetof(EFI_HII_STRING_PACK, PrintableLanguageName), sim::ReadLe(&pack[26], 4));
  put32(offsetof(EFI_HII_STRING_PACK, NumStringPointers), texts.size());
  return pack;
}

TEST_F(HiiStrings, TextsInTokenOrderAndASharedEmptyTextReadTheSame) {
  const std::vector<std::u16string> texts = {u"eng", u"English", u"", u"Three", u"", u"", u"Six"};
  for (bool share_empty : {false, true}) {
    SCOPED_TRACE(share_empty ? "shared empty text" : "token order");
    std::vector<uint8_t> group = PackOfTexts(texts, share_empty);
    // The closing pack is a bare header of zeros, its length included, with just the type set at
    // byte 4.
    group.resize(group.size() + sizeof(EFI_HII_STRING_PACK), 0);  // the closing pack
    group[group.size() - sizeof(EFI_HII_STRING_PACK) + 4] = EFI_HII_STRING;
    std::vector<uint8_t> form = sim::BuildIfrPack(SmallFormSetOps());
    PackageList list(&kListGuid, {form.data(), group.data()});
    EFI_HII_HANDLE h = 0;
    ASSERT_EQ(hii->NewPack(hii, list.get(), &h), EFI_SUCCESS);
    ASSERT_EQ(db.Languages(h).size(), 1u);
    EXPECT_EQ(db.Languages(h)[0].code, u"eng");
    EXPECT_EQ(db.Languages(h)[0].printable_name, u"English");
    for (STRING_REF token = 0; token < texts.size(); ++token) {
      // An unused token has a real offset to an empty text, so it reads as success, unlike an
      // entry with offset 0. The marker shows that the empty result was written and not left over.
      std::u16string text = u"(none)";
      EXPECT_EQ(Get(h, token, &text), EFI_SUCCESS) << "token " << token;
      EXPECT_EQ(text, texts[token]) << "token " << token;
    }
  }
}

}  // namespace
