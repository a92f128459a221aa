// The six form sets of the built-in notebook, as its boot left them (the
// pages' insertions at their labels included), translated into UEFI
// packages and read back with the tests' own reader: well formed, every
// question where the Framework form set has it, every condition evaluated
// as the Framework browser evaluates it, every text in both languages.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "bridge_support.h"
#include "firmware/shared/bridge/form_stream.h"
#include "services/ifr_opcodes.h"
#include "sim/text.h"

using namespace bridge_test;
using bridge::QuestionRole;

namespace {

constexpr UINT16 kClasses[] = {1, 2, 4, 8, 16, 32};

class FormSets : public ::testing::TestWithParam<UINT16> {
 protected:
  void SetUp() override {
    NotebookBoot& nb = Notebook();
    for (const auto& set : nb.browser.FormSets())
      if (set.form_class == GetParam()) model = set;
    ASSERT_NE(model.handle, 0) << "no form set of class " << GetParam();
    reg = &nb.Registration(model.handle);
    tr = Translate(*reg);
    ASSERT_EQ(tr->status, EFI_SUCCESS);
    ASSERT_TRUE(tr->read.form_set);
  }

  // Framework questions of the stream, by ordinal.
  std::map<UINT32, bridge::StreamOp> FrameworkQuestions() const {
    std::map<UINT32, bridge::StreamOp> out;
    bridge::FormStream s(reg->Form);
    for (bridge::StreamOp op; s.Next(&op);) {
      const UINT8 n = op.Number();
      const bool action = n == ifr::TEXT && (op.U8(8) & ifr::FLAG_INTERACTIVE) && op.U16(9) != 0;
      if (n == ifr::ONE_OF || n == ifr::CHECKBOX || n == ifr::NUMERIC || n == ifr::STRING || n == ifr::PASSWORD ||
          n == ifr::REF || action)
        out[op.Ordinal] = op;
    }
    return out;
  }

