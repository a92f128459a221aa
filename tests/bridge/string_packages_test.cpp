// The string packages of a translated form set: one per language with its
// RFC 4646 tag, token n as string id n, texts as the Framework browser
// shows them, missing texts from the first language that has them, and the
// bridge's own strings after the tokens.
#include <gtest/gtest.h>

#include "bridge_support.h"
#include "firmware/shared/bridge/answers.h"
#include "sim/hii/pack_builder.h"

using namespace bridge_test;
using sim::MakeOpCode;

namespace {

constexpr EFI_GUID kSetup = GuidFromText("EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9");

class Strings : public ::testing::Test {
 protected:
  void SetUp() override {
    hii_core::Init(&db, HostMemory());
    std::vector<uint8_t> ops = sim::MakeFormSetOpCode(kSetup, 1, 0, 0, 1, 2, 16);
    sim::Append(ops, MakeOpCode(ifr::FORM, {{"form_id", 1}, {"form_title", 3}}));
    sim::Append(ops, MakeOpCode(ifr::TEXT, {{"help", 2}, {"text", 4}, {"text_two", 5}, {"flags", ifr::FLAG_INTERACTIVE},
                                            {"key", 9}}));
    sim::Append(ops, MakeOpCode(ifr::TEXT, {{"help", 2}, {"text", 4}, {"text_two", 6}, {"flags", ifr::FLAG_INTERACTIVE},
                                            {"key", 9}}));
    sim::Append(ops, MakeOpCode(ifr::END_FORM));
    sim::Append(ops, MakeOpCode(ifr::END_FORM_SET));
    form = sim::BuildIfrPack(ops);
    std::vector<sim::StringPackContents> packs = {
        {u"eng", u"English",
         {u"English", u"Main", u"Help", u"Title", u"Battery", u"= 2", u" ", std::nullopt, u"Only English",
          u"a\u0009b\uFFF1c"}},
        // Token 8 missing, token 9 absent altogether (a shorter pack), token 7 only here.
        {u"fra", u"Fran\u00e7ais", {u"Fran\u00e7ais", u"Principal", u"Aide", u"Titre", u"Batterie", u"= 2", u" ", u"Seul"}},
    };
    strings = sim::BuildStringGroup(packs);
    const hii_core::PackSource sources[] = {{form.data(), form.size()}, {strings.data(), strings.size()}};
    EFI_HII_HANDLE h = 0;
    ASSERT_EQ(hii_core::NewPack(&db, &kSetup, sources, 2, &h), EFI_SUCCESS);
    reg = hii_core::Find(&db, h);
    tr = Translate(*reg);
    ASSERT_EQ(tr->status, EFI_SUCCESS);
    ASSERT_TRUE(tr->read.problems.empty()) << tr->read.problems[0];
  }
  void TearDown() override { hii_core::Destroy(&db); }

