// A Framework condition's expression put in postfix order and evaluated on
// a record, as the bridge does when it decides whether an exchange asks for
// the current password.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/shared/bridge/condition.h"
#include "services/ifr_opcodes.h"
#include "sim/hii/pack_builder.h"

namespace {

using sim::MakeOpCode;

// Holds the opcode bytes of one expression together with the ops that point into them; Steps turns
// these into text to check their order, and Evaluate runs them on a record. The ops are built once
// bytes has its final content, and bytes must not change afterwards. The ops of a copied Expr
// would still point into the bytes of the one it came from.
struct Expr {
  std::vector<std::vector<uint8_t>> bytes;
  std::vector<bridge::StreamOp> ops;
  explicit Expr(std::vector<std::vector<uint8_t>> b) : bytes(std::move(b)) {
    for (size_t i = 0; i < bytes.size(); ++i) ops.push_back({bytes[i].data(), UINT32(i), kFalse, 0});
  }
};

std::vector<uint8_t> Eq(UINT16 offset, UINT16 value, UINT8 width = 1) {
  return MakeOpCode(ifr::EQ_ID_VAL, {{"question_id", offset}, {"width", width}, {"value", value}});
}
std::vector<uint8_t> Op(UINT8 n) { return MakeOpCode(n); }

// Steps as text: operands by their index, operators by name.
std::string Steps(const Expr& run) {
  // One element more than there are ops, so that even the empty expression passes a real buffer.
  std::vector<bridge::ExprStep> steps(run.ops.size() + 1);
  size_t n = 0;
  if (!bridge::ToPostfix(run.ops.data(), run.ops.size(), steps.data(), &n)) return "invalid";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (!out.empty()) out += ' ';
    switch (steps[i].Kind) {
      case bridge::StepKind::Operand: out += std::to_string(steps[i].Operand); break;
      case bridge::StepKind::Not: out += "NOT"; break;
      case bridge::StepKind::And: out += "AND"; break;
      case bridge::StepKind::Or: out += "OR"; break;
    }
  }
  return out;
}

TEST(Condition, InfixAndPostfixBecomePostfix) {
  EXPECT_EQ(Steps(Expr({Eq(1, 0)})), "0");
  EXPECT_EQ(Steps(Expr({Op(ifr::NOT), Eq(1, 0)})), "1 NOT");
  // The two NOTs cancel out, so only the operand at index 2 is left.
  EXPECT_EQ(Steps(Expr({Op(ifr::NOT), Op(ifr::NOT), Eq(1, 0)})), "2");
  // Indexes count operators too, so the three operands sit at 0, 2 and 5. NOT takes operand 5
  // alone, and OR comes last because it joins that with the finished AND.
  EXPECT_EQ(Steps(Expr({Eq(1, 0), Op(ifr::AND), Eq(2, 0), Op(ifr::OR), Op(ifr::NOT), Eq(3, 0)})), "0 2 AND 5 NOT OR");
  EXPECT_EQ(Steps(Expr({Eq(1, 0), Eq(2, 0), Op(ifr::AND), Op(ifr::NOT)})), "0 1 AND NOT");
  EXPECT_EQ(Steps(Expr({})), "invalid");
  EXPECT_EQ(Steps(Expr({Op(ifr::AND)})), "invalid");
  EXPECT_EQ(Steps(Expr({Eq(1, 0), Eq(2, 0)})), "invalid");
  // NOT follows its operand as in postfix, but AND then stands between its operands as in infix;
  // such a mixture is refused.
  EXPECT_EQ(Steps(Expr({Eq(1, 0), Op(ifr::NOT), Op(ifr::AND), Eq(2, 0)})), "invalid");
}

bridge::Truth Evaluate(const Expr& run, const std::vector<uint8_t>& record) {
  std::vector<bridge::ExprStep> steps(run.ops.size() + 1);
  size_t n = 0;
  // An expression that cannot be ordered ends as Unknown too, the same answer as for an operand
  // that cannot be read.
  if (!bridge::ToPostfix(run.ops.data(), run.ops.size(), steps.data(), &n)) return bridge::Truth::Unknown;
  const bridge::RecordReader reader{const_cast<std::vector<uint8_t>*>(&record),
                                    [](VOID* c, UINT16 offset, UINT8 width, UINT64* v) {
                                      const auto& r = *static_cast<std::vector<uint8_t>*>(c);
                                      // A field may end exactly at the record's end: in 5 bytes,
                                      // offset 3 with width 2 fits, and offset 9 with width 1 does
                                      // not.
                                      if (size_t(offset) + width > r.size()) return false;
                                      *v = 0;
                                      // The low byte comes first in the record, so the loop runs
                                      // from the top: for 0x34, 0x12 it takes 0x12, then 0x12 << 8
                                      // | 0x34 = 0x1234.
                                      for (size_t k = width; k-- > 0;) *v = *v << 8 | r[offset + k];
                                      return true;
                                    }};
  return bridge::Evaluate(run.ops.data(), steps.data(), n, reader);
}

TEST(Condition, EvaluatesOnTheRecord) {
  using T = bridge::Truth;
  const std::vector<uint8_t> record = {0, 1, 7, 0x34, 0x12};
  EXPECT_EQ(Evaluate(Expr({Eq(1, 1)}), record), T::True);
  EXPECT_EQ(Evaluate(Expr({Op(ifr::NOT), Eq(2, 7)}), record), T::False);
  EXPECT_EQ(Evaluate(Expr({Eq(3, 0x1234, 2)}), record), T::True);
  EXPECT_EQ(Evaluate(Expr({Eq(0, 0), Op(ifr::AND), Eq(1, 0)}), record), T::False);
  EXPECT_EQ(Evaluate(Expr({Eq(0, 0), Op(ifr::OR), Eq(1, 0)}), record), T::True);
  EXPECT_EQ(Evaluate(Expr({MakeOpCode(ifr::EQ_ID_ID, {{"question_id_1", 0}, {"width_1", 1}, {"question_id_2", 1},
                                                     {"width_2", 1}})}),
                     record),
            T::False);
  EXPECT_EQ(Evaluate(Expr({Op(ifr::TRUE_OP)}), record), T::True);
  // A place past the record, or an operand the bridge does not know.
  EXPECT_EQ(Evaluate(Expr({Eq(9, 0)}), record), T::Unknown);
  EXPECT_EQ(Evaluate(Expr({Op(ifr::EQ_VAR_VAL)}), record), T::Unknown);
}

}  // namespace
