// The browser engine over a form set registered with the simulated HII
// database: conditions, the working copy kept apart from the stored
// variable, callbacks through the form set's callback handle, insertions at
// labels, defaults, the plain-text pages, and the export's encodings.
#include <gtest/gtest.h>

#include "setupsim_test_support.h"
#include "sim/browser/export.h"
#include "sim/browser/form_model.h"
#include "sim/browser/page_names.h"
#include "sim/browser/report.h"
#include "sim/browser/settings_log.h"
#include "sim/browser/text_view.h"
#include "sim/components.h"
#include "sim/hii/ifr_stream.h"

using namespace setupsim_test;
using sim::browser::Browser;
using sim::browser::ExprOp;
using sim::browser::ItemKind;
using sim::browser::LineKind;

namespace {

// ---------------------------------------------------------------------------
// Expressions
// ---------------------------------------------------------------------------

class Bytes : public sim::browser::ValueSource {
 public:
  explicit Bytes(std::vector<uint8_t> b) : b_(std::move(b)) {}
  // Mirrors a stored variable: a value is found if it belongs to variable 0 and lies wholly inside
  // the bytes, otherwise the answer is nullopt. The expression case "a value past the variable"
  // relies on this: offset 8 plus width 1 is 9, past its single byte, so the evaluation must give
  // up instead of reading 0.
  std::optional<UINT64> Read(UINT16 var_id, UINT16 offset, UINT8 width) const override {
    if (var_id != 0 || size_t(offset) + width > b_.size()) return std::nullopt;
    return sim::ReadLe(b_.data() + offset, width);
  }

