// The variadic and unbounded entry points around the two cores.
#include "format/format.h"

// Forwards the arguments to the core of the matching character type; Limit 0 means no bound, so
// Buffer must hold the whole text and terminator.
UINTN FormatUcs(CHAR16* Buffer, const CHAR16* Format, ...) {
  va_list Args;
  va_start(Args, Format);
  const UINTN Count = FormatUcsCore(Buffer, 0, Format, Args);
  va_end(Args);
  return Count;
}

// The core reads a va_copy, so the caller's Args does not advance.
UINTN FormatUcsV(CHAR16* Buffer, const CHAR16* Format, va_list Args) {
  return FormatUcsCore(Buffer, 0, Format, Args);
}

// Limit counts characters, terminator included; 0 is unbounded, not an empty buffer.
UINTN FormatUcsN(CHAR16* Buffer, UINTN Limit, const CHAR16* Format, ...) {
  va_list Args;
  va_start(Args, Format);
  const UINTN Count = FormatUcsCore(Buffer, Limit, Format, Args);
  va_end(Args);
  return Count;
}

UINTN FormatAscii(CHAR8* Buffer, const CHAR8* Format, ...) {
  va_list Args;
  va_start(Args, Format);
  const UINTN Count = FormatAsciiCore(Buffer, 0, Format, Args);
  va_end(Args);
  return Count;
}

UINTN FormatAsciiV(CHAR8* Buffer, const CHAR8* Format, va_list Args) {
  return FormatAsciiCore(Buffer, 0, Format, Args);
}

// Limit 4 with "%d" of 12345 stores "123" and returns 3, as an exact fit would.
UINTN FormatAsciiN(CHAR8* Buffer, UINTN Limit, const CHAR8* Format, ...) {
  va_list Args;
  va_start(Args, Format);
  const UINTN Count = FormatAsciiCore(Buffer, Limit, Format, Args);
  va_end(Args);
  return Count;
}
