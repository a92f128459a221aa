// Formatted printing into caller buffers, in an 8-bit form (CHAR8) and a
// UCS-2 form (CHAR16) that share one grammar:
//
//   %[0][width|*]conversion     conversions: s a S c g G r d i x X ld li lx lX
//
// Every argument occupies one 64-bit slot (pass UINT64/INT64 values or
// pointers). There is no precision and no left justification; a character
// after "%" that is not a conversion ends the directive and is printed as
// ordinary text, consuming no argument.
//
// Limit counts characters, the terminating NUL included; 0 means "no limit"
// (the caller guarantees the room). Output that reaches the limit is cut, the
// terminator is always written, and the count of characters before it is
// returned. A null buffer or format writes nothing and returns all ones.
//
//   FormatAscii(Buf, "%04d", (INT64)-42)        -> "0-42" (fill precedes the sign)
//   FormatAsciiN(Buf, 4, "%d MB", (UINT64)1024) -> "102", returns 3
#pragma once

#include <stdarg.h>

#include "services/efi.h"

constexpr UINTN kFormatFailed = ~UINTN(0);

UINTN FormatUcs(CHAR16* Buffer, const CHAR16* Format, ...);
UINTN FormatUcsV(CHAR16* Buffer, const CHAR16* Format, va_list Args);
UINTN FormatUcsN(CHAR16* Buffer, UINTN Limit, const CHAR16* Format, ...);
UINTN FormatUcsCore(CHAR16* Buffer, UINTN Limit, const CHAR16* Format, va_list Args);

UINTN FormatAscii(CHAR8* Buffer, const CHAR8* Format, ...);
UINTN FormatAsciiV(CHAR8* Buffer, const CHAR8* Format, va_list Args);
UINTN FormatAsciiN(CHAR8* Buffer, UINTN Limit, const CHAR8* Format, ...);
UINTN FormatAsciiCore(CHAR8* Buffer, UINTN Limit, const CHAR8* Format, va_list Args);
