// The translation of each Framework op-code kind, as a table: the Framework
// op-codes of one form's body and the UEFI op-codes they become (the form's
// hidden questions included), byte for byte. The form set around them has
// a 16-byte record, the bridge's strings from 0x100 (so the hidden prompt is
// 0x101 and the first composed prompt 0x10F), question ids from 1.
#include <gtest/gtest.h>

#include <cctype>
#include <iomanip>
#include <sstream>

#include "bridge_support.h"
#include "firmware/shared/bridge/answers.h"
#include "sim/hii/pack_builder.h"

using namespace bridge_test;
using sim::MakeOpCode;

namespace {

using Ops = std::vector<std::vector<uint8_t>>;
constexpr EFI_GUID kSetup = GuidFromText("EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9");
constexpr UINT16 kRecord = 16;

// A Framework form set {FORM_SET, FORM 1, body, END_FORM, END_FORM_SET}
// registered with a database core of its own.
class FrameworkFormSet {
 public:
  explicit FrameworkFormSet(const Ops& body) {
    hii_core::Init(&db_, HostMemory());
    std::vector<uint8_t> ops = sim::MakeFormSetOpCode(kSetup, 1, 0, 0, 1, 2, kRecord);
    sim::Append(ops, MakeOpCode(ifr::FORM, {{"form_id", 1}, {"form_title", 3}}));
    for (const auto& op : body) sim::Append(ops, op);
    sim::Append(ops, MakeOpCode(ifr::END_FORM));
    sim::Append(ops, MakeOpCode(ifr::END_FORM_SET));
    pack_ = sim::BuildIfrPack(ops);
    const hii_core::PackSource source{pack_.data(), pack_.size()};
    EFI_HII_HANDLE h = 0;
    status_ = hii_core::NewPack(&db_, &kSetup, &source, 1, &h);
    reg_ = hii_core::Find(&db_, h);
  }
  ~FrameworkFormSet() { hii_core::Destroy(&db_); }
  EFI_STATUS status() const { return status_; }
  const hii_core::Registration& reg() const { return *reg_; }

 private:
  hii_core::Database db_;
  std::vector<uint8_t> pack_;
  EFI_STATUS status_;
  const hii_core::Registration* reg_ = nullptr;
};

struct Translation {
  std::unique_ptr<Translated> tr;
  std::string body;  // the form's op-codes between FORM and its END, as hex
};

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::ostringstream s;
  for (size_t i = 0; i < bytes.size(); ++i) s << (i ? " " : "") << std::hex << std::setw(2) << std::setfill('0') << int(bytes[i]);
  return s.str();
}

std::string Spaced(const char* hex) {
  std::string out;
  for (const char* p = hex; *p; ++p)
    if (std::isxdigit(static_cast<unsigned char>(*p))) {
      if (!out.empty() && out.size() % 3 == 2) out += ' ';
      out += char(std::tolower(static_cast<unsigned char>(*p)));
    }
  return out;
}

Translation TranslateBody(const Ops& body) {
  FrameworkFormSet set(body);
  EXPECT_EQ(set.status(), EFI_SUCCESS);
  Translation out;
  auto tr = std::make_unique<Translated>();
  tr->status = bridge::Translate(tr->memory, set.reg(), bridge::TranslateOptions{kTestFormSetGuid, 0x100}, &tr->t);
  if (IsError(tr->status)) {
    out.tr = std::move(tr);
    return out;
  }
  hii_core::Array<UINT8> list{};
  EXPECT_EQ(bridge::BuildPackageList(tr->memory, set.reg(), tr->t, kTestFormSetGuid, bridge::Parts::FormsAndStrings,
                                     &list),
            EFI_SUCCESS);
  tr->list.assign(list.Items, list.Items + list.Count);
  list.Release(tr->memory);
  tr->read = uefi_reader::ReadPackageList(tr->list);
  // The form: from the op-code after FORM to the one before the form's END.
  const auto& ops = tr->read.form_set->ops;
  size_t form = 0;
  while (form < ops.size() && ops[form].number != uefi::FORM) ++form;
  std::vector<uint8_t> bytes;
  for (size_t i = form + 1; i + 2 < ops.size(); ++i) bytes.insert(bytes.end(), ops[i].bytes.begin(), ops[i].bytes.end());
  out.body = Hex(bytes);
  out.tr = std::move(tr);
  return out;
}

