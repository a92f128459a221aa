// 64-bit shift, multiply and divide. The image targets x86-64, whose native
// 64-bit instructions these compile to; no compiler runtime call is needed.
#pragma once

#include "services/efi.h"

// Shift counts are taken modulo 64: ShiftLeft64(1, 65) == 2.
UINT64 ShiftLeft64(UINT64 Value, UINTN Count);
UINT64 ShiftRight64(UINT64 Value, UINTN Count);  // logical: zeros come in

// Low 64 bits of the product.
UINT64 Multiply64(UINT64 A, UINT64 B);

// Unsigned quotient; the remainder goes to *Remainder when it is not null.
// Divisor must not be 0.
UINT64 DivRem64(UINT64 Dividend, UINT64 Divisor, UINT64* Remainder);
