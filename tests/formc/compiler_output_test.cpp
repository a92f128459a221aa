// What the compiler writes for small sources: op-codes laid out by the
// shared table, conditions in source order, keys and flags carried to every
// option, default bytes, automatic token numbers and the order of the packs.
#include <gtest/gtest.h>

#include "services/hii.h"
#include "payload_reader.h"
#include "source_fixture.h"

namespace {

using namespace formc_test;
using payload::Op;

// Compiles small sources through the fixture and reads the emitted payload back with
// payload_reader.h, so the assertions rest on bytes as well as on the Compilation object. Each
// test builds a Sources value, passes it to Compile and picks a form pack with FormOps, or walks
// the other packs itself. Op-codes are then addressed by position, which means something only
// while the expected sequence holds. The tests share no state except the kQuestions text.
class CompilerOutput : public SourceDir {
 protected:
  formc::Compilation Compile(const Sources& S) { return formc::Compile(Write(S)); }

  // Index counts form packs only, so 1 is the second form set even though variable packs lie
  // between them. Each Op holds a copy of its bytes, so the result outlives the local packs; an
  // Index past the last form pack throws.
  static std::vector<Op> FormOps(const formc::Compilation& C, size_t Index) {
    std::vector<payload::Pack> Forms;
    for (payload::Pack& P : payload::Packs(C.Payload))
      if (P.Type == EFI_HII_IFR) Forms.push_back(std::move(P));
    return payload::Ops(Forms.at(Index));
  }
  static std::vector<uint8_t> Numbers(const std::vector<Op>& Ops) {
    std::vector<uint8_t> N;
    for (const Op& O : Ops) N.push_back(O.Number);
    return N;
  }
};

// Positions matter: adding or moving a statement shifts the Ops indexes used below. DATA.A is byte
// 0, DATA.B byte 1 and DATA.W bytes 2 and 3 of the record.
const char kQuestions[] =
    "    suppressif ideqvallist DATA.A == 1 2 3 AND NOT ideqval DATA.B == 4;\n"
    "      oneof varid = DATA.A, prompt = STRING_TOKEN(STR_A), help = STRING_TOKEN(STR_HELP),\n"
    "            flags = INTERACTIVE, key = 0x21,\n"
    "        option text = STRING_TOKEN(STR_A), value = 7, flags = 0;\n"
    "        option text = STRING_TOKEN(STR_A), value = 9, flags = DEFAULT | RESET_REQUIRED;\n"
    "      endoneof;\n"
    "    endif;\n"
    "    grayoutif ideqid DATA.A == DATA.B;\n"
    "      checkbox varid = DATA.B, prompt = STRING_TOKEN(STR_A), help = STRING_TOKEN(STR_HELP), flags = DEFAULT,"
    " endcheckbox;\n"
    "      numeric varid = DATA.W, prompt = STRING_TOKEN(STR_A), help = STRING_TOKEN(STR_HELP), minimum = 0,\n"
    "              maximum = 0xFFFF, step = 2, default = 0x1234, endnumeric;\n"
    "    endif;\n"
    "    string varid = DATA.Name, prompt = STRING_TOKEN(STR_A), help = STRING_TOKEN(STR_HELP), flags = INTERACTIVE,\n"
    "           key = 0x22, maxsize = 8, endstring;\n"
    "    label 0x1234;\n"
    "    hidden value = 5, key = 6;\n";

TEST_F(CompilerOutput, OpCodesInSourceOrderWithConditionsWrittenLeftToRight) {
  const formc::Compilation C = Compile(Sources{kQuestions});
  const std::vector<Op> Ops = FormOps(C, 0);
  // Conditions stay infix: AND stands between its two operands and NOT before the one it negates,
  // with nothing reordered into postfix.
  const std::vector<uint8_t> Expected = {
      ifr::FORM_SET, ifr::FORM,
      ifr::SUPPRESS_IF, ifr::EQ_ID_LIST, ifr::AND, ifr::NOT, ifr::EQ_ID_VAL,
      ifr::ONE_OF, ifr::ONE_OF_OPTION, ifr::ONE_OF_OPTION, ifr::END_ONE_OF, ifr::END_IF,
      ifr::GRAYOUT_IF, ifr::EQ_ID_ID, ifr::CHECKBOX, ifr::NUMERIC, ifr::END_IF,
      ifr::STRING, ifr::LABEL, ifr::HIDDEN, ifr::END_FORM, ifr::END_FORM_SET};
  // Fatal on purpose, because every index below depends on this exact sequence.
  ASSERT_EQ(Numbers(Ops), Expected);

  // An op-code with n list values takes 9 + 2 * (n - 1) bytes, here 9 + 4 = 13, with the values
  // two bytes apart from offset 7.
  const Op& List = Ops[3];
  EXPECT_EQ(List.Data.size(), 13u) << "the fixed 9 bytes hold the first value, two more follow";
  EXPECT_EQ(List.Field("list_length"), 3u);
  EXPECT_EQ(payload::U16(List.Data, 7), 1);
  EXPECT_EQ(payload::U16(List.Data, 9), 2);
  EXPECT_EQ(payload::U16(List.Data, 11), 3);
  EXPECT_EQ(Ops[6].Field("question_id"), 1u);
  EXPECT_EQ(Ops[6].Field("value"), 4u);

  // The choice's flags and key go to every option.
  EXPECT_EQ(Ops[7].Field("question_id"), 0u);
  EXPECT_EQ(Ops[7].Field("width"), 1u);
  // The first option says flags = 0 in the source, so INTERACTIVE can only have come from the
  // enclosing oneof.
  EXPECT_EQ(Ops[8].Field("flags"), ifr::FLAG_INTERACTIVE);
  EXPECT_EQ(Ops[8].Field("key"), 0x21u);
  // The option's own DEFAULT and RESET_REQUIRED are ORed with the choice's INTERACTIVE rather than
  // replaced by it.
  EXPECT_EQ(Ops[9].Field("flags"), ifr::FLAG_INTERACTIVE | ifr::FLAG_DEFAULT | ifr::FLAG_RESET_REQUIRED);
  EXPECT_EQ(Ops[9].Field("key"), 0x21u);
  EXPECT_EQ(Ops[9].Field("value"), 9u);

  EXPECT_EQ(Ops[13].Field("question_id_1"), 0u);
  EXPECT_EQ(Ops[13].Field("question_id_2"), 1u);
  EXPECT_EQ(Ops[15].Field("width"), 2u);
  EXPECT_EQ(Ops[15].Field("maximum"), 0xFFFFu);
  EXPECT_EQ(Ops[15].Field("step"), 2u);
  // Eight characters of two bytes each give a width of 16, while max_size stays in characters.
  EXPECT_EQ(Ops[17].Field("width"), 16u);
  EXPECT_EQ(Ops[17].Field("max_size"), 8u);
  EXPECT_EQ(Ops[17].Field("key"), 0x22u);
  EXPECT_EQ(Ops[18].Field("label_id"), 0x1234u);
  EXPECT_EQ(Ops[19].Field("value"), 5u);
  EXPECT_EQ(Ops[19].Field("key"), 6u);

  ASSERT_EQ(C.FormSets.size(), 1u);
  // The three keys are 0x21, 0x22 and 6; 0x21 counts once although both options carry it.
  EXPECT_EQ(C.FormSets[0].Keys.size(), 3u);
  EXPECT_EQ(C.FormSets[0].InteractiveKeys.size(), 2u) << "the hidden key is not a question's";
}

TEST_F(CompilerOutput, DefaultsComeFromTheQuestionsAndDefaultStatements) {
  // The insert position is looked up in an empty form set and applied to the filled one, which
  // works because the text ahead of the first form is the same in both.
  const formc::Compilation C = Compile(Sources{
      "", "", "", "", "",
      FormSet(kQuestions).insert(FormSet("").find("  form formid"), "  default DATA.Pad[5] = 0xAB;\n")});
  const std::vector<uint8_t> Image = C.FormSets[0].DefaultImage();
  ASSERT_EQ(Image.size(), 1956u);
  EXPECT_EQ(Image[0], 9) << "the option marked DEFAULT";
  EXPECT_EQ(Image[1], 1) << "the checkbox with DEFAULT";
  // 0x1234 is stored low byte first.
  EXPECT_EQ(Image[2], 0x34);
  EXPECT_EQ(Image[3], 0x12);
  EXPECT_EQ(Image[25], 0xAB) << "Pad starts at 20";
  // Counting the non-zero bytes (9, 1, 0x34, 0x12, 0xAB) shows that the hidden value, the string
  // and the numeric's limits add no defaults of their own.
  size_t NonZero = 0;
  for (uint8_t B : Image) NonZero += B != 0;
  EXPECT_EQ(NonZero, 5u);

  // The variable pack carries exactly this image after the name u"Setup".
  for (const payload::Pack& P : payload::Packs(C.Payload)) {
    if (P.Type != EFI_HII_VARIABLE) continue;
    // The name takes 10 bytes, five characters without a terminator, so the image starts at 28 +
    // 10 = 38.
    EXPECT_EQ(P.Length, 28u + 10u + 1956u);
    EXPECT_EQ(std::vector<uint8_t>(P.Data.begin() + 38, P.Data.end()), Image);
  }
}

TEST_F(CompilerOutput, UnnumberedTokensTakeTheLowestFreeNumbersFromTwo) {
  // STR_A is pinned to 3, so automatic numbering has to work around a number already taken.
  const formc::Compilation C = Compile(Sources{"", "", "#token STR_A 3\n"});
  EXPECT_EQ(C.Strings.Find("STR_TITLE"), 10);
  EXPECT_EQ(C.Strings.Find("STR_HELP"), 2);
  EXPECT_EQ(C.Strings.Find("STR_A"), 3);
  // The count is the highest token plus one, 10 + 1, and so includes the unused numbers.
  EXPECT_EQ(C.Strings.PointerCount(), 11u);

  std::vector<payload::StringPack> Packs;
  for (const payload::Pack& P : payload::Packs(C.Payload))
    if (P.Type == EFI_HII_STRING && P.Length) Packs.push_back(payload::Strings(P));
  ASSERT_EQ(Packs.size(), 2u);
  EXPECT_EQ(Packs[0].Count, 11u);
  EXPECT_EQ(Packs[1].Count, 11u);
  EXPECT_EQ(Packs[0].Texts[2], u"Help");
  EXPECT_EQ(Packs[1].Texts[2], u"Aide");
  EXPECT_EQ(Packs[1].Texts[10], u"Titre");
  EXPECT_EQ(Packs[1].PrintableName, u"Fran\u00e7ais");
  // Numbers 4 to 9 belong to no string, yet they keep a slot with an empty text so that a token
  // can index the table directly.
  for (uint32_t T = 4; T < 10; ++T) EXPECT_EQ(Packs[0].Texts[T], u"") << T;
}

TEST_F(CompilerOutput, FormSetsAreWrittenInClassOrderWhateverTheFileOrder) {
  const formc::Compilation C = Compile(Sources{"", FormSet("", 2), "", "", "", FormSet("", 4)});
  ASSERT_EQ(C.FormSets.size(), 2u);
  EXPECT_EQ(FormOps(C, 0).front().Field("class"), 2u);
  EXPECT_EQ(FormOps(C, 1).front().Field("class"), 4u);
  // The pack count follows the 16-byte GUID; here it is 7.
  EXPECT_EQ(payload::U32(C.Payload, 16), 2u * 2 + 2 + 1) << "two pairs, two languages, the closing pack";
}

TEST_F(CompilerOutput, MacrosExpandWhereTheyAreUsed) {
  const formc::Compilation C = Compile(Sources{
      "#define LOG_LABEL 0x5000\n"
      "#define CLEAR_FLAGS INTERACTIVE | \\\n  RESET_REQUIRED\n"
      "#define PARENTHESISED (7)\n"
      "    label LOG_LABEL;\n"
      "    text help = STRING_TOKEN(STR_HELP), text = STRING_TOKEN(STR_A), text = STRING_TOKEN(STR_A),\n"
      "         flags = CLEAR_FLAGS, key = 9;\n"});
  // FORM_SET and FORM take positions 0 and 1, so the label is at 2 and the text at 3.
  const std::vector<Op> Ops = FormOps(C, 0);
  EXPECT_EQ(Ops[2].Field("label_id"), 0x5000u);
  EXPECT_EQ(Ops[3].Field("flags"), ifr::FLAG_INTERACTIVE | ifr::FLAG_RESET_REQUIRED);
}

}  // namespace