auto Op(UINT8 n, std::initializer_list<sim::OpFieldInit> f = {}) { return MakeOpCode(n, f); }
std::vector<uint8_t> Password(UINT16 prompt, UINT16 key) {
  return Op(ifr::PASSWORD, {{"question_id", 8}, {"width", 4}, {"prompt", prompt}, {"help", 6}, {"flags", 4},
                            {"key", key}, {"max_size", 31}});
}
std::vector<uint8_t> Eq(UINT16 offset, UINT16 value) {
  return Op(ifr::EQ_ID_VAL, {{"question_id", offset}, {"width", 1}, {"value", value}});
}
std::vector<uint8_t> Text(UINT16 text) { return Op(ifr::TEXT, {{"help", 6}, {"text", text}, {"text_two", 8}}); }
std::vector<uint8_t> EqList(UINT16 offset, std::vector<UINT16> values) {
  std::vector<uint8_t> op = Op(ifr::EQ_ID_LIST, {{"question_id", offset}, {"width", 1}, {"list_length", values.size()}});
  op.resize(7);
  for (UINT16 v : values) op.insert(op.end(), {uint8_t(v), uint8_t(v >> 8)});
  op[1] = uint8_t(op.size());
  return op;
}

struct Row {
  const char* kind;
  Ops framework;
  const char* uefi;  // hex, spaces and '|' as the reader likes
};