  hii_core::Database db;
  std::vector<uint8_t> form, strings;
  const hii_core::Registration* reg = nullptr;
  std::unique_ptr<Translated> tr;
};

TEST_F(Strings, OnePackagePerLanguageWithItsTag) {
  ASSERT_EQ(tr->read.strings.size(), 2u);
  EXPECT_EQ(tr->read.strings[0].language, "en-US");
  EXPECT_EQ(tr->read.strings[1].language, "fr-FR");
  for (const auto& s : tr->read.strings) EXPECT_TRUE(s.problems.empty()) << s.problems[0];
  const auto& en = tr->Strings("en-US")->texts;
  const auto& fr = tr->Strings("fr-FR")->texts;
  EXPECT_EQ(en.at(tr->Strings("en-US")->language_name), u"English");
  EXPECT_EQ(fr.at(tr->Strings("fr-FR")->language_name), u"Fran\u00e7ais");
  EXPECT_EQ(en.at(1), u"Main");
  EXPECT_EQ(fr.at(1), u"Principal");
  // Token 0 has no string id; ids between the tokens and the bridge's
  // strings hold nothing.
  EXPECT_FALSE(en.count(0));
  EXPECT_FALSE(en.count(0x20));
}

TEST_F(Strings, MissingTextsComeFromTheFirstLanguageThatHasThem) {
  const auto& en = tr->Strings("en-US")->texts;
  const auto& fr = tr->Strings("fr-FR")->texts;
  EXPECT_EQ(fr.at(8), u"Only English");
  EXPECT_EQ(en.at(7), u"Seul");  // English lacks token 7: from the next language that has it
  EXPECT_EQ(fr.at(9), en.at(9));
}

TEST_F(Strings, GlyphControlsDroppedAndControlsBlank) {
  EXPECT_EQ(tr->Strings("en-US")->texts.at(9), u"a bc");
}

TEST_F(Strings, BridgeStringsFollowTheTokens) {
  const UINT16 base = tr->t.StringBase;
  EXPECT_EQ(base, 0x100);
  const auto& en = tr->Strings("en-US")->texts;
  const auto& fr = tr->Strings("fr-FR")->texts;
  EXPECT_EQ(en.at(base + bridge::kStringStandardDefaults), u"Standard");
  EXPECT_EQ(fr.at(base + bridge::kStringManufacturingDefaults), u"Fabrication");
  const size_t changed = bridge::AnswerIndex(u'S');
  EXPECT_EQ(en.at(base + bridge::kStringFirstAnswer + changed), u"Password changed.");
  EXPECT_EQ(fr.at(base + bridge::kStringFirstAnswer + changed), u"Mot de passe modifi\u00e9.");
  const size_t other = bridge::AnswerIndex(u'Q');
  EXPECT_EQ(other, bridge::kAnswerCount - 1);
  // The composed prompts of the two actions: the text, a blank, the value;
  // a blank value leaves the text alone.
  ASSERT_EQ(tr->t.Composed.Count, 2u);
  EXPECT_EQ(en.at(tr->t.Composed[0].Id), u"Battery = 2");
  EXPECT_EQ(fr.at(tr->t.Composed[0].Id), u"Batterie = 2");
  EXPECT_EQ(en.at(tr->t.Composed[1].Id), u"Battery");
  EXPECT_EQ(tr->t.StringEnd, tr->t.Composed[1].Id + 1);
  EXPECT_EQ(en.rbegin()->first, tr->t.StringEnd - 1);
}

TEST_F(Strings, StringsOnlyListForUpdates) {
  hii_core::Array<UINT8> list{};
  ASSERT_EQ(bridge::BuildPackageList(tr->memory, *reg, tr->t, kTestFormSetGuid, bridge::Parts::StringsOnly, &list),
            EFI_SUCCESS);
  const auto read = uefi_reader::ReadPackageList(std::vector<uint8_t>(list.Items, list.Items + list.Count));
  list.Release(tr->memory);
  EXPECT_TRUE(read.problems.empty());
  EXPECT_FALSE(read.form_set);
  EXPECT_EQ(read.strings.size(), 2u);
}

TEST(LanguageTags, KnownCodesAndOthers) {
  EXPECT_STREQ(bridge::TagOf(u"eng").Text, "en-US");
  EXPECT_STREQ(bridge::TagOf(u"fra").Text, "fr-FR");
  EXPECT_STREQ(bridge::TagOf(u"deu").Text, "de-DE");
  EXPECT_STREQ(bridge::TagOf(u"xyz").Text, "xyz");
}

// Many texts written after registration (as the pages write them) cost
// one package build, not one per text: the package holds each once.
TEST_F(Strings, WrittenTextsAreWhatThePackageHolds) {
  for (STRING_REF t = 1; t < 6; ++t) {
    STRING_REF token = t;
    ASSERT_EQ(hii_core::NewString(&db, u"   ", reg->Handle, &token, u"written"), EFI_SUCCESS);
  }
  STRING_REF fresh = 0;
  ASSERT_EQ(hii_core::NewString(&db, u"eng", reg->Handle, &fresh, u"new token"), EFI_SUCCESS);
  const auto again = Translate(*reg);
  ASSERT_EQ(again->status, EFI_SUCCESS);
  const auto& en = again->Strings("en-US")->texts;
  const auto& fr = again->Strings("fr-FR")->texts;
  EXPECT_EQ(en.at(3), u"written");
  EXPECT_EQ(fr.at(3), u"written");
  EXPECT_EQ(en.at(fresh), u"new token");
  EXPECT_EQ(fr.at(fresh), u"new token");
}

}  // namespace

namespace {

// What a published text is set to after a NewString: the very text the
// package holds for that id, in each language, for tokens and the bridge's
// own strings alike; nothing for an id the package skips.
TEST(PublishedText, IsTheTextThePackageHolds) {
  bridge_test::NotebookBoot& nb = bridge_test::Notebook();
  for (EFI_HII_HANDLE handle : nb.FormSetHandles()) {
    const auto& reg = nb.Registration(handle);
    const auto tr = bridge_test::Translate(reg);
    ASSERT_EQ(tr->status, EFI_SUCCESS);
    hii_core::Array<UINT8> text{};
    for (const hii_core::Language& lang : reg.Languages) {
      const auto* package = tr->Strings(bridge::TagOf(lang.Code).Text);
      ASSERT_NE(package, nullptr);
      size_t compared = 0;
      for (size_t id = 1; id < tr->t.StringEnd; ++id) {
        const auto held = package->texts.find(uint16_t(id));
        const bool got = bridge::PublishedText(tr->memory, reg, tr->t, lang, id, &text);
        ASSERT_EQ(got, held != package->texts.end()) << "id " << id;
        if (!got) continue;
        ASSERT_EQ(text.Count % 2, 0u);
        const auto* units = reinterpret_cast<const char16_t*>(text.Items);
        EXPECT_EQ(std::u16string(units, text.Count / 2 - 1), held->second) << "id " << id;
        EXPECT_EQ(units[text.Count / 2 - 1], 0);
        ++compared;
      }
      EXPECT_GT(compared, 0u);
    }
    text.Release(tr->memory);
  }
}

}  // namespace