 private:
  std::vector<uint8_t> b_;
};

ExprOp E(std::vector<uint8_t> op) { return ExprOp{std::move(op), 0}; }
// The width says how many bytes the comparison reads at the offset. One byte is the default; a
// case that compares a larger value such as 0x1234 has to pass 2.
ExprOp Eq(UINT16 offset, UINT16 value, UINT8 width = 1) {
  return E(Op(ifr::EQ_ID_VAL, {{"question_id", offset}, {"width", width}, {"value", value}}));
}
ExprOp And() { return E(Op(ifr::AND)); }
ExprOp Or() { return E(Op(ifr::OR)); }
ExprOp Not() { return E(Op(ifr::NOT)); }

// An expected nullopt means the expression has no result, which is a different outcome from false.
// The cases for malformed expressions and unreadable values depend on that difference.
struct ExprCase {
  const char* what;
  std::vector<ExprOp> expression;
  std::vector<uint8_t> values;
  std::optional<bool> expected;
};

TEST(Expression, EvaluatesInfixFromTheCompilerAndPostfix) {
  // The table mixes both operator orders, so the evaluator must cope with an operator before,
  // between or after its operands. For "postfix OR then NOT" over bytes {0, 0}: 0 == 1 and 0 == 2
  // are both false, OR gives false, NOT gives true. In "16-bit value", bytes 4 and 5 hold 0x34
  // 0x12, read low byte first as 0x1234.
  const ExprCase cases[] = {
      {"single operand true", {Eq(0, 1)}, {1}, true},
      {"single operand false", {Eq(0, 1)}, {2}, false},
      {"NOT before its operand", {Not(), Eq(0, 1)}, {1}, false},
      {"NOT NOT", {Not(), Not(), Eq(0, 1)}, {1}, true},
      {"infix AND", {Eq(0, 1), And(), Eq(1, 2)}, {1, 2}, true},
      {"infix AND, second false", {Eq(0, 1), And(), Eq(1, 2)}, {1, 3}, false},
      {"infix OR", {Eq(0, 1), Or(), Eq(1, 2)}, {0, 2}, true},
      // Left to right without precedence: (T OR F) AND F.
      {"infix left to right", {Eq(0, 1), Or(), Eq(1, 1), And(), Eq(2, 1)}, {1, 0, 0}, false},
      {"infix NOT binds to the next operand", {Not(), Eq(0, 1), And(), Eq(1, 1)}, {0, 1}, true},
      {"postfix AND", {Eq(0, 1), Eq(1, 2), And()}, {1, 2}, true},
      {"postfix OR then NOT", {Eq(0, 1), Eq(1, 2), Or(), Not()}, {0, 0}, true},
      {"16-bit value", {Eq(4, 0x1234, 2)}, {0, 0, 0, 0, 0x34, 0x12}, true},
      {"list holds the value", {E(EqIdList(0, 1, {3, 7, 9}))}, {7}, true},
      {"list lacks the value", {E(EqIdList(0, 1, {3, 7, 9}))}, {8}, false},
      {"two answers equal",
       {E(Op(ifr::EQ_ID_ID, {{"question_id_1", 0}, {"width_1", 1}, {"question_id_2", 1}, {"width_2", 1}}))},
       {5, 5},
       true},
      {"TRUE and FALSE", {E(Op(ifr::TRUE_OP)), And(), E(Op(ifr::FALSE_OP))}, {}, false},
      {"empty expression", {}, {}, std::nullopt},
      {"a lone operator", {And()}, {}, std::nullopt},
      {"two operands without an operator", {Eq(0, 1), Eq(0, 1)}, {1}, std::nullopt},
      {"an operand the browser does not know", {E(Op(ifr::GT))}, {}, std::nullopt},
      {"a value past the variable", {Eq(8, 1)}, {1}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Adds the case's name to a failure message, since the expectation below is one line shared by
    // the whole table.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(sim::browser::EvaluateExpression(c.expression, Bytes(c.values)), c.expected);
  }
}

// ---------------------------------------------------------------------------
// Pages
// ---------------------------------------------------------------------------

// Tokens of the page below.
enum : UINT16 {
  // The numbers double as indexes into the vector built by EnglishTexts, and slot 0 is taken by
  // the language code, hence the start at 1. T_COUNT sizes that vector and must stay last; a new
  // token goes before it and needs a text there.
  T_TITLE = 1, T_FORM, T_SUB, T_INFO, T_INFO_VALUE, T_CHOICE, T_OFF, T_ON, T_HIDDEN_OPT, T_GREY,
  T_HIDDEN, T_CHECK, T_LINK, T_SUBFORM, T_NUMBER, T_PASSWORD, T_ACTION, T_INSERTED, T_HELP, T_COUNT
};

// Builds the texts so that a token's number is its position. A token without an assignment would
// get an empty text, not an error.
std::vector<std::u16string> EnglishTexts() {
  std::vector<std::u16string> t(T_COUNT);
  t[0] = u"eng";
  t[T_TITLE] = u"Main";
  t[T_FORM] = u"Main Form";
  t[T_SUB] = u"Section";
  t[T_INFO] = u"Vendor";
  t[T_INFO_VALUE] = u"Acme\xFFF1 Corp";  // a glyph-width control the browser drops
  t[T_CHOICE] = u"Mode";
  t[T_OFF] = u"Off";
  t[T_ON] = u"On";
  t[T_HIDDEN_OPT] = u"Secret";
  t[T_GREY] = u"Greyed choice";
  t[T_HIDDEN] = u"Hidden choice";
  t[T_CHECK] = u"Feature";
  t[T_LINK] = u"Details";
  t[T_SUBFORM] = u"Details Form";
  t[T_NUMBER] = u"Level";
  t[T_PASSWORD] = u"Password";
  t[T_ACTION] = u"Refresh";
  t[T_INSERTED] = u"Inserted line";
  t[T_HELP] = u"Some help";
  return t;
}

// Offsets into the setup variable. The level takes two bytes, 104 and 105, and byte 103 belongs to
// the two gated choices in PageOps, so a new question needs an offset clear of these and of 110.
constexpr UINT16 kModeOffset = 100, kGateOffset = 101, kCheckOffset = 102, kLevelOffset = 104;
// Marks a place in the first form. The insertion test hands the same number to UpdateForm to say
// where new lines go.
constexpr EFI_FORM_LABEL kLabel = 0x4000;

// The list starts at the first FORM and ends at the last END_FORM, with no form-set op code of its
// own. Nesting is by order alone: an END_IF closes the innermost open condition, so moving an op
// code can change which items a condition covers. Tests look items up by prompt token, but one of
// them also counts on the vendor text being the second line.
std::vector<std::vector<uint8_t>> PageOps() {
  return {
      Op(ifr::FORM, {{"form_id", 1}, {"form_title", T_FORM}}),
      Op(ifr::SUBTITLE, {{"sub_title", T_SUB}}),
      Op(ifr::TEXT, {{"text", T_INFO}, {"text_two", T_INFO_VALUE}, {"help", T_HELP}}),
      Op(ifr::LABEL, {{"label_id", kLabel}}),
      // A choice; its third option is hidden unless byte 101 is 1.
      Op(ifr::ONE_OF, {{"question_id", kModeOffset}, {"width", 1}, {"prompt", T_CHOICE}, {"help", T_HELP}}),
      Op(ifr::ONE_OF_OPTION, {{"option", T_OFF}, {"value", 0}, {"flags", ifr::FLAG_DEFAULT}}),
      Op(ifr::ONE_OF_OPTION, {{"option", T_ON}, {"value", 1}, {"flags", ifr::FLAG_INTERACTIVE}, {"key", 0x31}}),
      Op(ifr::SUPPRESS_IF),
      Op(ifr::NOT),
      Op(ifr::EQ_ID_VAL, {{"question_id", kGateOffset}, {"width", 1}, {"value", 1}}),
      Op(ifr::ONE_OF_OPTION, {{"option", T_HIDDEN_OPT}, {"value", 2}}),
      Op(ifr::END_IF),
      Op(ifr::END_ONE_OF),
      // Greyed while byte 101 is 0; inside it, a choice suppressed while
      // byte 101 is 0 as well.
      Op(ifr::GRAYOUT_IF),
      Op(ifr::EQ_ID_VAL, {{"question_id", kGateOffset}, {"width", 1}, {"value", 0}}),
      Op(ifr::ONE_OF, {{"question_id", 103}, {"width", 1}, {"prompt", T_GREY}}),
      Op(ifr::ONE_OF_OPTION, {{"option", T_OFF}, {"value", 0}}),
      Op(ifr::END_ONE_OF),
      Op(ifr::SUPPRESS_IF),
      Op(ifr::EQ_ID_VAL, {{"question_id", kGateOffset}, {"width", 1}, {"value", 0}}),
      Op(ifr::ONE_OF, {{"question_id", 103}, {"width", 1}, {"prompt", T_HIDDEN}}),
      Op(ifr::ONE_OF_OPTION, {{"option", T_OFF}, {"value", 0}}),
      Op(ifr::END_ONE_OF),
      Op(ifr::END_IF),
      Op(ifr::END_IF),
      Op(ifr::CHECKBOX, {{"question_id", kCheckOffset}, {"width", 1}, {"prompt", T_CHECK}, {"flags", ifr::FLAG_DEFAULT}}),
      Op(ifr::NUMERIC, {{"question_id", kLevelOffset}, {"width", 2}, {"prompt", T_NUMBER}, {"minimum", 0},
                        {"maximum", 500}, {"step", 1}, {"default", 300}}),
      Op(ifr::PASSWORD, {{"question_id", 110}, {"width", 2}, {"prompt", T_PASSWORD},
                         {"flags", ifr::FLAG_INTERACTIVE}, {"key", 0x22}, {"max_size", 31}}),
      Op(ifr::TEXT, {{"text", T_ACTION}, {"flags", ifr::FLAG_INTERACTIVE}, {"key", 0x40}}),
      Op(ifr::REF, {{"form_id", 2}, {"prompt", T_LINK}}),
      Op(ifr::END_FORM),
      Op(ifr::FORM, {{"form_id", 2}, {"form_title", T_SUBFORM}}),
      Op(ifr::TEXT, {{"text", T_INFO}, {"text_two", T_INFO_VALUE}}),
      Op(ifr::REF, {{"form_id", 1}, {"prompt", T_TITLE}}),  // back to the first: not followed again
      Op(ifr::END_FORM),
  };
}

// Gives each test the two-form page registered under handle_ and a new browser over the same boot.
// Changes to a working copy or to the stored variable therefore do not carry over from one test to
// the next.
class BrowserTest : public BrowserFixture {
 protected:
  // The order matters: the base set-up comes first because registering the page and creating the
  // browser both use what the base fixture holds.
  void SetUp() override {
    BrowserFixture::SetUp();
    handle_ = Register(PageOps(), EnglishTexts());
    browser_ = std::make_unique<Browser>(*boot_);
  }
  // Returns a fresh copy of the model on every call and dereferences the lookup unchecked, so
  // handle_ must be registered. Tests that keep a reference to an item store the copy in a local
  // first.
  sim::browser::FormSetModel Set() { return *browser_->FormSet(handle_); }
  // The result refers into the set passed in, so that set must outlive it; a temporary will do
  // only within a single full expression. The search takes the first match over the forms in
  // order.
  const sim::browser::Item& ItemWithPrompt(const sim::browser::FormSetModel& set, UINT16 prompt) {
    for (const auto& f : set.forms)
      for (const auto& i : f.items)
        if (i.prompt == prompt) return i;
    // Records the failure without stopping the test. A reference still has to be returned, so the
    // first item stands in, which requires that the first form has one.
    ADD_FAILURE() << "no item with prompt " << prompt;
    return set.forms[0].items[0];
  }
  // Writes straight into the working copy without going through SetValue, which suits bytes such
  // as the gate that no question owns. The index is not checked against the copy's size.
  void SetWorkingByte(size_t at, uint8_t value) { browser_->SetupCopy(Set()).data[at] = value; }
  // Keeps one entry per line in page order, so an index found here is also valid in page.lines.
  std::vector<std::string> Prompts(const sim::browser::Page& page) {
    std::vector<std::string> out;
    for (const auto& l : page.lines) out.push_back(l.prompt);
    return out;
  }

  EFI_HII_HANDLE handle_ = 0;
  std::unique_ptr<Browser> browser_;
};

TEST_F(BrowserTest, ReadsTheFormSetFromTheDatabase) {
  const auto set = Set();
  EXPECT_EQ(set.form_class, 1);
  EXPECT_EQ(set.callback_handle, reinterpret_cast<uintptr_t>(callback_handle_));
  ASSERT_EQ(set.forms.size(), 2u);
  // The message is evaluated only when the expectation fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(set.problems.empty()) << set.problems.front();
  const auto& choice = ItemWithPrompt(set, T_CHOICE);
  EXPECT_EQ(choice.kind, ItemKind::OneOf);
  EXPECT_EQ(choice.question, kModeOffset);
  ASSERT_EQ(choice.options.size(), 3u);
  EXPECT_TRUE(choice.options[0].IsDefault());
  EXPECT_TRUE(choice.options[1].conditions.empty());
  EXPECT_EQ(choice.options[2].conditions.size(), 1u) << "the option's own condition, not its question's";
}

TEST_F(BrowserTest, SuppressedItemsAreLeftOutAndGreyedOnesMarked) {
  StoreSetup({{kGateOffset, 0}});
  // A built page is a snapshot of the conditions at this moment, so the test builds it again after
  // changing the gate.
  auto page = browser_->BuildPage(Set(), Set().forms[0]);
  auto prompts = Prompts(page);
  EXPECT_EQ(std::count(prompts.begin(), prompts.end(), "Hidden choice"), 0);
  for (const auto& l : page.lines)
    if (l.prompt == "Greyed choice") {
      EXPECT_TRUE(l.grayed);
      EXPECT_FALSE(l.selectable) << "the cursor skips greyed items";
    }
  const auto set = Set();
  // With the gate at 0, the third option's condition NOT (0 == 1) is true and suppresses it,
  // leaving two of three. Once the gate is 1, the condition turns false and the count below
  // becomes three.
  EXPECT_EQ(browser_->VisibleOptions(set, ItemWithPrompt(set, T_CHOICE)).size(), 2u);

  // The conditions read the working copy: opening the gate shows the
  // hidden items and ungreys the greyed one without any save.
  browser_->SetValue(set, ItemWithPrompt(set, T_CHOICE), 0);
  // The one byte drives three conditions at once: the greying, the hidden choice nested inside it,
  // and the third option of the mode question.
  SetWorkingByte(kGateOffset, 1);
  page = browser_->BuildPage(Set(), Set().forms[0]);
  prompts = Prompts(page);
  EXPECT_EQ(std::count(prompts.begin(), prompts.end(), "Hidden choice"), 1);
  for (const auto& l : page.lines)
    if (l.prompt == "Greyed choice") EXPECT_FALSE(l.grayed);
  EXPECT_EQ(browser_->VisibleOptions(set, ItemWithPrompt(set, T_CHOICE)).size(), 3u);
  EXPECT_EQ(StoredByte(kGateOffset), 0) << "the stored variable is untouched";
}

TEST_F(BrowserTest, LinesShowLiveTextsAndCurrentValues) {
  // The level is two bytes wide, low byte first: 0x2C then 0x01 is 0x012C, shown as 300.
  StoreSetup({{kModeOffset, 1}, {kCheckOffset, 1}, {kLevelOffset, 0x2C}, {kLevelOffset + 1, 0x01}});
  const auto page = browser_->BuildPage(Set(), Set().forms[0]);
  // Finds the first line with the prompt and returns it by value. A miss records a failure and
  // falls back to the first line so that the remaining checks can still run.
  auto line = [&](const std::string& prompt) {
    for (const auto& l : page.lines)
      if (l.prompt == prompt) return l;
    ADD_FAILURE() << "no line " << prompt;
    return page.lines[0];
  };
  EXPECT_EQ(line("Section").kind, LineKind::Heading);
  EXPECT_EQ(line("Vendor").value, "Acme Corp");
  EXPECT_EQ(line("Mode").value, "On");
  EXPECT_EQ(line("Feature").value, "X");
  EXPECT_EQ(line("Level").value, "300");
  EXPECT_EQ(line("Refresh").kind, LineKind::Action);
  EXPECT_EQ(line("Details").kind, LineKind::Link);
  EXPECT_EQ(line("Details").target_form, 2);

  // A new text written into the database shows at once.
  STRING_REF token = T_INFO_VALUE;
  // The token passed in already names a text, so the call replaces that text instead of adding
  // one. The op codes that refer to it stay as they are.
  ASSERT_EQ(db_->NewString(u"   ", handle_, &token, u"Other Corp"), EFI_SUCCESS);
  EXPECT_EQ(browser_->BuildPage(Set(), Set().forms[0]).lines[1].value, "Other Corp");
}

TEST_F(BrowserTest, LinesInsertedAtALabelShowWhereTheLabelStands) {
  // The update is one buffer: a zeroed header, then the op codes directly behind it. DataCount
  // gives the number of op codes, here one. Append may move the buffer, so the header pointer is
  // taken again for the call instead of being kept from before.
  std::vector<uint8_t> block(sizeof(EFI_HII_UPDATE_DATA), 0);
  reinterpret_cast<EFI_HII_UPDATE_DATA*>(block.data())->DataCount = 1;
  sim::Append(block, Op(ifr::TEXT, {{"text", T_INSERTED}, {"text_two", T_INFO_VALUE}}));
  ASSERT_EQ(db_->UpdateForm(handle_, kLabel, true, reinterpret_cast<EFI_HII_UPDATE_DATA*>(block.data())),
            EFI_SUCCESS);
  const auto page = browser_->BuildPage(Set(), Set().forms[0]);
  const auto prompts = Prompts(page);
  const auto vendor = std::find(prompts.begin(), prompts.end(), "Vendor");
  ASSERT_NE(vendor, prompts.end());
  // Checked before the dereference below. The label itself yields no line, so the inserted text
  // falls between its neighbours, Vendor and Mode.
  ASSERT_NE(vendor + 1, prompts.end());
  EXPECT_EQ(*(vendor + 1), "Inserted line");
  EXPECT_EQ(*(vendor + 2), "Mode");
  EXPECT_TRUE(page.lines[size_t(vendor + 1 - prompts.begin())].inserted);
}

TEST_F(BrowserTest, TheWorkingCopyStaysApartFromTheVariableUntilSaved) {
  StoreSetup({{kModeOffset, 0}, {500, 0x55}});
  const auto set = Set();
  const auto& mode = ItemWithPrompt(set, T_CHOICE);
  EXPECT_FALSE(browser_->Dirty());
  ASSERT_TRUE(browser_->SetValue(set, mode, 1));
  EXPECT_TRUE(browser_->Dirty());
  EXPECT_EQ(StoredByte(kModeOffset), 0);
  EXPECT_EQ(browser_->ValueText(set, mode), "On");

  // Meanwhile a platform driver rewrites another byte of the stored record:
  // the save keeps it.
  auto stored = *machine_.variables().Data(u"Setup", kSetupVariableGuid);
  // Changes a copy of the stored bytes and puts it back without the browser's knowledge. The
  // working copy was taken earlier and still has 0x55 at this offset.
  stored[500] = 0x66;
  machine_.variables().Put({u"Setup", kSetupVariableGuid, 7, stored});

  // Writing the whole working copy would bring 0x55 back at byte 500. The checks below require
  // that the changed mode byte reaches the store while the newer 0x66 survives.
  const auto saved = browser_->Save();
  // One entry per variable written; the size and attributes are then compared with those of the
  // stored record.
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].size, kSetupSize);
  EXPECT_EQ(saved[0].attributes, 7u);
  EXPECT_EQ(StoredByte(kModeOffset), 1);
  EXPECT_EQ(StoredByte(500), 0x66);
  EXPECT_FALSE(browser_->Dirty());
  EXPECT_TRUE(browser_->Save().empty()) << "nothing changed since the last save";