// clang-format off
const Row kTable[] = {
    {"SUBTITLE", {Op(ifr::SUBTITLE, {{"sub_title", 5}})},
     "02 07 0500 0000 00"},
    {"TEXT", {Text(7)},
     "03 08 0700 0600 0800"},
    {"TEXT interactive with a key: ACTION, prompt composed",
     {Op(ifr::TEXT, {{"help", 6}, {"text", 7}, {"text_two", 8}, {"flags", ifr::FLAG_INTERACTIVE}, {"key", 0x20}})},
     "0c 0f 0f01 0600 0100 0000 ffff 04 | 0000"},
    {"REF", {Op(ifr::REF, {{"form_id", 2}, {"prompt", 9}, {"help", 6}})},
     "0f 0f 0900 0600 0100 0000 ffff 00 | 0200"},
    {"ONE_OF, ONE_OF_OPTION x2, END_ONE_OF: defaults and a key on an option",
     {Op(ifr::ONE_OF, {{"question_id", 4}, {"width", 1}, {"prompt", 9}, {"help", 6}}),
      Op(ifr::ONE_OF_OPTION, {{"option", 10}, {"value", 1}, {"flags", ifr::FLAG_DEFAULT | ifr::FLAG_INTERACTIVE}, {"key", 0x30}}),
      Op(ifr::ONE_OF_OPTION, {{"option", 11}, {"value", 0}, {"flags", ifr::FLAG_RESET_REQUIRED}}),
      Op(ifr::END_ONE_OF)},
     "05 91 0900 0600 0100 0100 0400 14 | 00 00 01 00 "
     "09 07 0a00 10 00 01  09 07 0b00 00 00 00  5b 06 0000 00 01  29 02"},
    {"ONE_OF of two bytes", {Op(ifr::ONE_OF, {{"question_id", 4}, {"width", 2}, {"prompt", 9}, {"help", 6}}),
      Op(ifr::ONE_OF_OPTION, {{"option", 10}, {"value", 0x1234}, {"flags", ifr::FLAG_MANUFACTURING}}),
      Op(ifr::END_ONE_OF)},
     "05 94 0900 0600 0100 0100 0400 00 | 01 3412 3412 0000  09 08 0a00 20 01 3412  5b 07 0100 01 3412  29 02"},
    {"CHECKBOX, default set",
     {Op(ifr::CHECKBOX, {{"question_id", 5}, {"width", 1}, {"prompt", 9}, {"help", 6}, {"flags", ifr::FLAG_DEFAULT}})},
     "06 8e 0900 0600 0100 0100 0500 00 | 01  5b 06 0000 04 01  29 02"},
    {"NUMERIC interactive, default clamped into its range",
     {Op(ifr::NUMERIC, {{"question_id", 6}, {"width", 2}, {"prompt", 9}, {"help", 6}, {"flags", ifr::FLAG_INTERACTIVE},
                        {"key", 0x40}, {"minimum", 1}, {"maximum", 10}, {"step", 1}, {"default", 20}})},
     "07 94 0900 0600 0100 0100 0600 04 | 11 0100 0a00 0100  5b 07 0000 01 0a00  29 02"},
    {"STRING: at most the characters the field holds",
     {Op(ifr::STRING, {{"question_id", 8}, {"width", 6}, {"prompt", 9}, {"help", 6}, {"flags", ifr::FLAG_INTERACTIVE},
                       {"key", 0x50}, {"max_size", 15}})},
     "1c 10 0900 0600 0100 0100 0800 04 | 00 03 00"},
    {"PASSWORD alone: a check, no storage", {Password(12, 0x60)},
     "08 11 0c00 0600 0100 0000 ffff 04 | 0000 1f00"},
    {"PASSWORD x3 on one place: one exchange, the new entry's question", {Password(12, 0x61), Password(13, 0x62), Password(14, 0x63)},
     "08 11 0d00 0600 0200 0000 ffff 04 | 0000 1f00"},
    {"SUPPRESS_IF EQ_ID_VAL ... END_IF: a hidden question for the place",
     {Op(ifr::SUPPRESS_IF), Eq(4, 1), Text(7), Op(ifr::END_IF)},
     "0a 82 46 02  07 11 0101 0101 0100 0100 0400 01 | 10 00 ff 00  29 02 "
     "0a 82 12 06 0100 0100  03 08 0700 0600 0800  29 02"},
    {"GRAYOUT_IF with the question of the form that stores the place",
     {Op(ifr::CHECKBOX, {{"question_id", 5}, {"width", 1}, {"prompt", 9}, {"help", 6}}),
      Op(ifr::GRAYOUT_IF), Eq(5, 1), Text(7), Op(ifr::END_IF)},
     "06 8e 0900 0600 0100 0100 0500 00 | 00  5b 06 0000 04 00  29 02 "
     "19 82 12 06 0100 0100  03 08 0700 0600 0800  29 02"},
    {"infix AND NOT: postfix", {Op(ifr::SUPPRESS_IF), Eq(4, 1), Op(ifr::AND), Op(ifr::NOT), Eq(5, 2), Text(7), Op(ifr::END_IF)},
     "0a 82 46 02  07 11 0101 0101 0100 0100 0400 01 | 10 00 ff 00  07 11 0101 0101 0200 0100 0500 01 | 10 00 ff 00  29 02 "
     "0a 82 12 06 0100 0100  12 06 0200 0200  17 02  15 02  03 08 0700 0600 0800  29 02"},
    {"postfix stays", {Op(ifr::SUPPRESS_IF), Eq(4, 1), Eq(5, 2), Op(ifr::OR), Op(ifr::NOT), Text(7), Op(ifr::END_IF)},
     "0a 82 46 02  07 11 0101 0101 0100 0100 0400 01 | 10 00 ff 00  07 11 0101 0101 0200 0100 0500 01 | 10 00 ff 00  29 02 "
     "0a 82 12 06 0100 0100  12 06 0200 0200  16 02  17 02  03 08 0700 0600 0800  29 02"},
    {"EQ_ID_LIST: EQ_ID_VAL_LIST", {Op(ifr::SUPPRESS_IF), EqList(4, {0, 255}), Text(7), Op(ifr::END_IF)},
     "0a 82 46 02  07 11 0101 0101 0100 0100 0400 01 | 10 00 ff 00  29 02 "
     "0a 82 14 0a 0100 0200 0000 ff00  03 08 0700 0600 0800  29 02"},
    {"EQ_ID_ID", {Op(ifr::SUPPRESS_IF), Op(ifr::EQ_ID_ID, {{"question_id_1", 4}, {"width_1", 1}, {"question_id_2", 5}, {"width_2", 1}}),
                  Text(7), Op(ifr::END_IF)},
     "0a 82 46 02  07 11 0101 0101 0100 0100 0400 01 | 10 00 ff 00  07 11 0101 0101 0200 0100 0500 01 | 10 00 ff 00  29 02 "
     "0a 82 13 06 0100 0200  03 08 0700 0600 0800  29 02"},
    {"TRUE, FALSE", {Op(ifr::GRAYOUT_IF), Op(ifr::TRUE_OP), Op(ifr::OR), Op(ifr::FALSE_OP), Text(7), Op(ifr::END_IF)},
     "19 82 46 02 47 02 16 02  03 08 0700 0600 0800  29 02"},
    {"LABEL and HIDDEN: nothing", {Op(ifr::LABEL, {{"label_id", 0x1000}}), Op(ifr::HIDDEN, {{"value", 1}, {"key", 2}})},
     ""},
};
// clang-format on

