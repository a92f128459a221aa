// The "g"/"G" and "r" fields of the format engine, as 8-bit text that
// either form writes (the UCS-2 form widens it), so that both forms share
// one copy of the conversions.
#pragma once

#include "services/efi.h"
#include "format/digits.h"

// The 16 bytes at Guid as stored: "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x"
// over the 32-bit field at 0, the 16-bit fields at 4 and 6 (little-endian)
// and the bytes 8 to 15; no braces. kGuidTextLength characters at Out, in
// upper case when Upper is set; no terminator.
VOID GuidFieldText(const VOID* Guid, BOOLEAN Upper, CHAR8* Out);

// The status name (StatusName), or "Status Code(%08x)" with the fallback
// value built in Buffer (room for kStatusFieldSize characters); terminated.
//   0 -> "EFI_SUCCESS"   warning 5 -> "Status Code(00000005)"
inline constexpr UINTN kStatusFieldSize = 32;
const CHAR8* StatusFieldText(UINT64 Status, CHAR8* Buffer);