  // Discarding drops the copy: the next use reads the variable again.
  browser_->SetValue(set, mode, 0);
  // The unsaved 0 is dropped, and the text goes back to the stored 1, which is the option "On".
  browser_->Discard();
  EXPECT_EQ(browser_->ValueText(set, mode), "On");
}

TEST_F(BrowserTest, ANewVariableIsCreatedWithTheFormSetsSize) {
  const auto set = Set();
  // No record has been stored in this test beforehand, so the save has to create the variable and
  // cannot take its size or attributes from an existing one.
  browser_->SetValue(set, ItemWithPrompt(set, T_CHOICE), 1);
  browser_->Save();
  const auto v = machine_.variables().Find(u"Setup", kSetupVariableGuid);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->data.size(), kSetupSize);
  EXPECT_EQ(v->attributes, 7u);
}

TEST_F(BrowserTest, AHeaderIsTheFormSetWithoutItsForms) {
  const std::vector<sim::browser::FormSetModel> sets = browser_->FormSets();
  const std::vector<sim::browser::FormSetModel> headers = browser_->FormSetHeaders();
  ASSERT_FALSE(sets.empty());
  // Equal sizes are asserted first because the loop pairs the two lists by index.
  ASSERT_EQ(headers.size(), sets.size());
  for (size_t i = 0; i < sets.size(); ++i) {
    const sim::browser::FormSetModel& h = headers[i];
    EXPECT_FALSE(sets[i].forms.empty());
    EXPECT_TRUE(h.forms.empty());
    EXPECT_EQ(h.handle, sets[i].handle);
    EXPECT_EQ(h.guid, sets[i].guid);
    EXPECT_EQ(h.title, sets[i].title);
    EXPECT_EQ(h.callback_handle, sets[i].callback_handle);
    EXPECT_EQ(h.form_class, sets[i].form_class);
    EXPECT_EQ(h.nv_data_size, sets[i].nv_data_size);
    // The same working copy as the whole form set's.
    EXPECT_EQ(&browser_->SetupCopy(h), &browser_->SetupCopy(sets[i]));
  }
}

