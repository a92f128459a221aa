// The settings-file core over a small form set written op-code by op-code:
// the questions it finds and where the pages show them, the text form
// written and read back, every check of an import, the fingerprint and the
// diff. The setupsim tests run the same code over the driver's form sets.
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings/document.h"
#include "settings/fingerprint.h"
#include "settings/import_check.h"
#include "settings/settings_diff.h"
#include "settings/text_format.h"
#include "sim/browser/settings_views.h"
#include "sim/hii/pack_builder.h"

namespace {

using sim::MakeOpCode;

constexpr EFI_GUID kGuid = {0x1B2C3D4E, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};

// Record bytes of the sample form set.
enum : UINT16 {
  // Each value is both an offset into record_ and the question_id of its op-code. The fields leave
  // room for each other: kName takes ten bytes, four two-byte characters and a terminator, so 6 +
  // 10 = 16 is where kSecret starts.
  kLogo = 0,     // one-of, 1 Enabled (default) / 0 Disabled
  kTimeout = 2,  // numeric, 2 bytes, 0 to 600 in steps of 5, default 10
  kFast = 4,     // checkbox, default on
  kName = 6,     // string of at most 4 characters, 10 bytes
  kSecret = 16,  // password: the callback's
  kMode = 24,    // one-of A / B / C; C only while kGate is 1
  kGate = 30,    // no question: hides option C (0) and the link to "More Options" (2)
  kMaster = 31,  // one-of Off / On
  kDetail = 32,  // numeric on "More Options", greyed while kMaster is 0
  kLevel = 33,   // one-of on the form no link leads to
  kRecordSize = 48,
};

std::vector<uint8_t> EqIdVal(UINT16 offset, UINT16 value) {
  return MakeOpCode(ifr::EQ_ID_VAL, {{"question_id", offset}, {"width", 1}, {"value", value}});
}

// A small form set and its record in one fixture. The constructor writes ops_, texts_ and record_;
// a test may alter them, and Export and Check then build fresh views over them and run the code
// under test. The results are built with arena_, which lasts as long as the fixture, so a test can
// hold several documents and plans side by side.
class SettingsCore : public ::testing::Test {
 protected:
  SettingsCore() : arena_(sim::browser::HostMemory()) {
    texts_ = {{1, u"Boot"},     {2, u"Logo"},         {3, u"Enabled"}, {4, u"Disabled"}, {5, u"Timeout"},
              {6, u"Fast"},     {7, u"Name"},         {8, u"Secret"},  {9, u"More"},     {10, u"Detail"},
              {11, u"More Options"}, {12, u"Orphan"}, {13, u"Mode"},   {14, u"A"},       {15, u"B"},
              {16, u"C"},       {17, u"Master"},      {18, u"Off"},    {19, u"On"},      {20, u"Level"},
              {21, u"Logo Copy"}, {22, u"Security"}};
    // The order of the Add calls matters beyond the layout: the fingerprint test reaches into ops_
    // by index, 0 for this op-code and 3 for Logo's first option.
    Add(sim::MakeFormSetOpCode(kGuid, 16, 0, 0x1234567, 1, 0, kRecordSize));
    Add(MakeOpCode(ifr::FORM, {{"form_id", 1}, {"form_title", 1}}));
    Add(MakeOpCode(ifr::ONE_OF, {{"question_id", kLogo}, {"width", 1}, {"prompt", 2}}));
    Add(MakeOpCode(ifr::ONE_OF_OPTION, {{"option", 3}, {"value", 1}, {"flags", ifr::FLAG_DEFAULT}}));
    Add(MakeOpCode(ifr::ONE_OF_OPTION, {{"option", 4}, {"value", 0}}));
    Add(MakeOpCode(ifr::END_ONE_OF));
    Add(MakeOpCode(ifr::NUMERIC, {{"question_id", kTimeout}, {"width", 2}, {"prompt", 5}, {"minimum", 0},
                                  {"maximum", 600}, {"step", 5}, {"default", 10}}));
    Add(MakeOpCode(ifr::CHECKBOX, {{"question_id", kFast}, {"width", 1}, {"prompt", 6}, {"flags", ifr::FLAG_DEFAULT}}));
    Add(MakeOpCode(ifr::STRING, {{"question_id", kName}, {"width", 10}, {"prompt", 7}, {"min_size", 0}, {"max_size", 4}}));
    Add(MakeOpCode(ifr::SUBTITLE, {{"sub_title", 22}}));
    Add(MakeOpCode(ifr::PASSWORD, {{"question_id", kSecret}, {"width", 8}, {"prompt", 8},
                                   {"flags", ifr::FLAG_INTERACTIVE}, {"key", 33}, {"max_size", 3}}));
    Add(MakeOpCode(ifr::ONE_OF, {{"question_id", kMode}, {"width", 1}, {"prompt", 13}}));
    Add(MakeOpCode(ifr::ONE_OF_OPTION, {{"option", 14}, {"value", 0}, {"flags", ifr::FLAG_DEFAULT}}));
    Add(MakeOpCode(ifr::ONE_OF_OPTION, {{"option", 15}, {"value", 1}}));
    Add(MakeOpCode(ifr::SUPPRESS_IF));
    Add(EqIdVal(kGate, 0));
    Add(MakeOpCode(ifr::ONE_OF_OPTION, {{"option", 16}, {"value", 2}}));
    Add(MakeOpCode(ifr::END_IF));
    Add(MakeOpCode(ifr::END_ONE_OF));
    Add(MakeOpCode(ifr::ONE_OF, {{"question_id", kMaster}, {"width", 1}, {"prompt", 17}}));
    Add(MakeOpCode(ifr::ONE_OF_OPTION, {{"option", 18}, {"value", 0}, {"flags", ifr::FLAG_DEFAULT}}));
    Add(MakeOpCode(ifr::ONE_OF_OPTION, {{"option", 19}, {"value", 1}}));
    Add(MakeOpCode(ifr::END_ONE_OF));
    // The gate at 2 hides just the link, and with it what can be reached through it; at 1, the
    // constructor's value, neither this nor the condition on option C holds.
    Add(MakeOpCode(ifr::SUPPRESS_IF));
    Add(EqIdVal(kGate, 2));
    Add(MakeOpCode(ifr::REF, {{"form_id", 2}, {"prompt", 9}}));
    Add(MakeOpCode(ifr::END_IF));
    Add(MakeOpCode(ifr::END_FORM));
    Add(MakeOpCode(ifr::FORM, {{"form_id", 2}, {"form_title", 11}}));
    Add(MakeOpCode(ifr::GRAYOUT_IF));
    Add(EqIdVal(kMaster, 0));
    Add(MakeOpCode(ifr::NUMERIC, {{"question_id", kDetail}, {"width", 1}, {"prompt", 10}, {"minimum", 0},
                                  {"maximum", 3}, {"step", 1}, {"default", 1}}));
    Add(MakeOpCode(ifr::END_IF));
    Add(MakeOpCode(ifr::END_FORM));
    // No REF names form 3, so Level and Logo Copy are in the op-codes but on no page a user can
    // open.
    Add(MakeOpCode(ifr::FORM, {{"form_id", 3}, {"form_title", 12}}));
    Add(MakeOpCode(ifr::ONE_OF, {{"question_id", kLevel}, {"width", 1}, {"prompt", 20}}));
    Add(MakeOpCode(ifr::ONE_OF_OPTION, {{"option", 18}, {"value", 0}}));
    Add(MakeOpCode(ifr::ONE_OF_OPTION, {{"option", 19}, {"value", 1}}));
    Add(MakeOpCode(ifr::END_ONE_OF));
    // The same bytes as Logo, as another form set's question may be.
    Add(MakeOpCode(ifr::ONE_OF, {{"question_id", kLogo}, {"width", 1}, {"prompt", 21}}));
    Add(MakeOpCode(ifr::ONE_OF_OPTION, {{"option", 3}, {"value", 1}}));
    Add(MakeOpCode(ifr::ONE_OF_OPTION, {{"option", 4}, {"value", 0}}));
    Add(MakeOpCode(ifr::END_ONE_OF));
    Add(MakeOpCode(ifr::END_FORM));
    Add(MakeOpCode(ifr::END_FORM_SET));
    // Zero means off, so Master starts Off and Detail greyed. Detail holds 0 although its default
    // is 1, which lets the tests tell a stored value from a default.
    record_.assign(kRecordSize, 0);
    record_[kLogo] = 1;
    record_[kTimeout] = 10;
    record_[kFast] = 1;
    record_[kName] = 'a';
    record_[kName + 2] = 'b';
    record_[kGate] = 1;
  }

