#include "firmware/shared/bridge/condition.h"

#include "services/ifr_opcodes.h"

namespace bridge {

namespace {

bool IsBinary(UINT8 N) { return N == ifr::AND || N == ifr::OR; }
bool IsOperator(UINT8 N) { return N == ifr::NOT || IsBinary(N); }
UINT8 WidthOf(UINT8 Field) { return Field == 0 ? 1 : Field > 8 ? 8 : Field; }
StepKind BinaryKind(UINT8 N) { return N == ifr::AND ? StepKind::And : StepKind::Or; }

bool ValidPostfix(const StreamOp* Run, size_t Count) {
  size_t Depth = 0;
  for (size_t I = 0; I < Count; ++I) {
    const UINT8 N = Run[I].Number();
    if (N == ifr::NOT) {
      if (Depth == 0) return false;
    } else if (IsBinary(N)) {
      if (Depth < 2) return false;
      --Depth;
    } else if (++Depth > kDeepestExpression) {
      return false;
    }
  }
  return Depth == 1;
}

// Infix: a term is any number of NOTs and an operand; terms are joined by
// AND / OR from left to right. Each term goes out as its operand and, for an
// odd number of NOTs, one NOT; each operator after the term to its right.
bool FromInfix(const StreamOp* Run, size_t Count, ExprStep* Out, size_t* Steps) {
  size_t I = 0, N = 0;
  auto Term = [&]() -> bool {
    bool Negate = false;
    while (I < Count && Run[I].Number() == ifr::NOT) {
      Negate = !Negate;
      ++I;
    }
    if (I >= Count || IsOperator(Run[I].Number())) return false;
    Out[N++] = ExprStep{StepKind::Operand, UINT32(I++)};
    if (Negate) Out[N++] = ExprStep{StepKind::Not, 0};
    return true;
  };
  if (!Term()) return false;
  while (I < Count) {
    const UINT8 Op = Run[I++].Number();
    if (!IsBinary(Op) || !Term()) return false;
    Out[N++] = ExprStep{BinaryKind(Op), 0};
  }
  *Steps = N;
  return true;
}

}  // namespace

bool ToPostfix(const StreamOp* Run, size_t Count, ExprStep* Out, size_t* Steps) {
  if (Count == 0) return false;
  if (!ValidPostfix(Run, Count)) return FromInfix(Run, Count, Out, Steps);
  for (size_t I = 0; I < Count; ++I) {
    const UINT8 N = Run[I].Number();
    Out[I] = N == ifr::NOT  ? ExprStep{StepKind::Not, 0}
             : IsBinary(N) ? ExprStep{BinaryKind(N), 0}
                           : ExprStep{StepKind::Operand, UINT32(I)};
  }
  *Steps = Count;
  return true;
}

size_t OperandPlaces(const StreamOp& Op, Place (&Out)[2]) {
  switch (Op.Number()) {
    case ifr::EQ_ID_VAL:
    case ifr::EQ_ID_LIST:
      Out[0] = Place{Op.U16(2), WidthOf(Op.U8(4))};
      return 1;
    case ifr::EQ_ID_ID:
      Out[0] = Place{Op.U16(2), WidthOf(Op.U8(4))};
      Out[1] = Place{Op.U16(5), WidthOf(Op.U8(7))};
      return 2;
    default:
      return 0;
  }
}

size_t ListCount(const StreamOp& Op) {
  const size_t Stated = Op.U16(5);
  const size_t Held = Op.Length() > 7 ? size_t(Op.Length() - 7) / 2 : 0;
  return Stated < Held ? Stated : Held;
}

UINT16 ListValue(const StreamOp& Op, size_t I) { return Op.U16(UINT8(7 + 2 * I)); }

namespace {

Truth Operand(const StreamOp& Op, const RecordReader& R) {
  Place P[2];
  UINT64 A = 0, B = 0;
  switch (Op.Number()) {
    case ifr::TRUE_OP: return Truth::True;
    case ifr::FALSE_OP: return Truth::False;
    case ifr::EQ_ID_VAL:
      OperandPlaces(Op, P);
      if (!R.Read(R.Context, P[0].Offset, P[0].Width, &A)) return Truth::Unknown;
      return A == Op.U16(5) ? Truth::True : Truth::False;
    case ifr::EQ_ID_ID:
      OperandPlaces(Op, P);
      if (!R.Read(R.Context, P[0].Offset, P[0].Width, &A) || !R.Read(R.Context, P[1].Offset, P[1].Width, &B))
        return Truth::Unknown;
      return A == B ? Truth::True : Truth::False;
    case ifr::EQ_ID_LIST: {
      OperandPlaces(Op, P);
      if (!R.Read(R.Context, P[0].Offset, P[0].Width, &A)) return Truth::Unknown;
      for (size_t I = 0; I < ListCount(Op); ++I)
        if (ListValue(Op, I) == A) return Truth::True;
      return Truth::False;
    }
    default:
      return Truth::Unknown;
  }
}

}  // namespace

Truth Evaluate(const StreamOp* Run, const ExprStep* Steps, size_t Count, const RecordReader& Reader) {
  bool Stack[kDeepestExpression];
  size_t Depth = 0;
  bool Unknown = false;
  for (size_t I = 0; I < Count; ++I) {
    const ExprStep& S = Steps[I];
    if (S.Kind == StepKind::Operand) {
      if (Depth == kDeepestExpression) return Truth::Unknown;
      const Truth T = Operand(Run[S.Operand], Reader);
      Unknown = Unknown || T == Truth::Unknown;
      Stack[Depth++] = T == Truth::True;
    } else if (S.Kind == StepKind::Not) {
      if (Depth == 0) return Truth::Unknown;
      Stack[Depth - 1] = !Stack[Depth - 1];
    } else {
      if (Depth < 2) return Truth::Unknown;
      --Depth;
      Stack[Depth - 1] = S.Kind == StepKind::And ? (Stack[Depth - 1] && Stack[Depth]) : (Stack[Depth - 1] || Stack[Depth]);
    }
  }
  if (Depth != 1 || Unknown) return Truth::Unknown;
  return Stack[0] ? Truth::True : Truth::False;
}

}  // namespace bridge