TEST_F(BrowserTest, DefaultsComeFromTheOpCodes) {
  // The stored values differ from the defaults, so an untouched question would show up: mode goes
  // from 1 to 0, the checkbox from 0 to 1, the level from 7 to 300. Byte 900 belongs to no
  // question.
  StoreSetup({{kModeOffset, 1}, {kCheckOffset, 0}, {kLevelOffset, 7}, {900, 9}});
  const auto set = Set();
  // The default sits in a different place for each kind of question: on the flagged option of the
  // choice, in the checkbox's own flags, and in the default field of the numeric.
  browser_->LoadDefaults(set);
  EXPECT_EQ(browser_->Value(set, ItemWithPrompt(set, T_CHOICE)), 0u);
  EXPECT_EQ(browser_->Value(set, ItemWithPrompt(set, T_CHECK)), 1u);
  EXPECT_EQ(browser_->Value(set, ItemWithPrompt(set, T_NUMBER)), 300u);
  const auto* copy = browser_->working().Find(u"Setup", kSetupVariableGuid);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->data[900], 9) << "bytes of no question keep their value";
  EXPECT_EQ(StoredByte(kModeOffset), 1) << "defaults change the working copy only";
}

// ---------------------------------------------------------------------------
// Callbacks
// ---------------------------------------------------------------------------