  sim::browser::FormSetModel model;
  const hii_core::Registration* reg = nullptr;
  std::unique_ptr<Translated> tr;
};

TEST_P(FormSets, TranslateWithoutProblemsIntoAWellFormedList) {
  EXPECT_EQ(tr->t.ProblemCount, 0u) << bridge::ProblemName(tr->t.Problems[0].What) << " at op-code "
                                    << tr->t.Problems[0].Ordinal;
  EXPECT_TRUE(tr->read.problems.empty()) << tr->read.problems[0];
  EXPECT_TRUE(tr->read.ended);
  const auto& fs = tr->forms();
  EXPECT_TRUE(fs.problems.empty()) << fs.problems[0];
  EXPECT_EQ(fs.guid, kTestFormSetGuid);
  EXPECT_EQ(fs.title, model.title);
  ASSERT_EQ(fs.class_guids.size(), 1u);
  EXPECT_EQ(fs.class_guids[0], uefi::kPlatformSetupFormSetGuid);
  // Every scope opened is closed, the last END closing the form set.
  EXPECT_EQ(fs.ops.back().number, uefi::END);
  EXPECT_EQ(fs.ops.back().depth, 1u);
  // The store: "Setup" under the Framework form set's GUID, its size, NV|BS|RT.
  ASSERT_EQ(fs.var_stores.size(), 1u);
  EXPECT_EQ(fs.var_stores[0].name, "Setup");
  EXPECT_EQ(fs.var_stores[0].guid, GuidFromText("EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9"));
  EXPECT_EQ(fs.var_stores[0].size, 1956);
  EXPECT_EQ(fs.var_stores[0].attributes, 7u);
  EXPECT_EQ(fs.var_stores[0].id, bridge::kSetupVarStoreId);
  // One UEFI form per Framework form, same ids and titles.
  ASSERT_EQ(fs.forms.size(), model.forms.size());
  for (size_t f = 0; f < fs.forms.size(); ++f) {
    EXPECT_EQ(fs.forms[f].id, model.forms[f].id);
    EXPECT_EQ(fs.forms[f].title, model.forms[f].title);
  }
}

TEST_P(FormSets, QuestionIdsAreUniqueAndEveryOperandIsAQuestionOfItsForm) {
  const auto& fs = tr->forms();
  std::set<uint16_t> ids;
  for (const auto& s : fs.statements)
    if (s.question) EXPECT_TRUE(ids.insert(s.question_id).second) << "question id " << s.question_id << " twice";
  EXPECT_EQ(ids.count(0), 0u);
  size_t operands = 0;
  for (const auto& s : fs.statements)
    for (size_t c : s.conditions)
      for (const auto& op : fs.conditions[c].expression) {
        std::vector<uint16_t> refs;
        if (op.number == uefi::EQ_ID_VAL || op.number == uefi::EQ_ID_VAL_LIST) refs = {op.U16(2)};
        if (op.number == uefi::EQ_ID_ID) refs = {op.U16(2), op.U16(4)};
        for (uint16_t id : refs) {
          ++operands;
          const auto* q = fs.QuestionById(id);
          ASSERT_NE(q, nullptr) << "condition reads question " << id << ", which does not exist";
          EXPECT_EQ(q->form, s.form) << "question " << id << " is in another form";
          EXPECT_EQ(q->var_store, bridge::kSetupVarStoreId);
          EXPECT_NE(q->width, 0);
        }
      }
  if (GetParam() == 1) EXPECT_GT(operands, 100u);
}

TEST_P(FormSets, EveryFrameworkQuestionIsOneUefiQuestionAtItsPlace) {
  const auto& fs = tr->forms();
  std::map<UINT32, std::vector<const bridge::QuestionEntry*>> by_ordinal;
  for (const auto& q : tr->t.Questions)
    if (q.Role != QuestionRole::Hidden) by_ordinal[q.Ordinal].push_back(&q);
  const auto questions = FrameworkQuestions();
  EXPECT_EQ(by_ordinal.size(), questions.size());
  for (const auto& [ordinal, op] : questions) {
    const auto& entries = by_ordinal[ordinal];
    ASSERT_EQ(entries.size(), 1u) << "Framework op-code " << ordinal << " has " << entries.size() << " entries";
    const bridge::QuestionEntry& q = *entries[0];
    const auto* s = fs.QuestionById(q.QuestionId);
    ASSERT_NE(s, nullptr) << "op-code " << ordinal << ": UEFI question " << q.QuestionId << " missing";
    const UINT8 n = op.Number();
    if (n == ifr::ONE_OF || n == ifr::CHECKBOX || n == ifr::NUMERIC || n == ifr::STRING) {
      EXPECT_EQ(s->var_store, bridge::kSetupVarStoreId);
      EXPECT_EQ(s->offset, op.U16(2)) << "op-code " << ordinal;
      EXPECT_EQ(s->width, op.U8(4)) << "op-code " << ordinal;
      EXPECT_EQ(s->op.number, n);  // the same numbers in both encodings
    } else if (n == ifr::PASSWORD) {
      // A password question stores nothing: typed text goes to the callback.
      EXPECT_EQ(s->op.number, uefi::PASSWORD);
      EXPECT_EQ(s->var_store, 0);
      EXPECT_EQ(q.Offset, op.U16(2));
      EXPECT_EQ(q.Width, op.U8(4));
      EXPECT_TRUE(s->flags & uefi::EFI_IFR_FLAG_CALLBACK);
    } else {
      EXPECT_EQ(s->op.number, n == ifr::REF ? uefi::REF : uefi::ACTION);
      EXPECT_EQ(s->var_store, 0);
    }
  }
}

// The Framework browser's reading of each shown item and the UEFI reading of
// the statement it became agree, on the boot's record and on other records.
TEST_P(FormSets, ConditionsHoldAsInTheFrameworkBrowser) {
  NotebookBoot& nb = Notebook();
  auto& browser = nb.browser;
  const auto& fs = tr->forms();
  std::set<UINT32> merged;
  for (const auto& q : tr->t.Questions)
    if (q.Role == QuestionRole::Merged) merged.insert(q.Ordinal);

  std::vector<std::vector<uint8_t>> records;
  const std::vector<uint8_t> original = browser.SetupCopy(model).data;
  records.push_back(original);
  records.push_back(std::vector<uint8_t>(original.size(), 0));
  records.push_back(std::vector<uint8_t>(original.size(), 1));
  std::mt19937 random(7);
  const uint8_t values[] = {0, 1, 2, 7, 255};
  for (int r = 0; r < 6; ++r) {
    std::vector<uint8_t> rec(original.size());
    for (auto& b : rec) b = values[random() % 5];
    records.push_back(rec);
  }
  size_t compared = 0;
  for (const auto& record : records) {
    browser.SetupCopy(model).data = record;
    for (size_t f = 0; f < model.forms.size(); ++f) {
      std::vector<const sim::browser::Item*> framework;
      for (const auto& item : model.forms[f].items)
        if (item.Shown() && !merged.count(UINT32(item.opcode))) framework.push_back(&item);
      std::vector<const uefi_reader::Statement*> translated;
      for (size_t s : fs.forms[f].statements)
        if (!fs.statements[s].hidden) translated.push_back(&fs.statements[s]);
      ASSERT_EQ(framework.size(), translated.size()) << "form " << model.forms[f].id;
      for (size_t i = 0; i < framework.size(); ++i) {
        const auto& item = *framework[i];
        const auto& st = *translated[i];
        STRING_REF prompt = st.prompt;
        if (st.op.number == uefi::ACTION)
          for (const auto& c : tr->t.Composed)
            if (c.Id == st.prompt) prompt = c.First;
        EXPECT_EQ(prompt, item.prompt) << "form " << model.forms[f].id << " item " << i;
        const uefi_reader::Visibility uefi = uefi_reader::VisibilityOf(fs, st, record);
        EXPECT_EQ(uefi.suppressed, browser.Suppressed(model, item)) << "form " << model.forms[f].id << " item " << i;
        EXPECT_EQ(uefi.grayed, browser.Grayed(model, item)) << "form " << model.forms[f].id << " item " << i;
        ++compared;
      }
    }
  }
  browser.SetupCopy(model).data = original;
  EXPECT_GT(compared, 0u);
}

// Every string id the form package names is in both string packages, with
// the text the Framework browser shows in that language.
TEST_P(FormSets, EveryStringIdIsDefinedInBothLanguages) {
  NotebookBoot& nb = Notebook();
  const auto& fs = tr->forms();
  ASSERT_EQ(tr->read.strings.size(), 2u);
  for (const auto& [tag, code] : {std::pair{"en-US", u"eng"}, std::pair{"fr-FR", u"fra"}}) {
    const auto* strings = tr->Strings(tag);
    ASSERT_NE(strings, nullptr) << tag;
    EXPECT_TRUE(strings->problems.empty()) << strings->problems[0];
    ASSERT_TRUE(strings->texts.count(strings->language_name));
    for (uint16_t id : fs.string_ids) {
      ASSERT_TRUE(strings->texts.count(id)) << tag << " lacks string " << id;
      if (id < reg->TokenCount)
        EXPECT_EQ(sim::Ucs2ToUtf8(strings->texts.at(id)), sim::browser::DisplayText(nb.db, code, model.handle, id))
            << tag << " string " << id;
    }
  }
  // The two languages differ where the form set has French texts.
  EXPECT_NE(tr->Strings("en-US")->texts.at(fs.title), tr->Strings("fr-FR")->texts.at(fs.title));
}

INSTANTIATE_TEST_SUITE_P(SixFormSets, FormSets, ::testing::ValuesIn(kClasses),
                         [](const auto& info) { return "Class" + std::to_string(info.param); });

// What the main page's pages inserted reaches the translation: the graphics
// choice at its label, the feature links, the log lines; the hidden keys
// leave nothing.
TEST(Insertions, TheMainPageInsertionsAreTranslated) {
  NotebookBoot& nb = Notebook();
  const auto handle = nb.FormSetHandles()[0];
  const auto tr = Translate(nb.Registration(handle));
  ASSERT_EQ(tr->status, EFI_SUCCESS);
  const auto& fs = tr->forms();
  const uefi_reader::Statement* choice = nullptr;
  for (const auto& s : fs.statements)
    if (s.op.number == uefi::ONE_OF && s.offset == 1807) choice = &s;
  ASSERT_NE(choice, nullptr);
  EXPECT_EQ(choice->options.size(), 4u);  // the capability bit is set on the notebook
  ASSERT_EQ(choice->defaults.size(), 1u);
  EXPECT_EQ(choice->defaults[0].U8(5), 0);  // Auto
  size_t inserted = 0, inserted_hidden = 0;
  bridge::FormStream s(nb.Registration(handle).Form);
  for (bridge::StreamOp op; s.Next(&op);) {
    inserted += op.Inserted;
    inserted_hidden += op.Inserted && op.Number() == ifr::HIDDEN;
  }
  EXPECT_GE(inserted, 34u);
  EXPECT_EQ(inserted_hidden, 6u);
  size_t links = 0;
  for (const auto& st : fs.statements) links += st.op.number == uefi::REF;
  EXPECT_GE(links, 8u + 4u);  // the main form's eight and the inserted ones
}

// The password slots: per slot one UEFI password question (the new entry's)
// for its current, new and confirm keys; the supervisor's check entry a
// question of its own.
TEST(Exchanges, EachSlotIsOneExchange) {
  NotebookBoot& nb = Notebook();
  const auto tr = Translate(nb.Registration(nb.FormSetHandles()[0]));
  ASSERT_EQ(tr->status, EFI_SUCCESS);
  std::vector<std::array<UINT16, 3>> got;
  for (const auto& x : tr->t.Exchanges) {
    got.push_back({x.CurrentKey, x.NewKey, x.ConfirmKey});
    EXPECT_NE(x.CurrentOrdinal, bridge::kNone);
  }
  // In the order of the page: the drive slots B2 before B3.
  const std::vector<std::array<UINT16, 3>> want = {{33, 34, 35}, {48, 49, 50},  {64, 65, 66},
                                                   {80, 81, 82}, {112, 113, 114}, {96, 97, 98}};
  EXPECT_EQ(got, want);
  size_t checks = 0, passwords = 0;
  for (const auto& q : tr->t.Questions) {
    checks += q.Role == QuestionRole::Check;
    if (q.Role == QuestionRole::Check) EXPECT_EQ(q.Key, 36);
  }
  for (const auto& s : tr->forms().statements) passwords += s.op.number == uefi::PASSWORD;
  EXPECT_EQ(checks, 1u);
  EXPECT_EQ(passwords, 7u);  // six exchanges and the check: 19 Framework entries
}

}  // namespace
