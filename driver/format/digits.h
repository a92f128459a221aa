// Digits of numbers and GUIDs for both format engines, as 8-bit text that
// each engine writes in its own form; one copy of the code serves both.
// Numbers are written from the end of a buffer towards its start: the least
// significant digit is produced first and lands in its final place, so
// nothing is reversed and nothing is copied twice. Each number writer takes
// End, the place just after the last digit, and returns where its text
// starts.
//
// Decimal digits come two at a time from a table of the hundred pairs, each
// pair from a division by the constant 100 (which compiles to a multiply);
// values that fit in 32 bits are divided in 32-bit arithmetic.
// Hexadecimal digits are the value's nibbles, by shift and mask, looked up
// in the table of the wanted case.
//   DecimalDigits(1024, End)          -> "1024"
//   HexDigits(0xab, End, kUpperHex)    -> "AB"
#pragma once

#include "services/efi.h"

inline constexpr CHAR8 kLowerHex[] = "0123456789abcdef";
inline constexpr CHAR8 kUpperHex[] = "0123456789ABCDEF";

// The longest text a writer produces: a 64-bit value in decimal (20 digits).
inline constexpr UINTN kMaxDigits = 20;

// Value in decimal: "0" for 0.
CHAR8* DecimalDigits(UINT64 Value, CHAR8* End);

// At least one digit: 0 is "0".
CHAR8* HexDigits(UINT64 Value, CHAR8* End, const CHAR8* Table);

// The text of the 16 bytes at Guid as stored, as the format
// "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x" writes them: the
// 32-bit field at 0 and the 16-bit fields at 4 and 6 (little-endian, so
// their bytes from the highest), then the bytes 8 to 15, each byte two
// digits. Always kGuidTextLength characters at Out (no terminator); the
// GUID may lie at any alignment.
inline constexpr UINTN kGuidTextLength = 36;
VOID GuidText(const VOID* Guid, CHAR8* Out, const CHAR8* Table);
