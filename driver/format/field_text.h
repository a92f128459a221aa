// The "g"/"G" and "r" fields of the format engine. Each formats its text at
// Out through the bounded entry point of its form with Limit (0: none) and
// returns the count that it returns.
#pragma once

#include "core/services/efi.h"

// The 16 bytes at Guid as stored: "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x"
// over the 32-bit field at 0, the 16-bit fields at 4 and 6 (little-endian)
// and the bytes 8 to 15; no braces. Upper upper-cases the field's letters.
template <class C>
UINTN GuidFieldText(C* Out, UINTN Limit, const VOID* Guid, BOOLEAN Upper);

// The status name (StatusName) or "Status Code(%08x)" with the fallback value.
template <class C>
UINTN StatusFieldText(C* Out, UINTN Limit, UINT64 Status);

extern template UINTN GuidFieldText<CHAR8>(CHAR8*, UINTN, const VOID*, BOOLEAN);
extern template UINTN GuidFieldText<CHAR16>(CHAR16*, UINTN, const VOID*, BOOLEAN);
extern template UINTN StatusFieldText<CHAR8>(CHAR8*, UINTN, UINT64);
extern template UINTN StatusFieldText<CHAR16>(CHAR16*, UINTN, UINT64);
