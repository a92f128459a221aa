// The expression of a Framework suppress or grayout condition: the run of
// op-codes after its SUPPRESS_IF or GRAYOUT_IF, put in the order UEFI IFR
// reads an expression (postfix: operands first, each operator after what it
// applies to), and evaluated on a copy of the record.
//
// A run may come in postfix order (operands, then AND / OR / NOT after
// them) or in infix order (NOT before its operand, AND / OR between
// operands, applied from left to right without precedence); it is read as
// postfix when it is valid postfix, as the Framework browser reads it.
//
//   infix  EQ_ID_VAL(a) AND NOT EQ_ID_VAL(b)  ->  a b NOT AND
//   infix  NOT EQ_ID_VAL(a)                   ->  a NOT
//
// Operands: EQ_ID_VAL (the bytes at an offset equal a value), EQ_ID_ID (two
// places are equal), EQ_ID_LIST (the bytes are one of the list's values),
// TRUE, FALSE. Freestanding.
#pragma once

#include "firmware/shared/bridge/form_stream.h"
#include "services/ifr_opcodes.h"

namespace bridge {

enum class StepKind : UINT8 { Operand, Not, And, Or };

struct ExprStep {
  StepKind Kind;
  UINT32 Operand;  // for an operand: its index in the run
};

// Operators and operands a postfix run may stack.
inline constexpr size_t kDeepestExpression = 64;


// The run's steps in postfix order into Out (room for Count steps); false
// when the run is empty or neither valid postfix nor valid infix.
bool ToPostfix(const StreamOp* Run, size_t Count, ExprStep* Out, size_t* Steps);

// A place an operand reads: the offset and width (0 read as 1, above 8 as 8)
// of a Framework EQ_ID_VAL, EQ_ID_LIST or either side of EQ_ID_ID.
struct Place {
  UINT16 Offset;
  UINT8 Width;
};
// The places an operand reads (0, 1 or 2) into Out.
size_t OperandPlaces(const StreamOp& Op, Place (&Out)[2]);
// The values of an EQ_ID_LIST, as far as the op-code holds them.
size_t ListCount(const StreamOp& Op);
UINT16 ListValue(const StreamOp& Op, size_t I);

enum class Truth : UINT8 { False, True, Unknown };

// Reads Width bytes at Offset of the record; false when they are not there.
struct RecordReader {
  VOID* Context;
  bool (*Read)(VOID* Context, UINT16 Offset, UINT8 Width, UINT64* Value);
};

// The value of the run (in the steps ToPostfix gave); Unknown when an
// operand cannot be read or is not known.
Truth Evaluate(const StreamOp* Run, const ExprStep* Steps, size_t Count, const RecordReader& Reader);

}  // namespace bridge