  void Add(std::vector<uint8_t> op) { ops_.push_back(std::move(op)); }

  // The views over the op-codes and the record (after the test changed them).
  const settings::FormSetView* Views() {
    // Rebuilt from scratch on each call: a test may have assigned a new vector to an element of
    // ops_, and the old refs_ could then point at freed bytes. The pointer returned is to view_,
    // which the next call overwrites.
    refs_.clear();
    for (const auto& op : ops_) refs_.push_back({op.data(), op.size()});
    store_ = {0, u"Setup", record_.data(), record_.size()};
    view_ = {16, 0, kGuid, 1, refs_.data(), refs_.size(), refs_.data(), refs_.size(), &store_, 1};
    return &view_;
  }

  settings::TextSource Texts() {
    // The fixture goes in as the callbacks' context; then come text by token, whether a language
    // exists (only eng does), and the name of a record byte. Only kMaster has a name, so
    // conditions on it read "Master == 0" and those on the gate "Setup[30] == 2".
    return {this,
            [](VOID* self, UINTN, settings::STRING_REF token, const CHAR16*, const CHAR16** text, UINTN* length) -> BOOLEAN {
              auto& texts = static_cast<SettingsCore*>(self)->texts_;
              const auto it = texts.find(token);
              if (it == texts.end()) return kFalse;
              *text = it->second.c_str();
              *length = it->second.size();
              return kTrue;
            },
            [](VOID*, UINTN, const CHAR16* language) -> BOOLEAN { return std::u16string(language) == u"eng"; },
            [](VOID*, UINTN, UINT16, UINT16 offset, UINT8) -> const char* { return offset == kMaster ? "Master" : nullptr; }};
  }