class TranslationTable : public ::testing::TestWithParam<Row> {};

TEST_P(TranslationTable, FrameworkOpCodesBecomeTheseUefiOpCodes) {
  const Row& row = GetParam();
  const Translation t = TranslateBody(row.framework);
  ASSERT_EQ(t.tr->status, EFI_SUCCESS);
  EXPECT_EQ(t.tr->t.ProblemCount, 0u);
  EXPECT_TRUE(t.tr->read.form_set->problems.empty()) << t.tr->read.form_set->problems[0];
  EXPECT_EQ(t.body, Spaced(row.uefi)) << row.kind;
}

INSTANTIATE_TEST_SUITE_P(EachKind, TranslationTable, ::testing::ValuesIn(kTable), [](const auto& info) {
  std::string name;
  for (const char* p = info.param.kind; *p && *p != ':' && *p != ','; ++p)
    if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
  return name + std::to_string(info.index);
});

TEST(TranslationHead, FormSetStoresAndForm) {
  const Translation t = TranslateBody({});
  const auto& ops = t.tr->read.form_set->ops;
  ASSERT_GE(ops.size(), 6u);
  // FORM_SET: the GUID given, title 1, help 2, one class GUID (the
  // platform-setup class), then the default stores and "Setup".
  std::vector<uint8_t> head;
  for (size_t i = 0; i < 5; ++i) head.insert(head.end(), ops[i].bytes.begin(), ops[i].bytes.end());
  EXPECT_EQ(Hex(head), Spaced("0e a7 2a4e1f6c 3d1b 5a4f 9e8c7d2b0a4c6e11 0100 0200 01 71990393 4585 044b b45e32eb8326040e "
                              "5c 06 0201 0000  5c 06 0301 0100 "
                              "26 20 0100 43d687ec a4eb b54b a1e53f3e36b20da9 07000000 1000 5365747570 00 "
                              "01 86 0100 0300"));
  EXPECT_EQ(ops.back().number, uefi::END);
  // The form package's header gives its whole length.
  EXPECT_EQ(t.tr->t.Form.Count, uefi_reader::Le32(t.tr->t.Form.Items) & 0xFFFFFF);
  EXPECT_EQ(uefi_reader::Le32(t.tr->t.Form.Items) >> 24, uefi::EFI_HII_PACKAGE_FORMS);
}

// What the translation cannot carry is left out and counted; what it writes
// stays well formed.
struct ProblemRow {
  const char* what;
  Ops framework;
  bridge::Problem problem;
};

