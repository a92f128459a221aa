#include "firmware/shared/bridge/visibility.h"

namespace bridge {

namespace {

// Conditions nest this deep at most in what is kept; deeper ones count as
// open but not known.
constexpr size_t kDeepestNesting = 32;

struct Open {
  bool Suppress;
  Truth Value;
};

Truth Judge(const Open* Stack, size_t Depth) {
  bool Unknown = Depth > kDeepestNesting;
  for (size_t I = 0; I < Depth && I < kDeepestNesting; ++I) {
    if (!Stack[I].Suppress) continue;
    if (Stack[I].Value == Truth::True) return Truth::True;
    Unknown = Unknown || Stack[I].Value == Truth::Unknown;
  }
  return Unknown ? Truth::Unknown : Truth::False;
}

}  // namespace

Truth SuppressedAt(const hii_core::FormSet& Form, UINT32 Ordinal, const RecordReader& Reader) {
  FormStream S(Form);
  Open Stack[kDeepestNesting];
  size_t Depth = 0;
  StreamOp Run[kDeepestExpression];
  ExprStep Steps[kDeepestExpression];
  StreamOp Op;
  bool Have = S.Next(&Op);
  while (Have) {
    if (Op.Ordinal == Ordinal) return Judge(Stack, Depth);
    switch (Op.Number()) {
      case ifr::FORM:
      case ifr::END_FORM:
        Depth = 0;
        break;
      case ifr::END_IF:
        if (Depth != 0) --Depth;
        break;
      case ifr::SUPPRESS_IF:
      case ifr::GRAYOUT_IF: {
        const bool Suppress = Op.Number() == ifr::SUPPRESS_IF;
        size_t Count = 0;
        bool Fits = true;
        // The run of expression op-codes after it; the first op-code past
        // the run is handled in its own turn.
        while ((Have = S.Next(&Op)) && ifr::IsExpressionOp(Op.Number())) {
          if (Op.Ordinal == Ordinal) return Truth::Unknown;  // an operand, not an entry
          if (Count < kDeepestExpression) Run[Count++] = Op;
          else Fits = false;
        }
        size_t N = 0;
        const Truth Value =
            Fits && ToPostfix(Run, Count, Steps, &N) ? Evaluate(Run, Steps, N, Reader) : Truth::Unknown;
        if (Depth < kDeepestNesting) Stack[Depth] = Open{Suppress, Value};
        ++Depth;
        continue;
      }
      default:
        break;
    }
    Have = S.Next(&Op);
  }
  return Truth::Unknown;
}

}  // namespace bridge
