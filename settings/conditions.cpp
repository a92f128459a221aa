/*
 * Evaluates the conditions of form op-codes against current answers and puts the same conditions
 * into words. Evaluate tries a run as postfix and then as infix; both parsers get their operands
 * from Operand, which decodes fields by name and asks the caller's AnswerReader for the stored
 * values. DescribeExpression goes through the same op-codes without reading an answer, taking
 * place names from a FieldNamer. Both halves share the field and list decoding, so a bounds rule
 * changed there changes the result and its wording together.
 */
#include "settings/conditions.h"

#include "services/ifr_opcodes.h"

namespace settings {

// Starts at the highest byte and shifts each lower one in: bytes 34 12 with Width 2 give 0x12,
// then 0x1234. Width 0 gives 0.
UINT64 ReadLittleEndian(const UINT8* Bytes, UINTN Width) {
  UINT64 V = 0;
  for (UINTN I = Width; I > 0; --I) V = (V << 8) | Bytes[I - 1];
  return V;
}

// Width must be at most 8, as a larger one would shift a 64-bit value by 64 or more.
void WriteLittleEndian(UINT8* Bytes, UINTN Width, UINT64 Value) {
  for (UINTN I = 0; I < Width; ++I) Bytes[I] = UINT8(Value >> (8 * I));
}

// Looks the field up by name in the op-code's table entry. On kFalse, *Value is left as it was.
BOOLEAN OpField(const OpCodeRef& Op, const char* Name, UINT64* Value) {
  if (Op.Length < 2) return kFalse;
  const ifr::OpInfo* Info = ifr::FindOp(Op.Bytes[0]);
  if (Info == nullptr) return kFalse;
  for (UINT8 I = 0; I < Info->FieldCount; ++I) {
    const ifr::Field& F = Info->Fields[I];
    if (!SameText(F.Name, Name)) continue;
    // A field that would end past the bytes held counts as absent, so a truncated op-code is never
    // read beyond its Length.
    if (F.Kind == ifr::FieldKind::Guid || UINTN(F.Offset) + F.Width > Op.Length) return kFalse;
    *Value = ReadLittleEndian(Op.Bytes + F.Offset, F.Width);
    return kTrue;
  }
  return kFalse;
}

// An absent field and a stored zero look the same here; use OpField where the difference matters.
UINT64 OpFieldOr0(const OpCodeRef& Op, const char* Name) {
  UINT64 V = 0;
  return OpField(Op, Name, &V) ? V : 0;
}

BOOLEAN IsExpressionOp(UINT8 Number) { return ifr::IsExpressionOp(Number) ? kTrue : kFalse; }

namespace {

UINT8 Number(const OpCodeRef& Op) { return Op.Length ? Op.Bytes[0] : 0; }
BOOLEAN IsBinary(UINT8 N) { return N == ifr::AND || N == ifr::OR; }

// The list values of an EQ_ID_LIST: list_length values of 16 bits from
// offset 7, as far as the op-code holds them.
UINTN ListCount(const OpCodeRef& Op) {
  const UINTN Stated = OpFieldOr0(Op, "list_length");
  // Whole values only: a Length of 12 leaves 5 bytes, so 2 values, even if list_length states 3.
  const UINTN Held = Op.Length > 7 ? (Op.Length - 7) / 2 : 0;
  return Stated < Held ? Stated : Held;
}

// Keeps a width within the 1 to 8 bytes that fit a UINT64: 0 becomes 1 and 12 becomes 8.
UINT8 WidthOf(UINT64 Field) { return Field == 0 ? 1 : Field > 8 ? 8 : UINT8(Field); }

// Index goes to the reader along with offset and width, so it can tell which op-code is asking. A
// read that fails makes the operand Unknown rather than False.
Truth Operand(const OpCodeRef* Ops, UINTN Index, const AnswerReader& R) {
  const OpCodeRef& Op = Ops[Index];
  UINT64 A = 0, B = 0;
  switch (Number(Op)) {
    case ifr::TRUE_OP: return Truth::True;
    case ifr::FALSE_OP: return Truth::False;
    case ifr::EQ_ID_VAL:
      if (!R.Read(R.Context, Index, UINT16(OpFieldOr0(Op, "question_id")), WidthOf(OpFieldOr0(Op, "width")), &A))
        return Truth::Unknown;
      return A == OpFieldOr0(Op, "value") ? Truth::True : Truth::False;
    case ifr::EQ_ID_ID:
      if (!R.Read(R.Context, Index, UINT16(OpFieldOr0(Op, "question_id_1")), WidthOf(OpFieldOr0(Op, "width_1")), &A) ||
          !R.Read(R.Context, Index, UINT16(OpFieldOr0(Op, "question_id_2")), WidthOf(OpFieldOr0(Op, "width_2")), &B))
        return Truth::Unknown;
      return A == B ? Truth::True : Truth::False;
    case ifr::EQ_ID_LIST: {
      if (!R.Read(R.Context, Index, UINT16(OpFieldOr0(Op, "question_id")), WidthOf(OpFieldOr0(Op, "width")), &A))
        return Truth::Unknown;
      const UINTN Count = ListCount(Op);
      // List values are 16 bits while A may be wider, so an answer above 65535 matches none of
      // them.
      for (UINTN I = 0; I < Count; ++I)
        if (ReadLittleEndian(Op.Bytes + 7 + 2 * I, 2) == A) return Truth::True;
      return Truth::False;
    }
    default:
      // An op-code not handled above still takes an operand's place, so the run can parse while
      // its result stays Unknown.
      return Truth::Unknown;
  }
}

BOOLEAN Apply(UINT8 N, BOOLEAN A, BOOLEAN B) { return N == ifr::AND ? (A && B) : (A || B); }

constexpr UINTN kDeepest = 64;  // operands a postfix run may stack

// False when the run is not valid postfix (or stacks deeper than kDeepest);
// *Unknown when an operand could not be evaluated.
BOOLEAN Postfix(const OpCodeRef* Ops, UINTN Count, const AnswerReader& R, BOOLEAN* Result, BOOLEAN* Unknown) {
  BOOLEAN Stack[kDeepest];
  UINTN Depth = 0;
  for (UINTN I = 0; I < Count; ++I) {
    const UINT8 N = Number(Ops[I]);
    if (N == ifr::NOT) {
      if (Depth == 0) return kFalse;
      Stack[Depth - 1] = !Stack[Depth - 1];
    } else if (IsBinary(N)) {
      if (Depth < 2) return kFalse;
      // After the pop, the left operand is at Depth - 1 and the right one at Depth, just above the
      // new top.
      --Depth;
      Stack[Depth - 1] = Apply(N, Stack[Depth - 1], Stack[Depth]);
    } else {
      if (Depth == kDeepest) return kFalse;
      const Truth T = Operand(Ops, I, R);
      // The False pushed for an unknown operand is only a placeholder; the flag makes Evaluate
      // discard the result, even for TRUE OR unknown.
      if (T == Truth::Unknown) *Unknown = kTrue;
      Stack[Depth++] = T == Truth::True;
    }
  }
  // Refuses an empty run and one with operands left unjoined, such as two operands without an
  // operator.
  if (Depth != 1) return kFalse;
  *Result = Stack[0];
  return kTrue;
}

// Works strictly from left to right, with no precedence of AND over OR: TRUE OR FALSE AND FALSE is
// (TRUE OR FALSE) AND FALSE, which is False.
BOOLEAN Infix(const OpCodeRef* Ops, UINTN Count, const AnswerReader& R, BOOLEAN* Result, BOOLEAN* Unknown) {
  UINTN I = 0;
  auto Term = [&](BOOLEAN* Value) -> BOOLEAN {
    BOOLEAN Negate = kFalse;
    // NOT binds to the next operand only, and a pair of them cancels out.
    while (I < Count && Number(Ops[I]) == ifr::NOT) {
      Negate = !Negate;
      ++I;
    }
    if (I >= Count || IsBinary(Number(Ops[I]))) return kFalse;
    const Truth T = Operand(Ops, I++, R);
    if (T == Truth::Unknown) *Unknown = kTrue;
    *Value = (T == Truth::True) != Negate;
    return kTrue;
  };
  BOOLEAN Value = kFalse;
  if (!Term(&Value)) return kFalse;
  while (I < Count) {
    const UINT8 N = Number(Ops[I++]);
    BOOLEAN Right = kFalse;
    if (!IsBinary(N) || !Term(&Right)) return kFalse;
    Value = Apply(N, Value, Right);
  }
  *Result = Value;
  return kTrue;
}

}  // namespace

Truth Evaluate(const OpCodeRef* Ops, UINTN Count, const AnswerReader& Reader) {
  if (Count == 0) return Truth::Unknown;
  BOOLEAN Result = kFalse, Unknown = kFalse;
  if (!Postfix(Ops, Count, Reader, &Result, &Unknown)) {
    // The failed postfix attempt may have met an unknown operand before it gave up. The infix pass
    // reads the operands again, so the flag has to start afresh.
    Unknown = kFalse;
    if (!Infix(Ops, Count, Reader, &Result, &Unknown)) return Truth::Unknown;
  }
  if (Unknown) return Truth::Unknown;
  return Result ? Truth::True : Truth::False;
}

// ---------------------------------------------------------------------------
// Words
// ---------------------------------------------------------------------------

namespace {

// Without a name from the namer, the place is shown as store[offset], with the width added above
// one byte: offset 2 and width 2 give store[2:2].
void AddPlace(const FieldNamer& Names, UINT64 Offset, UINT64 Width, TextBuilder& Out) {
  const UINT8 W = WidthOf(Width);
  const char* Name = Names.Name ? Names.Name(Names.Context, UINT16(Offset), W) : nullptr;
  if (Name != nullptr) {
    Out.Add(Name);
    return;
  }
  Out.Add(Names.StoreName ? Names.StoreName : "store").Add('[').AddNumber(Offset);
  if (W > 1) Out.Add(':').AddNumber(W);
  Out.Add(']');
}

void AddOperand(const OpCodeRef& Op, const FieldNamer& Names, TextBuilder& Out) {
  switch (Number(Op)) {
    case ifr::TRUE_OP: Out.Add("TRUE"); return;
    case ifr::FALSE_OP: Out.Add("FALSE"); return;
    case ifr::EQ_ID_VAL:
      AddPlace(Names, OpFieldOr0(Op, "question_id"), OpFieldOr0(Op, "width"), Out);
      Out.Add(" == ").AddNumber(OpFieldOr0(Op, "value"));
      return;
    case ifr::EQ_ID_ID:
      AddPlace(Names, OpFieldOr0(Op, "question_id_1"), OpFieldOr0(Op, "width_1"), Out);
      Out.Add(" == ");
      AddPlace(Names, OpFieldOr0(Op, "question_id_2"), OpFieldOr0(Op, "width_2"), Out);
      return;
    case ifr::EQ_ID_LIST: {
      AddPlace(Names, OpFieldOr0(Op, "question_id"), OpFieldOr0(Op, "width"), Out);
      Out.Add(" is one of ");
      const UINTN Count = ListCount(Op);
      for (UINTN I = 0; I < Count; ++I) {
        if (I) Out.Add(", ");
        Out.AddNumber(ReadLittleEndian(Op.Bytes + 7 + 2 * I, 2));
      }
      return;
    }
    default: {
      const ifr::OpInfo* Info = ifr::FindOp(Number(Op));
      Out.Add(Info ? Info->Name : "an unknown operand");
      return;
    }
  }
}

// Whether the run is valid postfix (the order Evaluate tries first).
BOOLEAN IsPostfix(const OpCodeRef* Ops, UINTN Count) {
  // Applies the same stack rules as Postfix but reads no answers and sets no depth limit;
  // DescribeExpression relies on it to index its stack without checking for underflow.
  UINTN Depth = 0;
  for (UINTN I = 0; I < Count; ++I) {
    const UINT8 N = Number(Ops[I]);
    if (N == ifr::NOT) {
      if (Depth == 0) return kFalse;
    } else if (IsBinary(N)) {
      if (Depth < 2) return kFalse;
      --Depth;
    } else {
      ++Depth;
    }
  }
  return Depth == 1;
}

}  // namespace

void DescribeExpression(const OpCodeRef* Ops, UINTN Count, const FieldNamer& Names, TextBuilder& Out) {
  if (Count == 0) {
    Out.Add("(an empty condition)");
    return;
  }
  // A run of two or more op-codes is never both valid postfix and valid
  // infix. Postfix is shown with each operator between the operands it
  // joins, in parentheses; infix (what the form-set compiler writes) reads
  // as it stands.
  constexpr UINTN kDeepest = 16;
  // A single operand needs no joining, so it goes to the plain loop at the end.
  if (Count > 1 && IsPostfix(Ops, Count)) {
    const char* Stack[kDeepest];
    BOOLEAN Joined[kDeepest];
    UINTN Depth = 0;
    BOOLEAN Fits = kTrue;
    for (UINTN I = 0; I < Count && Fits; ++I) {
      const UINT8 N = Number(Ops[I]);
      // Each piece is built apart from Out, so giving up halfway leaves nothing partial there.
      // Stack keeps the text's pointer after Piece is gone, so the text must live as long as the
      // builder's owner.
      TextBuilder Piece(Out.Owner());
      if (N == ifr::NOT) {
        Piece.Add("NOT ");
        // Joined marks text with AND or OR at its top level, which needs parentheses inside a
        // larger piece: A B AND NOT becomes NOT (A AND B).
        if (Joined[Depth - 1]) Piece.Add('(').Add(Stack[Depth - 1]).Add(')');
        else Piece.Add(Stack[Depth - 1]);
        Stack[Depth - 1] = Piece.Text();
        Joined[Depth - 1] = kFalse;
      } else if (IsBinary(N)) {
        --Depth;
        for (UINTN Side = 0; Side < 2; ++Side) {
          if (Side) Piece.Add(N == ifr::AND ? " AND " : " OR ");
          const UINTN At = Depth - 1 + Side;
          if (Joined[At]) Piece.Add('(').Add(Stack[At]).Add(')');
          else Piece.Add(Stack[At]);
        }
        // For A B OR C AND, the first join gives A OR B and the second gives (A OR B) AND C.
        Stack[Depth - 1] = Piece.Text();
        Joined[Depth - 1] = kTrue;
      } else if (Depth == kDeepest) {
        // A seventeenth pending operand does not fit; the run is then written in its stored order
        // below.
        Fits = kFalse;
      } else {
        AddOperand(Ops[I], Names, Piece);
        Stack[Depth] = Piece.Text();
        Joined[Depth++] = kFalse;
      }
    }
    if (Fits) {
      Out.Add(Stack[0]);
      return;
    }
  }
  for (UINTN I = 0; I < Count; ++I) {
    if (I) Out.Add(' ');
    const UINT8 N = Number(Ops[I]);
    if (N == ifr::NOT) Out.Add("NOT");
    else if (N == ifr::AND) Out.Add("AND");
    else if (N == ifr::OR) Out.Add("OR");
    else AddOperand(Ops[I], Names, Out);
  }
}

}  // namespace settings