const ProblemRow kProblems[] = {
    {"END_IF alone", {Op(ifr::END_IF)}, bridge::Problem::UnmatchedEnd},
    {"END_ONE_OF alone", {Op(ifr::END_ONE_OF)}, bridge::Problem::UnmatchedEnd},
    {"option outside a choice", {Op(ifr::ONE_OF_OPTION, {{"option", 10}})}, bridge::Problem::OptionOutsideChoice},
    {"choice of three bytes",
     {Op(ifr::ONE_OF, {{"question_id", 4}, {"width", 3}}), Op(ifr::ONE_OF_OPTION, {{"option", 10}}), Op(ifr::END_ONE_OF)},
     bridge::Problem::BadWidth},
    {"check box of two bytes", {Op(ifr::CHECKBOX, {{"question_id", 4}, {"width", 2}})}, bridge::Problem::BadWidth},
    {"number past the record", {Op(ifr::NUMERIC, {{"question_id", 15}, {"width", 2}})}, bridge::Problem::OutsideRecord},
    {"operand past the record", {Op(ifr::SUPPRESS_IF), Eq(20, 1), Text(7), Op(ifr::END_IF)}, bridge::Problem::OutsideRecord},
    {"operator alone", {Op(ifr::SUPPRESS_IF), Op(ifr::AND), Text(7), Op(ifr::END_IF)}, bridge::Problem::BadExpression},
    {"unknown operand", {Op(ifr::SUPPRESS_IF), Op(ifr::EQ_VAR_VAL), Text(7), Op(ifr::END_IF)}, bridge::Problem::BadExpression},
    {"condition not closed", {Op(ifr::SUPPRESS_IF), Eq(4, 1), Text(7)}, bridge::Problem::ScopeLeftOpen},
    {"date", {Op(ifr::DATE, {{"question_id", 4}, {"width", 1}})}, bridge::Problem::NotTranslated},
    {"another store", {Op(ifr::VARSTORE_SELECT, {{"var_id", 3}})}, bridge::Problem::OtherStore},
};

class TranslationProblems : public ::testing::TestWithParam<ProblemRow> {};

TEST_P(TranslationProblems, AreCountedAndTheOutputStaysWellFormed) {
  const ProblemRow& row = GetParam();
  const Translation t = TranslateBody(row.framework);
  ASSERT_EQ(t.tr->status, EFI_SUCCESS) << row.what;
  ASSERT_GE(t.tr->t.ProblemCount, 1u) << row.what;
  EXPECT_EQ(t.tr->t.Problems[0].What, row.problem) << row.what << ": " << bridge::ProblemName(t.tr->t.Problems[0].What);
  EXPECT_TRUE(t.tr->read.problems.empty()) << row.what;
  EXPECT_TRUE(t.tr->read.form_set->problems.empty()) << row.what << ": " << t.tr->read.form_set->problems[0];
}

INSTANTIATE_TEST_SUITE_P(Malformed, TranslationProblems, ::testing::ValuesIn(kProblems), [](const auto& info) {
  std::string name;
  for (const char* p = info.param.what; *p; ++p)
    if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
  return name;
});

// A list longer than one UEFI op-code holds becomes an OR of its parts.
TEST(TranslationLists, LongListsAreSplit) {
  std::vector<UINT16> values(70);
  for (size_t i = 0; i < values.size(); ++i) values[i] = UINT16(i * 3);
  const Translation t = TranslateBody({Op(ifr::SUPPRESS_IF), EqList(4, values), Text(7), Op(ifr::END_IF)});
  ASSERT_EQ(t.tr->status, EFI_SUCCESS);
  const auto& fs = *t.tr->read.form_set;
  ASSERT_EQ(fs.conditions.size(), 2u);  // the hidden block's and the list's
  const auto& e = fs.conditions[1].expression;
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].number, uefi::EQ_ID_VAL_LIST);
  EXPECT_EQ(e[0].U16(4), uefi::kMaxListValues);
  EXPECT_EQ(e[1].U16(4), 70 - uefi::kMaxListValues);
  EXPECT_EQ(e[2].number, uefi::OR);
  std::vector<uint8_t> record(16, 0);
  for (UINT8 v : {0, 3, 207, 4}) {
    record[4] = v;
    EXPECT_EQ(uefi_reader::EvaluatePostfix(fs, e, record), v % 3 == 0) << int(v);
  }
}

}  // namespace