TEST_F(BrowserTest, ACallbackGetsTheWorkingCopyAndTheTypedText) {
  StoreSetup({{kModeOffset, 1}});
  // Taken before the call, so that the comparison at the end shows whether the answer packet was
  // freed.
  const uint64_t outstanding = boot_->pool().Stats().outstanding_blocks;
  // Tells the recording callback to write 0x77 at offset 600 of the buffer it is given.
  answer_.poke = std::make_pair(size_t(600), uint8_t(0x77));
  const auto a = browser_->Callback(handle_, 0x22, u"secret");
  ASSERT_TRUE(a.reached) << a.problem;
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].key, 0x22);
  EXPECT_EQ(calls_[0].text, u"secret");
  EXPECT_EQ(calls_[0].self, &callback_);
  const auto* copy = browser_->working().Find(u"Setup", kSetupVariableGuid);
  ASSERT_TRUE(copy);
  // Compares addresses, not contents: the callback must be handed the working copy's own buffer,
  // or its writes would be lost.
  EXPECT_EQ(calls_[0].working_copy, copy->data.data());
  EXPECT_EQ(copy->data[600], 0x77) << "the callback wrote into the working copy";
  EXPECT_EQ(StoredByte(600), 0);
  EXPECT_EQ(a.LetterText(), "S");
  EXPECT_EQ(sim::browser::AnswerMessage(a), "Password changed.");
  EXPECT_EQ(boot_->pool().Stats().outstanding_blocks, outstanding) << "the packet went back to the pool";
}

