/*
 * Stateless unsigned 64-bit arithmetic.
 */
#include "format/arith64.h"

// C++ leaves a shift by 64 or more undefined; the mask keeps the count within 0 to 63.
UINT64 ShiftLeft64(UINT64 Value, UINTN Count) { return Value << (Count & 63); }

UINT64 ShiftRight64(UINT64 Value, UINTN Count) { return Value >> (Count & 63); }

UINT64 Multiply64(UINT64 A, UINT64 B) { return A * B; }

UINT64 DivRem64(UINT64 Dividend, UINT64 Divisor, UINT64* Remainder) {
  if (Remainder != nullptr) *Remainder = Dividend % Divisor;
  return Dividend / Divisor;
}
