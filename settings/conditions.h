// Suppress and grayout conditions of the Framework IFR: evaluating an
// expression on the answers it reads, and saying it in words.
//
// An expression is the run of op-codes after its SUPPRESS_IF or
// GRAYOUT_IF. It may come in postfix order (operands, then AND / OR / NOT
// after them) or in infix order (NOT before its operand, AND / OR between
// operands, applied from left to right without precedence); a run is read
// as postfix when it is valid postfix. Operands: EQ_ID_VAL (the answer
// equals the value), EQ_ID_ID (two answers are equal), EQ_ID_LIST (the
// answer is one of the list's values), TRUE, FALSE.
//
//   Truth T = Evaluate(Ops, Count, Reader);   // Truth::Unknown: cannot tell
#pragma once

#include "services/efi.h"
#include "settings/form_view.h"
#include "settings/memory.h"

namespace settings {

enum class Truth : UINT8 { False, True, Unknown };

struct AnswerReader {
  VOID* Context;
  // Width bytes (1 to 8) at Offset of the store the expression's op-code
  // number OpIndex reads, little-endian; false when they are not there.
  BOOLEAN (*Read)(VOID* Context, UINTN OpIndex, UINT16 Offset, UINT8 Width, UINT64* Value);
};

// Whether an op-code belongs to an expression (an operand or an
// operator): the run after a SUPPRESS_IF or GRAYOUT_IF is its expression.
BOOLEAN IsExpressionOp(UINT8 Number);

// Unknown for an empty or malformed run, an operand this code does not
// know, or an answer that cannot be read.
Truth Evaluate(const OpCodeRef* Ops, UINTN Count, const AnswerReader& Reader);

// How a condition reads, for people: "BatteryPresent0 == 0",
// "NOT BoardId == 7", "PlatformByte281 is one of 0, 255",
// "Setup[1899] == 0" when no name is known. Names(Offset, Width) gives a
// field's name or null.
struct FieldNamer {
  VOID* Context;
  const char* (*Name)(VOID* Context, UINT16 Offset, UINT8 Width);
  const char* StoreName;  // UTF-8, for bytes without a name ("Setup")
};
void DescribeExpression(const OpCodeRef* Ops, UINTN Count, const FieldNamer& Names, TextBuilder& Out);

// Little-endian bytes (Width 1 to 8) as a number.
UINT64 ReadLittleEndian(const UINT8* Bytes, UINTN Width);
void WriteLittleEndian(UINT8* Bytes, UINTN Width, UINT64 Value);

// A field of an op-code by the op-code table's name; false when the
// op-code has no such field or is too short to hold it.
BOOLEAN OpField(const OpCodeRef& Op, const char* Name, UINT64* Value);
UINT64 OpFieldOr0(const OpCodeRef& Op, const char* Name);

}  // namespace settings