TEST_F(BrowserTest, APacketWithoutALetterOrNoPacketAnswersNone) {
  // The callback still allocates a packet but puts no letter in it, so what the browser finds
  // there is whatever the pool filled the block with.
  answer_.letter.reset();
  auto a = browser_->Callback(handle_, 5);
  EXPECT_TRUE(a.packet);
  EXPECT_EQ(a.LetterText(), "none") << "the pool's fill bytes are no letter";
  // LetterText is the same for an empty packet and for no packet; the packet flag is what tells
  // the two apart.
  answer_.allocate_packet = false;
  a = browser_->Callback(handle_, 5);
  EXPECT_FALSE(a.packet);
  EXPECT_EQ(a.LetterText(), "none");
  EXPECT_EQ(sim::browser::AnswerMessage(a), "");
}

TEST_F(BrowserTest, CallbacksFollowTheRePointedCallbackHandle) {
  EFI_FORM_CALLBACK_PROTOCOL second{};
  second.Callback = &RecordingCallback;
  // A null handle on input makes InstallProtocol create a new one, so the second interface does
  // not end up on the first callback's handle.
  EFI_HANDLE second_handle = nullptr;
  ASSERT_EQ(boot_->InstallProtocol(kFormCallbackProtocolGuid, &second, &second_handle), EFI_SUCCESS);
  EFI_HII_UPDATE_DATA update{};
  // Requests a change of the form set's callback handle. The rest of the zeroed structure carries
  // no op codes, so no lines are added or removed.
  update.FormSetUpdate = 1;
  update.FormCallbackHandle = reinterpret_cast<uintptr_t>(second_handle);
  ASSERT_EQ(db_->UpdateForm(handle_, 0, false, &update), EFI_SUCCESS);
  browser_->Callback(handle_, 7);
  ASSERT_EQ(calls_.size(), 1u);
  // Both interfaces share one recording function, so the self pointer is what shows which of them
  // was called.
  EXPECT_EQ(calls_[0].self, &second);
}

TEST_F(BrowserTest, AChangedQuestionCallsWithTheKeyOfItsChosenOption) {
  const auto set = Set();
  const auto& mode = ItemWithPrompt(set, T_CHOICE);
  browser_->SetValue(set, mode, 1);
  // The value has to be set before this call, because the key is taken from the option now chosen.
  // Value 1 is "On", which is interactive with key 0x31; the question's own op code names no key.
  const auto a = browser_->AfterChange(set, mode);
  ASSERT_TRUE(a);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].key, 0x31);
  browser_->SetValue(set, mode, 0);
  EXPECT_FALSE(browser_->AfterChange(set, mode)) << "an option that is not interactive calls nothing";
  // The checkbox has the default flag but not the interactive one, so a change to it makes no
  // call.
  EXPECT_FALSE(browser_->AfterChange(set, ItemWithPrompt(set, T_CHECK)));
}

TEST_F(BrowserTest, AFormSetWithoutACallbackInterfaceIsNotReached) {
  // 0x12345 goes in as the callback handle, a number under which no callback interface is
  // installed.
  std::vector<uint8_t> stream = sim::MakeFormSetOpCode(kSetupVariableGuid, 2, 0, 0x12345, 1, 0, kSetupSize);
  sim::Append(stream, Op(ifr::END_FORM_SET));
  // The pack is kept in the fixture's list, and the source entry below points into it, so the
  // bytes outlive this statement.
  packs_.push_back(sim::BuildIfrPack(stream));
  const std::vector<sim::PackSource> sources = {{packs_.back().data(), packs_.back().size()}};
  EFI_HII_HANDLE other = 0;
  ASSERT_EQ(db_->NewPack(&kSetupVariableGuid, sources, &other), EFI_SUCCESS);
  const auto a = browser_->Callback(other, 1);
  EXPECT_FALSE(a.reached);
  EXPECT_NE(a.problem.find("no form-callback interface"), std::string::npos) << a.problem;
  EXPECT_TRUE(calls_.empty());
}

// ---------------------------------------------------------------------------
// Plain text and page names
// ---------------------------------------------------------------------------