  settings::Document Export() {
    settings::Document doc;
    texts_source_ = Texts();
    // EXPECT rather than ASSERT, which returns without a value and so does not compile in a
    // function that returns one.
    EXPECT_TRUE(settings::BuildDocument(Views(), 1, texts_source_, u"eng", arena_, &doc));
    return doc;
  }

  std::string ExportText() {
    const settings::Document doc = Export();
    std::string out;
    const settings::Sink sink{&out, [](VOID* s, const char* bytes, UINTN length) -> BOOLEAN {
                                static_cast<std::string*>(s)->append(bytes, length);
                                return kTrue;
                              }};
    EXPECT_TRUE(settings::WriteText(doc, "the test", sink, arena_));
    return out;
  }

  // The faults of reading a text, as "line: message".
  std::vector<std::string> ParseFaults(const std::string& text, settings::SettingsFile* file) {
    settings::Problems faults;
    // The text goes into the arena first, so whatever the file keeps of it outlives the argument,
    // which is often a temporary.
    EXPECT_TRUE(settings::ParseText(arena_.CopyText(text.data(), text.size()), text.size(), arena_, file, &faults));
    std::vector<std::string> out;
    for (const auto& p : faults) out.push_back(std::to_string(p.Line) + ": " + p.Message);
    return out;
  }

  // Takes a text through reading and checking against the record as it is now, without applying
  // the result. The text must read without faults; a test that expects reading faults calls
  // ParseFaults itself.
  settings::ImportPlan Check(const std::string& text, bool force = false) {
    settings::SettingsFile file;
    const auto faults = ParseFaults(text, &file);
    // The streamed part runs only when the expectation fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(faults.empty()) << faults.front();
    settings::ImportPlan plan;
    texts_source_ = Texts();
    EXPECT_TRUE(settings::CheckImport(Views(), 1, texts_source_, file, {BOOLEAN(force)}, arena_, &plan));
    return plan;
  }

  static std::vector<std::string> Messages(const settings::Problems& problems) {
    std::vector<std::string> out;
    for (const auto& p : problems) out.push_back(std::to_string(p.Line) + ": " + p.Message);
    return out;
  }

  // The exported text with one block's value line replaced.
  std::string WithValue(const std::string& text, const std::string& place, const std::string& value) {
    // For "Boot > Timeout" and 20, "value 10" becomes "value 20" and the comment lines after it
    // stay. The value is given as the file writes it, quotes included. The search for the value
    // line does not stop at the end of the block, so the place has to be a question with a value:
    // for Secret it would change the next block's.
    const size_t block = text.find("[" + place + "]\n");
    EXPECT_NE(block, std::string::npos) << place;
    const size_t line = text.find("\nvalue ", block);
    const size_t end = text.find('\n', line + 1);
    return text.substr(0, line + 1) + "value " + value + text.substr(end);
  }

