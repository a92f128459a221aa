// Every string token, label, form id and question key the setup driver
// uses by number, listed by form set, must exist in that compiled form set;
// keys the driver answers must be interactive; and the bytes the driver
// owns must govern the questions they are meant to show, hide or grey.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <set>

#include "services/hii.h"
#include "setup/setup_data.h"
#include "formsets_generated.h"
#include "payload_reader.h"

namespace {

using payload::Op;

// Holds hand-kept lists of the driver's numbers against the compiled payload: tokens against the
// string packs, labels, form ids and keys against the op-codes of the form set with the same
// class, and tested bytes against the conditions around a question. FormSets() and Strings() parse
// the payload on first use and keep the result, so the tests share read-only data and can run in
// any order. Table() and kGoverned are the lists to extend when the driver gains a number, since
// nothing here derives them from the driver. The last test compares the generated record layout
// with the SetupField offsets instead.
struct FormSetView {
  std::vector<Op> Ops;
};

// Maps each class value to its op-codes. The static keeps them for the whole run, which lets tests
// hold pointers to single op-codes. Two form packs with the same class would leave only the later
// one.
const std::map<uint16_t, FormSetView>& FormSets() {
  static const std::map<uint16_t, FormSetView> Sets = [] {
    std::map<uint16_t, FormSetView> R;
    const payload::Bytes Payload = payload::ReadFile(SETUP_FORMSETS_PAYLOAD);
    for (const payload::Pack& P : payload::Packs(Payload)) {
      if (P.Type != EFI_HII_IFR) continue;
      FormSetView V{payload::Ops(P)};
      // The class is read before V is emptied: std::move is only a cast, and the assignment runs
      // after the index has been evaluated. Field throws if the pack does not open with an op-code
      // that has a class.
      R[uint16_t(V.Ops.front().Field("class"))] = std::move(V);
    }
    return R;
  }();
  return Sets;
}

// Language is the position of the pack in the payload, 0 for English and 1 for French; any other
// index throws. The Length test keeps out the group's closing pack, which has no string header to
// parse.
const payload::StringPack& Strings(size_t Language) {
  static const std::vector<payload::StringPack> Packs = [] {
    std::vector<payload::StringPack> R;
    const payload::Bytes Payload = payload::ReadFile(SETUP_FORMSETS_PAYLOAD);
    for (const payload::Pack& P : payload::Packs(Payload))
      if (P.Type == EFI_HII_STRING && P.Length != 0) R.push_back(payload::Strings(P));
    return R;
  }();
  return Packs.at(Language);
}

// A token the sources define (its text may be empty, as an unused token's is).
bool Defined(uint16_t Token) {
  // binary_search needs kDefinedTokens in ascending order. The list is needed because the string
  // pack cannot tell an undefined token from an empty one: both read as an empty text. The second
  // test keeps the token inside the pointer table.
  return std::binary_search(std::begin(formsets::kDefinedTokens), std::end(formsets::kDefinedTokens), Token) &&
         Token < Strings(0).Count;
}

// One row per form set. An empty list means that nothing of that kind is looked up for the class.
struct Uses {
  uint16_t Class;
  std::vector<uint16_t> Tokens;
  std::vector<uint16_t> Labels;
  std::vector<uint16_t> FormIds;
  std::vector<uint16_t> Keys;  // keys the driver's callbacks answer
};

// Both ends are included, so Range(1239, 1246) gives eight tokens. The 32-bit counter lets the
// loop end even when Last is 0xFFFF, where a 16-bit one would wrap to 0.
std::vector<uint16_t> Range(uint16_t First, uint16_t Last) {
  std::vector<uint16_t> R;
  for (uint32_t T = First; T <= Last; ++T) R.push_back(uint16_t(T));
  return R;
}

// Keeps order and duplicates; a number listed twice is merely checked twice.
std::vector<uint16_t> Join(std::initializer_list<std::vector<uint16_t>> Lists) {
  std::vector<uint16_t> R;
  for (const auto& P : Lists) R.insert(R.end(), P.begin(), P.end());
  return R;
}

// Used by the rows of all six classes, so one change here affects every form set's check.
const std::vector<uint16_t> kMeTokens = {713, 704, 705, 706, 707, 708, 709, 710};
const std::vector<uint16_t> kProcessorSummary = {888, 892, 895, 897, 900, 903, 906, 909};

// Built on the first call, after the namespace-scope vectors it copies have been initialised.
// Class is the key into FormSets() and must equal the class of a FORM_SET op-code. Only class 1
// lists labels, form ids and keys; the other rows name tokens alone.
const std::vector<Uses>& Table() {
  static const std::vector<Uses> T = {
      {1,
       Join({{10, 11, 12, 13},                                  // firmware information
             {74, 76, 78, 80, 1108, 1110, 1111},                // revision, tag lines, dates
             kMeTokens, kProcessorSummary,
             {1453, 1455, 1458, 1459, 1460, 1461, 1462, 1112},  // processor detail, ratio entries
             {916, 923, 924, 925, 926, 1008, 1004, 1006, 1474, 1475, 82, 1002},  // memory
             {1131, 1132, 1447, 1450, 1445, 1446},              // processor feature links
             {733, 727, 739, 730, 736, 882, 885},               // revisions, board
             {1227, 1229, 1233, 1235, 1237, 1238}, Range(1239, 1246),  // drive summary, optical types
             {1175, 1177, 1179, 1181, 1183},                    // video
             {1190, 1187, 1192, 1194, 1196, 1198, 1200, 1202}, Range(1203, 1214),  // battery
             {1248, 1250, 1159, 1160},                          // platform texts, feature link
             {1015, 1016, 1017, 1018},                          // password status
             {1114, 1115, 1116, 1118, 1119, 1120},              // identity tags
             {1274, 1275, 1276, 1281, 1282, 1283, 1321, 1322, 1323},
             Range(1343, 1357), Range(1360, 1379),              // mode texts and their sources
             {1393, 201},                                       // empty-log line
             Range(1428, 1436),                                 // information list
             {1091, 1092, 1093, 1094, 1095, 1096, 204, 1080, 1081, 1082},  // capability choice
             {1303, 1253, 1263, 1261, 1265}}),                  // feature-set text
       {0x0000, 0x3000, 0x4000, 0x4001, 0x5000, 0x5100, 0x5200, 0x5300, 0x5400, 0x6000, 0x8000, 0x8001, 0x9000,
        0xC000, 0xC001, 0xE000},
       {86, 94, 107, 121, 122},
       Join({{1, 2, 3, 4, 5, 19, 20, 21},                       // battery
             {33, 34, 35, 36, 48, 49, 50, 64, 65, 66, 80, 81, 82, 96, 97, 98, 112, 113, 114},  // passwords
             {115, 128, 129, 130, 144, 145, 160, 208, 210, 211}})},
      {2, Join({{1535, 1487, 1488, 1489, 1491}, kMeTokens, kProcessorSummary}), {}, {}, {}},
      {4,
       Join({{916}, kMeTokens, {652, 654, 656, 658, 660, 662, 664}, Range(677, 683)}), {}, {}, {}},
      {8, kMeTokens, {}, {}, {}},
      {16, kMeTokens, {}, {}, {}},
      {32, kMeTokens, {}, {}, {}},
  };
  return T;
}

// 0 stands for "no key", both for op-codes without the field and for those whose key is 0. Has
// comes first because Field throws on a missing name.
uint16_t KeyOf(const Op& O) { return O.Has("key") ? uint16_t(O.Field("key")) : 0; }

TEST(DriverIds, EveryTokenTheDriverUsesIsDefinedWithATextInBothLanguages) {
  for (const Uses& U : Table()) {
    SCOPED_TRACE("class " + std::to_string(U.Class));
    for (uint16_t T : U.Tokens) {
      EXPECT_TRUE(Defined(T)) << "token " << T;
      // Token 201 is meant to be blank, so it must be defined but is excused from having a text.
      if (T != 201) {
        EXPECT_FALSE(Strings(0).Texts.at(T).empty()) << "token " << T << " (eng)";
        EXPECT_FALSE(Strings(1).Texts.at(T).empty()) << "token " << T << " (fra)";
      }
    }
  }
  // The language code and name keep tokens 0 and 1 to themselves.
  for (const Uses& U : Table())
    for (uint16_t T : U.Tokens) EXPECT_GT(T, 1);
}

// Indexes the op-codes of each form set once, then looks up the row's numbers in that index.
TEST(DriverIds, EveryLabelFormIdAndKeyExistsInItsFormSet) {
  for (const Uses& U : Table()) {
    SCOPED_TRACE("class " + std::to_string(U.Class));
    // Fatal, because the at() call below would throw for a class the payload lacks.
    ASSERT_TRUE(FormSets().count(U.Class));
    std::set<uint16_t> Labels, Forms;
    std::map<uint16_t, std::vector<const Op*>> Keyed;
    for (const Op& O : FormSets().at(U.Class).Ops) {
      // insert reports false for a number already present, so a label that occurs twice in one
      // form set fails here even if no row lists it.
      if (O.Number == ifr::LABEL) EXPECT_TRUE(Labels.insert(uint16_t(O.Field("label_id"))).second);
      if (O.Number == ifr::FORM) Forms.insert(uint16_t(O.Field("form_id")));
      // Several op-codes may share a key, as the options of one choice do, so all of them are
      // kept. The pointers stay valid because they refer to the static map.
      if (KeyOf(O)) Keyed[KeyOf(O)].push_back(&O);
    }
    for (uint16_t L : U.Labels) EXPECT_TRUE(Labels.count(L)) << "label 0x" << std::hex << L;
    for (uint16_t F : U.FormIds) EXPECT_TRUE(Forms.count(F)) << "form " << F;
    for (uint16_t K : U.Keys) {
      ASSERT_TRUE(Keyed.count(K)) << "key " << K;
      // Each op-code with the key must be interactive; a choice with one non-interactive option
      // fails.
      for (const Op* O : Keyed.at(K))
        EXPECT_TRUE(O->Field("flags") & ifr::FLAG_INTERACTIVE) << "key " << K << " is not interactive";
    }
  }
}

// Which answer a question keeps: the byte offset its op-code names.
bool IsQuestion(const Op& O) {
  // Condition terms such as EQ_ID_VAL have a question_id as well. Without this filter, a search
  // for a question's offset would also match the conditions that merely test that byte.
  return O.Number == ifr::ONE_OF || O.Number == ifr::CHECKBOX || O.Number == ifr::NUMERIC ||
         O.Number == ifr::STRING || O.Number == ifr::PASSWORD;
}

// A condition around an op-code: SUPPRESS_IF or GRAYOUT_IF and its terms.
struct Scope {
  uint8_t Kind;
  // Pointers into the vector given to Scopes, which must therefore outlive the result.
  std::vector<const Op*> Terms;
};

// Scopes ends a condition at the first op-code not listed here, so a new kind of term has to be
// added or the terms after it are lost.
bool IsTerm(uint8_t N) {
  return N == ifr::EQ_ID_VAL || N == ifr::EQ_ID_ID || N == ifr::EQ_ID_LIST || N == ifr::AND || N == ifr::OR ||
         N == ifr::NOT || N == ifr::TRUE_OP || N == ifr::FALSE_OP;
}

// The conditions in force at every op-code of a form set.
std::vector<std::vector<Scope>> Scopes(const std::vector<Op>& Ops) {
  // One entry per op-code, each a copy of the stack of open conditions at that point, outermost
  // first.
  std::vector<std::vector<Scope>> At(Ops.size());
  std::vector<Scope> Stack;
  for (size_t I = 0; I < Ops.size(); ++I) {
    const Op& O = Ops[I];
    if (O.Number == ifr::SUPPRESS_IF || O.Number == ifr::GRAYOUT_IF) {
      Scope S{O.Number, {}};
      // The terms directly follow the op-code that opens the condition. They are only looked at
      // ahead of time; the outer loop still visits them, and they get the new scope in their own
      // entries.
      for (size_t K = I + 1; K < Ops.size() && IsTerm(Ops[K].Number); ++K) S.Terms.push_back(&Ops[K]);
      Stack.push_back(S);
    } else if (O.Number == ifr::END_IF) {
      // Closes the innermost condition. The stack must not be empty here, so the op-codes have to
      // be balanced, which payload_test.cpp checks.
      Stack.pop_back();
    }
    // Taken after the push or pop: an opening op-code counts as inside its own condition, an
    // END_IF as outside the one it closes.
    At[I] = Stack;
  }
  return At;
}

// Selects the field that Governed::Id is compared with: key, label_id or question_id.
enum class Target { Key, Label, Question };

// A row reads: in form set Class, whatever Id names must lie inside a Condition that compares byte
// Offset with Value. Key 211 with GRAYOUT_IF, LogHasEntries1 and 0 requires a grey-out that tests
// that byte for 0.
struct Governed {
  const char* What;
  uint16_t Class;
  Target By;
  uint16_t Id;         // key, label or question offset
  uint8_t Condition;   // SUPPRESS_IF or GRAYOUT_IF
  UINTN Offset;        // the byte tested
  uint16_t Value;      // compared with (the first value of a list)
};

// The password slots take three bytes each from PasswordSlotState: + 0, + 1 and + 2 belong to the
// first, while + 12 and + 15 open the fifth and sixth. Value gives the polarity: most rows act
// while the byte is 0, those with 1 while it is set. Question 1933 has two rows because it must be
// under both a suppress and a grey-out.
const Governed kGoverned[] = {
    {"first battery lines hidden without it", 1, Target::Key, 3, ifr::SUPPRESS_IF, SetupField::BatteryPresent0, 0},
    {"first battery health", 1, Target::Key, 4, ifr::SUPPRESS_IF, SetupField::BatteryPresent0, 0},
    {"first battery charge", 1, Target::Key, 5, ifr::SUPPRESS_IF, SetupField::BatteryPresent0, 0},
    {"second battery state", 1, Target::Key, 19, ifr::SUPPRESS_IF, SetupField::BatteryPresent1, 0},
    {"second battery health", 1, Target::Key, 20, ifr::SUPPRESS_IF, SetupField::BatteryPresent1, 0},
    {"second battery charge", 1, Target::Key, 21, ifr::SUPPRESS_IF, SetupField::BatteryPresent1, 0},
    {"system log clear greyed when empty", 1, Target::Key, 211, ifr::GRAYOUT_IF, SetupField::LogHasEntries1, 0},
    {"power log clear", 1, Target::Key, 208, ifr::GRAYOUT_IF, SetupField::LogHasEntries4, 0},
    {"thermal log clear", 1, Target::Key, 210, ifr::GRAYOUT_IF, SetupField::LogHasEntries3, 0},
    {"supervisor slot hidden when not listed", 1, Target::Key, 34, ifr::SUPPRESS_IF, SetupField::PasswordSlotState, 0},
    {"supervisor slot greyed while missing", 1, Target::Key, 35, ifr::GRAYOUT_IF, SetupField::PasswordSlotState + 1, 1},
    {"current password only when one is set", 1, Target::Key, 33, ifr::SUPPRESS_IF, SetupField::PasswordSlotState + 2, 1},
    {"verify only when one is set", 1, Target::Key, 36, ifr::SUPPRESS_IF, SetupField::PasswordSlotState + 2, 1},
    {"slot B3 uses its own bytes", 1, Target::Key, 97, ifr::SUPPRESS_IF, SetupField::PasswordSlotState + 12, 0},
    {"slot B2 uses its own bytes", 1, Target::Key, 113, ifr::SUPPRESS_IF, SetupField::PasswordSlotState + 15, 0},
    {"power-on password needs a supervisor password", 1, Target::Key, 115, ifr::GRAYOUT_IF,
     SetupField::PasswordA1NotSetCopy, 1},
    {"extra-form link", 1, Target::Label, 0x9000, ifr::SUPPRESS_IF, SetupField::ExtraFormPresent, 0},
    {"feature-form link", 1, Target::Label, 0xE000, ifr::SUPPRESS_IF, SetupField::FeatureProbeSecond, 0},
    {"video feature question", 1, Target::Question, 1901, ifr::SUPPRESS_IF, SetupField::VideoFeatureFlag, 0},
    {"charge mode without batteries", 1, Target::Question, 1902, ifr::SUPPRESS_IF, SetupField::BatteryPresent0, 0},
    {"probed feature", 1, Target::Question, 1905, ifr::SUPPRESS_IF, SetupField::FeatureProbeResult, 0},
    {"dock option", 1, Target::Question, 1908, ifr::SUPPRESS_IF, SetupField::PlatformPairA, 0},
    {"bay option", 1, Target::Question, 1910, ifr::SUPPRESS_IF, SetupField::PlatformPairB, 0},
    {"thermal sensor list", 1, Target::Question, 1911, ifr::SUPPRESS_IF, SetupField::PlatformByte281, 0},
    {"expansion connector", 1, Target::Question, 1913, ifr::SUPPRESS_IF, SetupField::PlatformByte280, 0},
    {"keyboard backlight", 1, Target::Question, 1918, ifr::GRAYOUT_IF, SetupField::PlatformBit16A, 0},
    {"backlight timeout", 1, Target::Question, 1919, ifr::SUPPRESS_IF, SetupField::PlatformBit16B, 0},
    {"service mode", 1, Target::Question, 1927, ifr::SUPPRESS_IF, SetupField::Setting50718Present, 0},
    {"profile lock hidden without mode texts", 1, Target::Question, 1933, ifr::SUPPRESS_IF, SetupField::ModeTextShown, 0},
    {"profile lock greyed on the first choice", 1, Target::Question, 1933, ifr::GRAYOUT_IF,
     SetupField::ModeTextFirstChoice, 1},
};

// Looks for one comparison of the byte with the value. AND, OR and NOT play no part in the answer.
// For a list, value_list yields the first value, so a row must name that one.
bool Tests(const Scope& S, UINTN Offset, uint16_t Value) {
  for (const Op* T : S.Terms) {
    if (T->Number == ifr::EQ_ID_VAL && T->Field("question_id") == Offset && T->Field("value") == Value) return true;
    if (T->Number == ifr::EQ_ID_LIST && T->Field("question_id") == Offset && T->Field("value_list") == Value) return true;
  }
  return false;
}

TEST(DriverIds, DriverOwnedBytesGovernTheirQuestions) {
  for (const Governed& G : kGoverned) {
    SCOPED_TRACE(G.What);
    const std::vector<Op>& Ops = FormSets().at(G.Class).Ops;
    const auto In = Scopes(Ops);
    bool Found = false;
    for (size_t I = 0; I < Ops.size(); ++I) {
      const Op& O = Ops[I];
      // A key can match several op-codes, and each match is judged on its own.
      const bool Match = (G.By == Target::Key && KeyOf(O) == G.Id) ||
                         (G.By == Target::Label && O.Number == ifr::LABEL && O.Field("label_id") == G.Id) ||
                         (G.By == Target::Question && IsQuestion(O) && O.Field("question_id") == G.Id);
      if (!Match) continue;
      // Separates "not in the form set" from "there, but not governed"; otherwise a mistyped Id
      // would match nothing and pass.
      Found = true;
      bool Governs = false;
      // Any enclosing level will do, but kind and comparison must come from the same scope.
      for (const Scope& S : In[I]) Governs |= S.Kind == G.Condition && Tests(S, G.Offset, G.Value);
      EXPECT_TRUE(Governs);
    }
    EXPECT_TRUE(Found);
  }
}

// Bytes whose only readers are the forms' conditions: each is tested by at
// least one condition of the main page.
TEST(DriverIds, EveryFlagByteTheDriverWritesIsTestedByACondition) {
  const UINTN Flags[] = {SetupField::IdentityTag1Present, SetupField::IdentityTag2Present,
                         SetupField::LogType2Present,     SetupField::FeatureComboKnown,
                         SetupField::ExtraFormValueSet,   SetupField::BoardId,
                         SetupField::VideoFeatureFlag,    SetupField::BatteryPresent1};
  // Collects every offset compared with a constant, whatever the value and whatever the condition
  // surrounds.
  std::set<UINTN> Tested;
  for (const Op& O : FormSets().at(1).Ops)
    if (O.Number == ifr::EQ_ID_VAL || O.Number == ifr::EQ_ID_LIST) Tested.insert(O.Field("question_id"));
  for (UINTN F : Flags) EXPECT_TRUE(Tested.count(F)) << "byte " << F;
}

// The generated layout of SETUP_DATA names the driver's fields at the
// driver's offsets.
TEST(DriverIds, VariableStructMatchesTheDriversRecordLayout) {
  struct Pair {
    const char* Name;
    UINT16 Generated;
    UINTN Driver;
  };
// Writes the name once and uses it as text and in both scopes, so a field missing from either side
// stops the build.
#define FIELD(N) Pair{#N, formsets::field::N, SetupField::N}
  const Pair Fields[] = {
      FIELD(SetupPushValue8480), FIELD(SetupPushValue8490), FIELD(CpuFeatureASetting), FIELD(CpuFamilyModel),
      FIELD(CpuExtFamilyModel),  FIELD(ProcessorCodeName),  FIELD(SataMode),           FIELD(BoardFabId),
      FIELD(BoardId),            FIELD(MirroredOption),     FIELD(PasswordA1NotSetCopy), FIELD(CapabilityChoice),
      FIELD(StartClearedFlag),   FIELD(IdentityTag1),       FIELD(IdentityTag2),       FIELD(IdentityTag1Present),
      FIELD(IdentityTag2Present), FIELD(FeatureProbeResult), FIELD(FeatureProbeSecond), FIELD(VideoOption),
      FIELD(VideoFeatureFlag),   FIELD(VideoLevelB),        FIELD(VideoLevelA),        FIELD(BatteryPresent0),
      FIELD(BatteryPresent1),    FIELD(PlatformPairA),      FIELD(PlatformPairB),      FIELD(PlatformByte281),
      FIELD(PlatformByte280),    FIELD(LiveSettingOption),  FIELD(ExtraFormPresent),   FIELD(ExtraFormValueSet),
      FIELD(PlatformBit16A),     FIELD(PlatformBit16B),     FIELD(Setting50718Present), FIELD(ModeTextShown),
      FIELD(ModeTextFirstChoice), FIELD(LogClearGate1),     FIELD(LogClearGate4),      FIELD(LogClearGate3),
      FIELD(LogHasEntries1),     FIELD(LogHasEntries4),     FIELD(LogHasEntries3),     FIELD(LogType2Present),
      FIELD(FeatureComboKnown),
      Pair{"PasswordA1Found", formsets::field::PasswordA1Found, SetupField::PasswordSlotState},
      Pair{"PasswordB2NotSet + 1", UINT16(formsets::field::PasswordB2NotSet + 1), SetupField::PasswordSlotStateEnd},
  };
#undef FIELD
  // The last two rows pair differing names: the first slot byte with PasswordSlotState, and one
  // past the last with the exclusive end.
  for (const Pair& P : Fields) EXPECT_EQ(P.Generated, P.Driver) << P.Name;
  UINTN Size = 0;
  for (const formsets::VariableField& F : formsets::kVariableFields) {
    // Each field must start where the previous one ended, so the list has to be in offset order
    // without gaps or overlaps; widths 1, 1, 2 need offsets 0, 1, 2.
    EXPECT_EQ(F.Offset, Size) << F.Name << " leaves a gap";
    Size += F.Width;
    // rfind with position 0 is a prefix test. The length of 12 admits IdentityTag1 and
    // IdentityTag2 but not longer names such as IdentityTag1Present.
    if (std::string(F.Name).rfind("IdentityTag", 0) == 0 && std::string(F.Name).size() == 12)
      EXPECT_EQ(F.Width, SetupField::IdentityTagSize) << F.Name;
  }
  EXPECT_EQ(Size, kSetupDataSize);
  EXPECT_EQ(formsets::kVariableSize, kSetupDataSize);
}

}  // namespace
