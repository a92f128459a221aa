// The texts of the number, "g"/"G" and "r" directives, as 8-bit text that
// either form of the format engine writes (the UCS-2 form widens it), so
// that both forms share one copy of the conversions.
#pragma once

#include "core/services/efi.h"
#include "format/digits.h"
#include "format/format_parser.h"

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

// What a number, GUID or status directive writes: Fill times the fill
// character (numbers only, up to their width), then Length characters of
// Text (in Buffer, or a status name).
//   "%04d" of -42 -> Fill 1, "-42"     "%g" -> Fill 0, the 36 characters
struct ConvertedText {
  const CHAR8* Text;
  UINTN Length;
  UINTN Fill;
};
// Room for a GUID, a fallback status text or the digits of a number.
inline constexpr UINTN kConvertedTextSize = 40;
static_assert(kConvertedTextSize >= kGuidTextLength && kConvertedTextSize >= kStatusFieldSize &&
              kConvertedTextSize > kMaxDigits);
ConvertedText ConvertDirective(const Directive& D, UINT64 Slot, CHAR8 (&Buffer)[kConvertedTextSize]);