  std::vector<std::vector<uint8_t>> ops_;
  std::map<UINT16, std::u16string> texts_;
  std::vector<uint8_t> record_;
  std::vector<settings::OpCodeRef> refs_;
  settings::VarStoreRef store_{};
  settings::FormSetView view_{};
  settings::TextSource texts_source_{};
  settings::Arena arena_;
};

TEST_F(SettingsCore, QuestionsComeInPageOrderWithTheirPlacesValuesAndStates) {
  record_[kGate] = 0;  // hides option C of Mode
  const settings::Document doc = Export();
  struct Expected {
    const char* place;
    settings::QuestionKind kind;
    const char* value;
    const char* state;
  };
  using K = settings::QuestionKind;
  const Expected expected[] = {
      {"Boot > Logo", K::OneOf, "Enabled", "shown"},
      {"Boot > Timeout", K::Numeric, "10", "shown"},
      {"Boot > Fast", K::CheckBox, "on", "shown"},
      {"Boot > Name", K::String, "\"ab\"", "shown"},
      {"Boot > Secret", K::Callback, "", "shown"},
      {"Boot > Mode", K::OneOf, "A", "shown"},
      {"Boot > Master", K::OneOf, "Off", "shown"},
      {"Boot > More Options > Detail", K::Numeric, "0", "greyed"},
      {"Boot > Orphan > Level", K::OneOf, "Off", "hidden"},
      {"Boot > Orphan > Logo Copy", K::OneOf, "Enabled", "hidden"},
  };
  ASSERT_EQ(doc.SettingCount, std::size(expected));
  for (size_t i = 0; i < doc.SettingCount; ++i) {
    const settings::SettingEntry& e = doc.Settings[i];
    EXPECT_STREQ(e.Place, expected[i].place);
    EXPECT_EQ(e.Kind, expected[i].kind) << e.Place;
    EXPECT_STREQ(e.ValueText, expected[i].value) << e.Place;
    EXPECT_STREQ(settings::StateName(e.State), expected[i].state) << e.Place;
  }
  EXPECT_STREQ(doc.Settings[7].Why, "grayoutif Master == 0");
  EXPECT_STREQ(doc.Settings[8].Why, "no link leads to the form \"Orphan\"");
  EXPECT_STREQ(doc.Settings[4].Section, "Security");
  EXPECT_EQ(doc.Settings[4].Key, 33);
  EXPECT_FALSE(doc.Settings[4].HasValue) << "a password has no value";
  ASSERT_EQ(doc.Settings[5].OptionCount, 3u);
  EXPECT_TRUE(doc.Settings[5].Options[2].Hidden);
  EXPECT_STREQ(doc.Settings[1].DefaultText, "10");

  // The link to "More Options" hidden: its questions are hidden, and why.
  record_[kGate] = 2;
  const settings::Document hidden = Export();
  // Master is still 0, so the greying holds too; the reason given is the hidden link, which keeps
  // the whole page out of reach.
  EXPECT_STREQ(hidden.Settings[7].Why, "suppressif Setup[30] == 2 (around the link \"More\")");
}

TEST_F(SettingsCore, AnExportReadBackChangesNothing) {
  const std::string text = ExportText();
  EXPECT_NE(text.find("settings-file 1\nfingerprint crc32:"), std::string::npos);
  EXPECT_NE(text.find("[Boot > Timeout]\nkind numeric\noffset 2\nwidth 2\nvalue 10\n# default: 10\n# range: 0 to 600, step 5\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[Boot > Secret]\n# section: Security\nkind callback\noffset 16\nwidth 8\n# answered by the driver's callback (key 33)"),
            std::string::npos)
      << text;
  // The record is the one the text was written from, so each value equals what is stored. That
  // covers Detail too: greyed, it still raises no error, as it does not change.
  const settings::ImportPlan plan = Check(text);
  EXPECT_EQ(Messages(plan.Errors), std::vector<std::string>{});
  EXPECT_EQ(plan.Changes.Count, 0u);
  // Nine of the ten questions: Secret is listed without a value and is not counted.
  EXPECT_EQ(plan.Unchanged, 9u);  // every question with a value
}

TEST_F(SettingsCore, ValuesAreCheckedAgainstTheLiveForms) {
  const std::string text = ExportText();
  struct Case {
    const char* place;
    const char* value;
    const char* message;  // "" when the value is taken
  };
  // Each case changes one line of the same export, with the gate at 1 and Master at 0. A one-of
  // takes an option's number as well as its text: 1 is B for Mode, while no option of Logo has 7.
  // 605 fits the step of 5 but is over 600; 13 is in range but leaves 3 when divided by 5.
  const Case cases[] = {
      {"Boot > Logo", "Maybe", "\"Maybe\" is not an option of this question (options: 1 = Enabled, 0 = Disabled)"},
      {"Boot > Logo", "7", "7 is not the value of an option of this question"},
      {"Boot > Mode", "1", ""},
      {"Boot > Mode", "\"B\"", ""},
      {"Boot > Timeout", "605", "605 is outside the range 0 to 600"},
      {"Boot > Timeout", "13", "13 is off the step: the values go from 0 in steps of 5"},
      {"Boot > Timeout", "ten", "a number is written in decimal digits, not \"ten\""},
      {"Boot > Timeout", "600", ""},
      {"Boot > Fast", "yes", "a checkbox is \"on\" or \"off\", not \"yes\""},
      {"Boot > Fast", "off", ""},
      {"Boot > Name", "\"abcde\"", "the text has 5 characters; this question takes at most 4"},
      {"Boot > Name", "abc", "a text is written in double quotes"},
      {"Boot > Name", "\"a\\u0000b\"", "a text cannot hold the character U+0000"},
      {"Boot > Name", "\"\\u00e9t\\u00e9\"", ""},
      {"Boot > Mode", "C", ""},
      {"Boot > More Options > Detail", "2", "the question is greyed on the record this file would leave (grayoutif Master == 0)"},
  };
  for (const Case& c : cases) {
    const settings::ImportPlan plan = Check(WithValue(text, c.place, c.value));
    if (*c.message == 0) {
      EXPECT_EQ(Messages(plan.Errors), std::vector<std::string>{}) << c.place << " = " << c.value;
      EXPECT_EQ(plan.Changes.Count, 1u) << c.place << " = " << c.value;
      continue;
    }
    ASSERT_EQ(plan.Errors.Count, 1u) << c.place << " = " << c.value;
    EXPECT_NE(std::string(plan.Errors[0].Message).find(c.message), std::string::npos) << plan.Errors[0].Message;
  }

  // A value the question holds now is taken as it is, whatever the forms
  // would allow for a change.
  record_[kTimeout] = 0xBC;
  record_[kTimeout + 1] = 0x02;  // 700
  EXPECT_EQ(Check(WithValue(ExportText(), "Boot > Timeout", "700")).Errors.Count, 0u);

  // Option C is hidden while the gate is 0; Detail may change with Master
  // in the same file.
  record_[kGate] = 0;
  record_[kTimeout] = 10;
  record_[kTimeout + 1] = 0;
  const std::string gated = ExportText();
  const settings::ImportPlan hidden = Check(WithValue(gated, "Boot > Mode", "C"));
  ASSERT_EQ(hidden.Errors.Count, 1u);
  EXPECT_STREQ(hidden.Errors[0].Message, "the option \"C\" is hidden on the record this file would leave");
  // Conditions are evaluated on the record with all of the file's changes in it. With Master set
  // to 1, "Master == 0" no longer greys Detail, so 3 is taken here although 2 alone was refused
  // above.
  const settings::ImportPlan both = Check(WithValue(WithValue(gated, "Boot > Master", "On"), "Boot > More Options > Detail", "3"));
  EXPECT_EQ(Messages(both.Errors), std::vector<std::string>{});
  EXPECT_EQ(both.Changes.Count, 2u);
}

TEST_F(SettingsCore, BlocksAreMatchedByPlaceAndCheckedAgainstOffsetWidthAndKind) {
  const std::string text = ExportText();
  auto replace = [&](std::string s, const std::string& from, const std::string& to) {
    const size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
  };
  struct Case {
    std::string text;
    std::string message;
  };
  // The same block as the exported one, value included: a repeat is refused even when it says
  // nothing new.
  const std::string timeout = "[Boot > Timeout]\nkind numeric\noffset 2\nwidth 2\nvalue 10\n";
  // Each case has to give exactly one error, so a mismatch may not set off further ones. In the
  // last case Logo asks for 0 in byte 0 and Logo Copy for 1; that 1 is what the record holds now,
  // yet it still clashes with the change to Logo.
  const Case cases[] = {
      {replace(text, "[Boot > Logo]", "[Boot > Lgo]"), "no question of these form sets has this place and prompt"},
      {replace(text, "[Boot > Timeout]\nkind numeric\noffset 2", "[Boot > Timeout]\nkind numeric\noffset 3"),
       "the question is at offset 2, width 2 in these form sets, not at offset 3, width 2"},
      {replace(text, "[Boot > Timeout]\nkind numeric", "[Boot > Timeout]\nkind one-of"),
       "the question is a numeric question, not a one-of one"},
      {replace(text, "\nend\n", "\n" + timeout + "\nend\n"), "the question is listed a second time (first at line "},
      {replace(text, "[Boot > Secret]\n# section: Security\nkind callback\noffset 16\nwidth 8\n",
               "[Boot > Secret]\nkind callback\noffset 16\nwidth 8\nvalue \"hunter2\"\n"),
       "the driver answers this question through its callback (key 33): a settings file cannot set it"},
      {WithValue(WithValue(text, "Boot > Logo", "Disabled"), "Boot > Orphan > Logo Copy", "Enabled"),
       "the question shares its bytes with \"Boot > Logo\" (line "},
  };
  for (const Case& c : cases) {
    const settings::ImportPlan plan = Check(c.text);
    ASSERT_EQ(plan.Errors.Count, 1u) << c.message;
    EXPECT_NE(std::string(plan.Errors[0].Message).find(c.message), std::string::npos) << plan.Errors[0].Message;
  }
  // Two questions on the same bytes given the same value agree.
  EXPECT_EQ(Check(WithValue(WithValue(text, "Boot > Logo", "Disabled"), "Boot > Orphan > Logo Copy", "Disabled")).Errors.Count, 0u);
}

TEST_F(SettingsCore, AFileFromOtherFormPacksIsRefusedUnlessForcedAndThenOnlyWhatMatchesApplies) {
  std::string text = WithValue(ExportText(), "Boot > Timeout", "20");
  const size_t at = text.find("fingerprint crc32:") + 18;
  text.replace(at, 8, "00000000");
  const settings::ImportPlan refused = Check(text);
  ASSERT_EQ(refused.Errors.Count, 1u);
  EXPECT_NE(std::string(refused.Errors[0].Message).find("the file comes from other form packs (fingerprint crc32:00000000)"),
            std::string::npos);
  // Counted in the whole file, with the lines that the writer puts above "settings-file 1";
  // changing those moves this number.
  EXPECT_EQ(refused.Errors[0].Line, 7u);
  EXPECT_EQ(refused.Changes.Count, 0u);

  // 13 and 36 are the lengths of the texts searched for, so each is replaced whole. Logo loses its
  // place, Fast gets a wrong offset.
  text.replace(text.find("[Boot > Logo]"), 13, "[Boot > Lgo]");
  text.replace(text.find("[Boot > Fast]\nkind checkbox\noffset 4"), 36, "[Boot > Fast]\nkind checkbox\noffset 5");
  const settings::ImportPlan forced = Check(text, /*force=*/true);
  EXPECT_EQ(Messages(forced.Errors), std::vector<std::string>{});
  // With force, a block that matches no question goes to the skipped list instead of the errors,
  // and the rest is still checked. The two skipped are Lgo and Fast, which leaves Timeout as the
  // only change.
  ASSERT_EQ(forced.Skipped.Count, 2u);
  EXPECT_NE(std::string(forced.Skipped[0].Message).find("no question of these form sets"), std::string::npos);
  EXPECT_NE(std::string(forced.Skipped[1].Message).find("at offset 4, width 1"), std::string::npos);
  ASSERT_EQ(forced.Changes.Count, 1u);
  EXPECT_STREQ(forced.Changes[0].To, "20");
  // Value faults still refuse a forced file.
  EXPECT_EQ(Check(WithValue(text, "Boot > Timeout", "601"), true).Errors.Count, 1u);
}

TEST_F(SettingsCore, ChangesGoIntoTheRecordOnlyWhenApplied) {
  const settings::ImportPlan plan =
      Check(WithValue(WithValue(ExportText(), "Boot > Timeout", "595"), "Boot > Name", "\"xyz\""));
  ASSERT_EQ(plan.Errors.Count, 0u);
  EXPECT_EQ(record_[kTimeout], 10) << "checking changes nothing";
  // Only the plan is passed, so it leads to the record it was checked against; record_ must not be
  // resized or replaced between Check and here.
  settings::ApplyChanges(plan);
  EXPECT_EQ(record_[kTimeout] | record_[kTimeout + 1] << 8, 595);
  const std::vector<uint8_t> name(record_.begin() + kName, record_.begin() + kName + 10);
  // All ten bytes are compared: "xyz" replaces "ab" as two-byte characters, and the rest of the
  // field is zero.
  EXPECT_EQ(name, (std::vector<uint8_t>{'x', 0, 'y', 0, 'z', 0, 0, 0, 0, 0}));
  EXPECT_STREQ(plan.Changes[1].From, "\"ab\"");
  EXPECT_STREQ(plan.Changes[1].To, "\"xyz\"");
  EXPECT_FALSE(plan.Changes[0].Hidden);

  // A setting the pages hide may be set; the plan says it is hidden.
  const settings::ImportPlan hidden = Check(WithValue(ExportText(), "Boot > Orphan > Level", "On"));
  ASSERT_EQ(hidden.Errors.Count, 0u);
  ASSERT_EQ(hidden.Changes.Count, 1u);
  // Being on a form that no link leads to does not refuse a change, unlike greying or a hidden
  // option; the change is only marked.
  EXPECT_TRUE(hidden.Changes[0].Hidden);
}

TEST_F(SettingsCore, TheReaderNamesTheLineOfEveryFault) {
  const std::string head = "settings-file 1\nfingerprint crc32:00000000\nlanguage eng\n";
  const std::string block = "[Boot > Logo]\nkind one-of\noffset 0\nwidth 1\nvalue Enabled\n";
  struct Case {
    std::string text;
    std::vector<std::string> faults;
  };
  const Case cases[] = {
      {"", {"0: the file is empty: a settings file starts with \"settings-file 1\""}},
      {"# only\n\n", {"0: the file holds nothing but comments and blank lines: a settings file starts with \"settings-file 1\""}},
      {"{\"a\": 1}\n", {"1: this is not a settings file: it does not start with \"settings-file 1\""}},
      {"settings-file 2\n", {"1: version \"2\" of the settings-file format is not known (this reader knows 1)"}},
      {head + block, {"8: the file ends without its closing \"end\" line: it may have been cut short"}},
      {head + "[Boot > Logo]\nkind one-of\noffset 0\n", {"4: the block is incomplete: it has no width line",
                                                        "6: the file ends without its closing \"end\" line: it may have been cut short"}},
      {head + "[Boot > Logo]\nkind one-of\noffset 0\nwidth 1\nend\n", {"4: the block is incomplete: it has no value line"}},
      {head + block + "end\nvalue 3\n", {"10: text after the closing \"end\" line"}},
      {head + "colour blue\n" + block + "end\n", {"4: unknown header line \"colour\" (the header has settings-file, fingerprint, language and formset lines; blocks start with [place])"}},
      {head + block + "kind numeric\nsize 3\nend\n", {"9: a second kind line in one block",
                                                     "10: unknown line \"size\" in a block (kind, store, offset, width, value; comments start with #)"}},
      {head + "[Boot > Logo]\nkind one-of\noffset 70000\nwidth x\nvalue \"open\nend\n",
       {"6: the offset is a decimal number up to 65535, not \"70000\"", "7: the width is a decimal number up to 255, not \"x\"",
        "8: the text has no closing quote"}},
      {head + "[Boot > Logo\n" + "end\n", {"4: a block starts with its place and prompt in brackets: [Page > Prompt]"}},
      {"settings-file 1\nlanguage English\nend\n", {"2: the language is a code of three lower-case letters (eng, fra)"}},
      {"settings-file 1\n\x01\n", {"2: this is not a text file: byte 16 is 0x01 (a control character)"}},
      {"settings-file 1\n\xC3\x28\n", {"2: this is not a text file: byte 16 is 0xC3 (not UTF-8)"}},
      {std::string("settings-file 1\n\0end\n", 21), {"2: this is not a text file: byte 16 is 0x00 (a NUL byte)"}},
  };
  for (const Case& c : cases) {
    settings::SettingsFile file;
    // The whole lists are compared: the reader has to go on after a fault and name the later ones,
    // and may not add any of its own.
    EXPECT_EQ(ParseFaults(c.text, &file), c.faults) << c.text;
  }
  // A byte-order mark, carriage returns, blanks around lines and comments
  // anywhere are fine.
  settings::SettingsFile file;
  // The block's lines stand in an unusual order, value first, and there is no fingerprint line;
  // the reader takes both. Place loses the blanks inside its brackets, and the escaped quote and
  // backslash in the value become plain ones.
  EXPECT_EQ(ParseFaults("\xEF\xBB\xBFsettings-file 1\r\n  language eng \r\n# a\n[ Boot > Logo ]\r\n# b\nvalue \"a\\\"b\\\\\"\n"
                        "offset 0\nkind one-of\nwidth 1\nend\r\n",
                        &file),
            std::vector<std::string>{});
  ASSERT_EQ(file.BlockCount, 1u);
  EXPECT_STREQ(file.Blocks[0].Place, "Boot > Logo");
  EXPECT_STREQ(file.Blocks[0].Value.Text, "a\"b\\");
  EXPECT_EQ(std::u16string(file.Language), u"eng");
}

TEST_F(SettingsCore, TheFingerprintCoversTheRegisteredOpCodesButNotTheCallbackHandle) {
  const std::string digits = "123456789";
  // The well-known CRC-32 check value for these nine digits. It ties the routine to the standard
  // polynomial and bit order, which comparing two fingerprints with each other could not.
  EXPECT_EQ(settings::Crc32(0, reinterpret_cast<const UINT8*>(digits.data()), digits.size()), 0xCBF43926u);
  auto fingerprint = [&] {
    Views();
    return settings::FormPackFingerprint(&view_, 1);
  };
  const UINT32 first = fingerprint();
  ops_[0] = sim::MakeFormSetOpCode(kGuid, 16, 0, 0x7777, 1, 0, kRecordSize);  // another handle
  EXPECT_EQ(fingerprint(), first);
  // ops_[3] is Logo's option Enabled. Byte 4 is the low byte of its value, after two bytes of
  // op-code and length and two of text token; it goes from 1 to 2.
  ops_[3][4] = 2;  // an option's value
  EXPECT_NE(fingerprint(), first);
  char text[16];
  settings::FingerprintText(0x5D0C6A1B, text);
  EXPECT_STREQ(text, "crc32:5D0C6A1B");
}

TEST_F(SettingsCore, TheDiffPairsBlocksByPlaceInOrder) {
  const std::string text = ExportText();
  settings::SettingsFile a, b;
  ASSERT_EQ(ParseFaults(text, &a), std::vector<std::string>{});
  std::string other = WithValue(text, "Boot > Timeout", "15");
  // Only the name changes; offset, kind and value remain. As blocks are paired by place, this
  // gives two differences rather than none: Fast without a B side, Quick without an A side.
  other.replace(other.find("[Boot > Fast]"), 13, "[Boot > Quick]");
  ASSERT_EQ(ParseFaults(other, &b), std::vector<std::string>{});
  settings::Side sa, sb;
  ASSERT_TRUE(settings::SideOfFile(a, arena_, &sa));
  ASSERT_TRUE(settings::SideOfFile(b, arena_, &sb));
  settings::Array<settings::Difference> d;
  ASSERT_TRUE(settings::DiffSides(sa, sb, arena_, &d));
  ASSERT_EQ(d.Count, 3u);
  EXPECT_STREQ(d[0].Place, "Boot > Timeout");
  EXPECT_STREQ(d[0].A->Value, "10");
  EXPECT_STREQ(d[0].B->Value, "15");
  EXPECT_STREQ(d[1].Place, "Boot > Fast");
  EXPECT_EQ(d[1].B, nullptr);
  EXPECT_STREQ(d[2].Place, "Boot > Quick");
  EXPECT_EQ(d[2].A, nullptr);
  // d still holds three entries from the call before, so a count of 0 shows that DiffSides starts
  // its result afresh.
  ASSERT_TRUE(settings::DiffSides(sa, sa, arena_, &d));
  EXPECT_EQ(d.Count, 0u);
}

TEST_F(SettingsCore, PostfixConditionsAreShownWithTheirOperatorsBetweenOperands) {
  // Operands come first: gate == 1 is pushed, then Master == 0; NOT takes the one on top, and AND
  // joins the two. Written out, NOT moves in front of its operand and AND between them.
  const std::vector<std::vector<uint8_t>> ops = {EqIdVal(kGate, 1), EqIdVal(kMaster, 0), MakeOpCode(ifr::NOT),
                                                 MakeOpCode(ifr::AND)};
  std::vector<settings::OpCodeRef> refs;
  for (const auto& op : ops) refs.push_back({op.data(), op.size()});
  const settings::FieldNamer names{nullptr, [](VOID*, UINT16 offset, UINT8) -> const char* {
                                     return offset == kMaster ? "Master" : nullptr;
                                   },
                                   "Setup"};
  settings::TextBuilder out(arena_);
  settings::DescribeExpression(refs.data(), refs.size(), names, out);
  EXPECT_STREQ(out.Text(), "Setup[30] == 1 AND NOT Master == 0");
  // The same in source order reads as it stands.
  const std::vector<settings::OpCodeRef> infix = {refs[0], refs[3], refs[2], refs[1]};
  out.Clear();
  settings::DescribeExpression(infix.data(), infix.size(), names, out);
  EXPECT_STREQ(out.Text(), "Setup[30] == 1 AND NOT Master == 0");
}

TEST_F(SettingsCore, MemoryThatRunsOutAnywhereFailsTheStageWithoutHarm) {
  // Made with the fixture's own arena, outside any budget; Timeout at 20 gives the import the one
  // change that a full run is known by.
  const std::string text = WithValue(ExportText(), "Boot > Timeout", "20");
  // Memory that gives out after a number of blocks, in small blocks so
  // that every stage runs out somewhere along the way.
  struct Budget {
    size_t left, used;
  };
  // With none left the answer is null, the way memory runs out; the release function ignores the
  // budget, so released blocks are not given back to it.
  auto scarce = [](Budget* b) {
    return settings::Memory{b,
                            [](VOID* c, UINTN size) -> VOID* {
                              auto* budget = static_cast<Budget*>(c);
                              if (budget->left == 0) return nullptr;
                              --budget->left;
                              ++budget->used;
                              return std::malloc(size);
                            },
                            [](VOID*, VOID* block) { std::free(block); }};
  };
  texts_source_ = Texts();
  // Export, read and check in one go, ending at the first stage that fails. True also needs the
  // single change, so a run that lost its result without saying so does not count as a success.
  auto run = [&](settings::Arena& arena) {
    settings::Document doc;
    if (!settings::BuildDocument(Views(), 1, texts_source_, u"eng", arena, &doc)) return false;
    std::string out;
    const settings::Sink sink{&out, [](VOID* s, const char* bytes, UINTN length) -> BOOLEAN {
                                static_cast<std::string*>(s)->append(bytes, length);
                                return kTrue;
                              }};
    if (!settings::WriteText(doc, "the test", sink, arena)) return false;
    settings::SettingsFile file;
    settings::Problems faults;
    if (!settings::ParseText(text.data(), text.size(), arena, &file, &faults)) return false;
    settings::ImportPlan plan;
    return bool(settings::CheckImport(Views(), 1, texts_source_, file, {kFalse}, arena, &plan)) &&
           plan.Changes.Count == 1;
  };
  Budget plenty{~size_t(0), 0};
  {
    settings::Arena arena(scarce(&plenty), 512);
    ASSERT_TRUE(run(arena));
  }
  // Guards the loop below against becoming trivial: were everything to fit in a few blocks, few
  // failure points would be tried.
  ASSERT_GT(plenty.used, 20u);
  // When a full run needs N blocks, 0 to N - 1 are allowed in turn, so each request for a block is
  // once the one that fails.
  for (size_t blocks = 0; blocks < plenty.used; ++blocks) {
    Budget budget{blocks, 0};
    // Declared after budget so that it is destroyed first, as its memory calls point at budget.
    settings::Arena arena(scarce(&budget), 512);
    EXPECT_FALSE(run(arena)) << blocks;
    // A false result alone could have another cause; the arena's flag shows that the refused block
    // was noticed.
    EXPECT_TRUE(arena.Failed()) << blocks;
  }
}

}  // namespace
