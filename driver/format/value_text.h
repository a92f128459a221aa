// Number and letter-case conversions used by the format engine.
#pragma once

#include "services/efi.h"
#include "format/digits.h"

// Room for the longest conversion: a 64-bit decimal with its minus sign
// (20 characters) and the terminator.
constexpr UINTN kDigitBufferSize = 32;

// Writes Value in Base 10 or 16, most significant digit first, and a
// terminator; returns the number of characters before the terminator.
// Digits above 9 are a to f. A negative value in base 10 is written as "-"
// and its magnitude; in base 16 as its 64-bit two's complement when Long is
// set and as its low 32 bits otherwise:
//   (-42, 10) -> "-42"   (-1, 16, Long) -> "ffffffffffffffff"   (-1, 16) -> "ffffffff"
UINTN AsciiValueToText(INT64 Value, CHAR8* Destination, UINTN Base, BOOLEAN Long);
UINTN UcsValueToText(INT64 Value, CHAR16* Destination, UINTN Base, BOOLEAN Long);

// The same digits, without a terminator, ending just before End (room for
// kMaxDigits + 1 characters before it), the hexadecimal letters from
// HexTable (kLowerHex or kUpperHex); returns where they start. Both forms
// of the engine write numbers from these 8-bit digits.
inline CHAR8* ValueDigits(INT64 Value, UINTN Base, BOOLEAN Long, const CHAR8* HexTable, CHAR8* End) {
  UINT64 Magnitude = static_cast<UINT64>(Value);
  if (Base != 10) {
    if (Value < 0 && !Long) Magnitude &= 0xFFFFFFFFull;
    return HexDigits(Magnitude, End, HexTable);
  }
  if (Value >= 0) return DecimalDigits(Magnitude, End);
  CHAR8* Start = DecimalDigits(0 - Magnitude, End);
  *--Start = '-';
  return Start;
}

// Reads a signed 32-bit number from text whose characters lie Stride bytes
// apart (1 for CHAR8 text, 2 for CHAR16 text; only the first, low, byte of
// each character is looked at). Skips blanks and tabs, accepts "-" and then
// "+", and for Base 0 picks 16 after "0x"/"0X", 8 after "0", else 10. Digits
// are 0-9 and A-Z in either case; reading stops at the first character whose
// value is not below the base. Saturates at 2147483647, or at the most
// negative value after "-". *End (if End is not null) receives the first
// character not read. A Base above 36 is refused: the result is 0 and *End
// is Text.
INT32 TextToInt32(const VOID* Text, const VOID** End, UINTN Base, UINTN Stride);

// Upper-cases the letters a to z of a terminated text in place; returns Text.
CHAR8* AsciiToUpper(CHAR8* Text);
CHAR16* UcsToUpper(CHAR16* Text);