TEST_F(BrowserTest, TheTextViewFollowsLinksOnce) {
  StoreSetup({{kModeOffset, 1}});
  const std::string text = sim::browser::RenderFormSet(*browser_, Set());
  EXPECT_NE(text.find("=== Main (class 1, handle " + std::to_string(handle_) + ") ==="), std::string::npos) << text;
  // Prompts are padded so that the values line up in one column; the number of blanks in these
  // expected strings is part of the check.
  EXPECT_NE(text.find("  Mode                            [On]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Greyed choice                   [Off]  (greyed)"), std::string::npos) << text;
  EXPECT_NE(text.find("Password                        [Enter]"), std::string::npos) << text;
  EXPECT_NE(text.find("  > Details\n      [Details Form]\n"), std::string::npos) << text;
  // The first and last occurrence coincide when the title is printed once. The two forms link to
  // each other, so following links without remembering the forms already shown would not end.
  EXPECT_EQ(text.find("[Main Form]"), text.rfind("[Main Form]")) << "the link back is not followed\n" << text;
  EXPECT_EQ(text.find("Hidden choice"), std::string::npos);
}

TEST_F(BrowserTest, PagesAreNamedByClassNameTitleOrNumber) {
  const auto sets = browser_->FormSets();
  using sim::browser::SelectPages;
  // One form set is registered, so each accepted way of naming it has to select exactly that one:
  // its class number, its title in either case, "all", and an empty list of names.
  EXPECT_EQ(SelectPages(*browser_, sets, {"1"}).size(), 1u);
  EXPECT_EQ(SelectPages(*browser_, sets, {"main"}).size(), 1u);
  EXPECT_EQ(SelectPages(*browser_, sets, {"MAIN"}).size(), 1u);
  EXPECT_EQ(SelectPages(*browser_, sets, {"all"}).size(), 1u);
  EXPECT_EQ(SelectPages(*browser_, sets, {}).size(), 1u);
  EXPECT_THROW(SelectPages(*browser_, sets, {"advanced"}), sim::browser::PageNameError);
  try {
    SelectPages(*browser_, sets, {"nonsense"});
    // Reached only if the call above did not throw.
    FAIL();
  } catch (const sim::browser::PageNameError& e) {
    EXPECT_NE(std::string(e.what()).find("\"nonsense\""), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("main"), std::string::npos) << "the known pages are listed: " << e.what();
  }
  EXPECT_EQ(sim::browser::TitleSlug("Firmware and Chipset"), "firmware-and-chipset");
}

TEST_F(BrowserTest, TextsComeInTheChosenLanguageOrTheFirstOne) {
  auto fra = EnglishTexts();
  fra[0] = u"fra";
  fra[T_CHOICE] = u"Mode fran\u00E7ais";
  // An empty text in the chosen language counts as present: the lookup must return it as it is and
  // not fall back to the English "Vendor".
  fra[T_INFO] = u"";
  const EFI_HII_HANDLE h = Register(PageOps(), EnglishTexts(), fra, 2);
  browser_->SetLanguage(u"fra");
  // The expected text is UTF-8, where U+00E7 becomes the bytes C3 A7. The literal is split because
  // the "a" of "ais" would otherwise be read as another digit of the hex escape.
  EXPECT_EQ(browser_->Text(h, T_CHOICE), "Mode fran\xC3\xA7" "ais");
  EXPECT_EQ(browser_->Text(h, T_INFO), "");
  browser_->SetLanguage(u"deu");
  EXPECT_EQ(browser_->Text(h, T_CHOICE), "Mode") << "a language the handle lacks falls back";
}

}  // namespace

// ---------------------------------------------------------------------------
// Export
// ---------------------------------------------------------------------------

