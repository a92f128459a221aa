// Readable words for status values, the "r" directive of the second format
// engine. Stored as 8-bit text and looked up by the exact 64-bit status.
#pragma once

#include "services/efi.h"

// Success (0) and the warnings 1 to 4, by status.
inline constexpr const CHAR8* kStatusWordsWarning[] = {
    "Success",
    "Warning Unknown Glyph",
    "Warning Delete Failure",
    "Warning Write Failure",
    "Warning Buffer Too Small",
};

// The errors 1 to 24 (top bit set), by the low bits; index 0 has no word.
inline constexpr const CHAR8* kStatusWordsError[] = {
    nullptr,
    "Load Error",
    "Invalid Parameter",
    "Unsupported",
    "Bad Buffer Size",
    "Buffer Too Small",
    "Not Ready",
    "Device Error",
    "Write Protected",
    "Out of Resources",
    "Volume Corrupt",
    "Volume Full",
    "No Media",
    "Media changed",
    "Not Found",
    "Access Denied",
    "No Response",
    "No mapping",
    "Time out",
    "Not started",
    "Already started",
    "Aborted",
    "ICMP Error",
    "TFTP Error",
    "Protocol Error",
};

// The word of Status, or null when the table has none.
inline const CHAR8* StatusWord(EFI_STATUS Status) {
  constexpr UINT64 kWarnings = sizeof(kStatusWordsWarning) / sizeof(kStatusWordsWarning[0]);
  constexpr UINT64 kErrors = sizeof(kStatusWordsError) / sizeof(kStatusWordsError[0]);
  if (Status < kWarnings) return kStatusWordsWarning[Status];
  const UINT64 Code = Status & ~kEfiErrorBit;
  if (IsError(Status) && Code < kErrors) return kStatusWordsError[Code];
  return nullptr;
}
