// The second format engine, with conventions of its own: UCS-2 output into
// a buffer whose size is given in bytes, printf-like flags, left-justified
// strings with a "<null string>" placeholder, readable status words, an EFI
// time form, and line feeds written as carriage return and line feed.
//
//   %[flags][width|*]conversion
//   flags:        "-" no fill   "+" " " (accepted, no effect)   "," thousands
//                 commas   "l" "L" 64-bit number   "0" fill with "0"
//   conversions:  % s S a c d x X g t r; any other character is written as
//                 itself (the "%" and the flags are dropped)
//
// Every argument occupies one 64-bit slot. A number is the low 32 bits of
// its slot, zero-extended, unless "l" is given. A width caps at 29 for
// numbers and keeps a number's low digits; strings are filled with blanks
// on the right up to the width. Hexadecimal digits are upper case.
//
// The buffer holds BufferSize / 2 characters: at most that many minus one
// are written, then the terminator. Both entry points return the number of
// characters written including the terminator (0, and nothing written, for
// a null buffer or a size below 2 bytes; a null format is an empty one).
//
//   PrintUcs(Buf, 128, u"= %d MB", 4096)   -> "= 4096 MB", returns 10
//   PrintUcs(Buf, 128, u"%,d", 1234567)     -> "1,234,567"
//   PrintUcs(Buf, 128, u"%02d", 123)        -> "23"
//   PrintUcs(Buf, 128, u"%X", 0x12)         -> "0000000000000012"
//   PrintUcs(Buf, 128, u"%r", EFI_NOT_FOUND) -> "Not Found"
#pragma once

#include <stdarg.h>

#include "services/efi.h"
#include "format/slot_arguments.h"

struct EFI_TIME;

namespace PrintFlag {
inline constexpr UINT32 NoFill = 0x01;  // "-": numbers are written without fill
inline constexpr UINT32 Plus = 0x02;    // "+": accepted, no effect
inline constexpr UINT32 Blank = 0x04;   // " ": accepted, no effect
inline constexpr UINT32 Comma = 0x08;   // ",": thousands commas in decimal numbers
inline constexpr UINT32 Long = 0x10;    // "l", "L": the number is the whole 64-bit slot
inline constexpr UINT32 ZeroFill = 0x20;  // "0": numbers are filled with "0"
}  // namespace PrintFlag

inline constexpr UINTN kPrintWidthCap = 29;           // the widest number field
inline constexpr UINTN kPrintNumberBufferSize = 32;   // characters, terminator included

UINTN PrintUcs(CHAR16* Buffer, UINTN BufferSize, const CHAR16* Format, ...);
UINTN PrintUcsCore(CHAR16* Buffer, UINTN BufferSize, const CHAR16* Format, va_list Args);

// The argument list of the engine: every argument fills one 64-bit slot.
using PrintArguments = SlotArguments;

// TRUE for the conversions that take an argument slot (s S a c d x X g t r).
BOOLEAN PrintTakesArgument(CHAR16 Conversion);

// Reads the flags and the width of the directive whose "%" is at Format and
// returns the position of its conversion character (the terminator when
// the format ends first). A "*" width is the next argument slot taken whole;
// it is taken only when the conversion then takes an argument of its own,
// so a directive that takes none never reads a slot its caller did not pass.
// When a directive gives several widths, the last one counts.
//   "%-,8ld" -> Flags NoFill|Comma|Long, Width 8, returns at "d"
//   "%*s"    -> Width from the next slot       "%*q" -> Width 0, no slot read
const CHAR16* PrintReadFlags(const CHAR16* Format, UINT32* Flags, UINTN* Width,
                             PrintArguments* Arguments);

// Number conversions into Destination (room for kPrintNumberBufferSize
// characters): the digits with their fill, then a terminator; the result is
// the number of characters before it. The width caps at 29; with a width
// other than 0 the conversion stops at the width, so only the low digits
// remain. Unless the NoFill flag is set the text is filled up to the width
// ("0" with ZeroFill, else blanks), the fill written first.
//   HexToUcs(D, 0x123, 0, 2)                 -> "23"
//   HexToUcs(D, 0xab, ZeroFill, 4)           -> "00AB"
//   DecimalToUcs(D, -1234, Comma, 0)         -> "-1,234"
//   DecimalToUcs(D, -42, ZeroFill, 5)        -> "00-42" (the fill precedes the sign)
//   DecimalToUcs(D, 123456, NoFill, 5)       -> "23456"
UINTN HexToUcs(CHAR16* Destination, UINT64 Value, UINT32 Flags, UINTN Width);
UINTN DecimalToUcs(CHAR16* Destination, INT64 Value, UINT32 Flags, UINTN Width);

// Field writers of the "g", "t" and "r" directives: each formats its field
// at Destination through PrintUcs with BytesLeft and returns the number of
// characters written without the terminator.
//   PrintGuid:   "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x" over the
//                32-bit field at 0, the 16-bit fields at 4 and 6 and the
//                bytes 8 to 15, as stored (upper case, no braces)
//   PrintTime:   "%02d/%02d/%04d  %02d:%02d": month, day, year, hour, minute
//   PrintStatus: the status word, or "%X" of the status when it has none
UINTN PrintGuid(const EFI_GUID* Guid, CHAR16* Destination, UINTN BytesLeft);
UINTN PrintTime(const EFI_TIME* Time, CHAR16* Destination, UINTN BytesLeft);
UINTN PrintStatus(EFI_STATUS Status, CHAR16* Destination, UINTN BytesLeft);