namespace {

// A setting store that has seen a read and two writes.
class RecordedSettings : public sim::PlatformComponent, public sim::browser::SettingCallSource {
 public:
  void Start(sim::Boot&) override {}
  std::vector<sim::browser::SettingCall> SettingCalls() const override {
    using sim::browser::SettingOp;
    // The ids are deliberately out of numerical order, so an export that sorted its entries would
    // not match the expected text.
    return {{SettingOp::Set, 9284, {0x01}, EFI_SUCCESS},
            {SettingOp::Get, 64, {}, EFI_NOT_FOUND},
            {SettingOp::Set, 119, {0x0A, 0x0B}, EFI_SUCCESS}};
  }
};

TEST(Export, ListsTheSettingStoresCallsInOrder) {
  // A component type takes two functions: one turns a profile node into a configuration value, the
  // other builds the component from that value. This one needs no configuration, so a plain 0
  // fills the slot and is ignored.
  sim::RegisterComponentType({"recorded_settings", [](const sim::ProfileNode&) { return std::any(0); },
                              [](const std::any&) -> std::unique_ptr<sim::PlatformComponent> {
                                return std::make_unique<RecordedSettings>();
                              }});
  sim::Profile profile = sim::PlainUefiProfile();
  // Takes out the profile's own setting store, leaving the recorder to supply the calls.
  profile.components.erase("setting_store");
  profile.components["recorded_settings"] = std::any(0);
  {
    // The inner scope destroys the browser and the machine, with the component it created, before
    // the type is unregistered.
    sim::Machine machine(sim::MachineOptions{{}, profile, sim::DefaultDriverModule()});
    sim::Boot& boot = machine.PowerOn();
    Browser browser(boot);
    const auto doc = sim::browser::ExportDocument(boot, browser);
    // The comparison is on the dumped text, so key order and number formats count too. Values are
    // lowercase hex in byte order, 0x0A 0x0B giving "0a0b", and EFI_NOT_FOUND is error code 14
    // with the top bit of 64 set.
    EXPECT_EQ(doc["settings"].dump(),
              R"([{"op":"set","id":9284,"size":1,"value":"01","status":"0x0000000000000000"},)"
              R"({"op":"get","id":64,"size":0,"value":"","status":"0x800000000000000E"},)"
              R"({"op":"set","id":119,"size":2,"value":"0a0b","status":"0x0000000000000000"}])");
    EXPECT_TRUE(doc["entry_status"].is_null()) << "the driver did not run";
    EXPECT_TRUE(doc["formsets"].empty());
  }
  // The registration is not tied to the machine's lifetime, so it is undone here to keep the type
  // out of later tests.
  sim::UnregisterComponentType("recorded_settings");
}

TEST(Export, OpCodesCarryTheTablesFieldNames) {
  const auto text = sim::browser::OpCodeJson(
      Op(ifr::TEXT, {{"help", 5}, {"text", 6}, {"text_two", 7}, {"flags", 4}, {"key", 0x1234}}));
  // Field values come out in decimal: the key 0x1234 is written as 4660.
  EXPECT_EQ(text.dump(), R"({"op":"TEXT","help":5,"text":6,"text_two":7,"flags":4,"key":4660})");
  const auto list = sim::browser::OpCodeJson(EqIdList(0x20, 1, {3, 7}));
  EXPECT_EQ(list["value_list"], 3);
  // The first value, 3, has a named field in the op code. The 7 follows the fixed part as a 16-bit
  // number, low byte first, hence 07 00.
  EXPECT_EQ(list["extra"], "0700") << "the further values, as bytes";
  const auto set = sim::browser::OpCodeJson(sim::MakeFormSetOpCode(kSetupVariableGuid, 1, 0));
  EXPECT_EQ(set["guid"], "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9");
  // An op code number that the table does not have: 0x7E is 126. Its second byte, 3, is the total
  // length, and the export keeps the entire op code, header included, as hex.
  const std::vector<uint8_t> unknown = {0x7E, 3, 9};
  EXPECT_EQ(sim::browser::OpCodeJson(unknown).dump(), R"({"op":"UNKNOWN","number":126,"bytes":"7e0309"})");
}

// What the export and the boot report write for form sets: handles as the
// protocol database's numbers, form sets in handle order.
using ExportOfFormSets = BrowserFixture;

TEST_F(ExportOfFormSets, CallbackHandlesAreTheProtocolDatabasesNumbers) {
  const std::vector<std::vector<uint8_t>> form = {Op(ifr::FORM, {{"form_id", 1}, {"form_title", 1}}),
                                                  Op(ifr::END_FORM)};
  // The first text fills slot 0, so "Title" gets token 1, which the form op code uses as its
  // title.
  const EFI_HII_HANDLE h = Register(form, {u"English", u"Title"});
  Browser browser(*boot_);
  const uint64_t number = boot_->protocols().HandleNumber(callback_handle_);
  // Makes sure the handle is known to the protocol database, so that the comparisons below are
  // against a real number.
  ASSERT_NE(number, 0u);
  auto doc = sim::browser::ExportDocument(*boot_, browser);
  EXPECT_EQ(doc["formsets"][0]["callback_handle"], number);
  // The handle appears twice in the export, on the form set and in its first op code, and both
  // places must give the same translated number.
  EXPECT_EQ(doc["formsets"][0]["opcodes"][0]["callback_handle"], number);

  // Re-pointed to a value that names no handle of the boot: null, not the value.
  EFI_HII_UPDATE_DATA update{};
  update.FormSetUpdate = 1;
  update.FormCallbackHandle = 0x12345678;
  ASSERT_EQ(db_->UpdateForm(h, 0, false, &update), EFI_SUCCESS);
  // The document is a snapshot, so it has to be exported again to show the update.
  doc = sim::browser::ExportDocument(*boot_, browser);
  EXPECT_TRUE(doc["formsets"][0]["callback_handle"].is_null());
  EXPECT_TRUE(doc["formsets"][0]["opcodes"][0]["callback_handle"].is_null());
}

TEST_F(ExportOfFormSets, TheBootReportListsFormSetsInHandleOrderAsTheExportDoes) {
  const std::vector<std::vector<uint8_t>> form = {Op(ifr::FORM, {{"form_id", 1}, {"form_title", 1}}),
                                                  Op(ifr::END_FORM)};
  // The class numbers run against the order of registration: class 8 gets handle 1 and class 2
  // gets handle 2. Output sorted by class would therefore fail the checks below.
  Register(form, {u"English", u"Power"}, {}, 8);
  Register(form, {u"English", u"Advanced"}, {}, 2);
  Browser browser(*boot_);
  const std::string report = sim::browser::BootReport(*boot_, browser);
  // The trailing blank closes the number, so "class 8 " cannot match a longer one such as 80.
  const size_t first = report.find("handle 1 class 8 "), second = report.find("handle 2 class 2 ");
  ASSERT_NE(first, std::string::npos) << report;
  ASSERT_NE(second, std::string::npos) << report;
  EXPECT_LT(first, second) << report;
  const auto doc = sim::browser::ExportDocument(*boot_, browser);
  EXPECT_EQ(doc["formsets"][0]["class"], 8);
  EXPECT_EQ(doc["formsets"][1]["class"], 2);
}

}  // namespace
