// Names of status values for the "r" directive, stored once as 8-bit text
// and used by both format forms. Each part is indexed by its code, counted
// from 1 (index 0 is unused).
#pragma once

#include "services/efi.h"

constexpr UINT64 kErrorNameCount = 29;       // error codes 1 to 29
constexpr UINT64 kUpperRangeBase = 0xC0000000;  // upper-range codes count from here
constexpr UINT64 kUpperErrorNameCount = 2;
constexpr UINT64 kWarningNameCount = 4;

struct StatusNameTableLayout {
  const CHAR8* Errors[kErrorNameCount + 1];
  const CHAR8* UpperErrors[kUpperErrorNameCount + 1];
  const CHAR8* Warnings[kWarningNameCount + 1];
  const CHAR8* Success;
  const CHAR8* Fallback;  // written as "<Fallback>(%08x)"
};

inline constexpr StatusNameTableLayout StatusNameTable = {
    {
        nullptr,
        "EFI_LOAD_ERROR",
        "EFI_INVALID_PARAMETER",
        "EFI_UNSUPPORTED",
        "EFI_BAD_BUFFER_SIZE",
        "EFI_BUFFER_TOO_SMALL",
        "EFI_NOT_READY",
        "EFI_DEVICE_ERROR",
        "EFI_WRITE_PROTECTED",
        "EFI_OUT_OF_RESOURCES",
        "EFI_VOLUME_CORRUPTED",
        "EFI_VOLUME_FULL",
        "EFI_NO_MEDIA",
        "EFI_MEDIA_CHANGED",
        "EFI_NOT_FOUND",
        "EFI_ACCESS_DENIED",
        "EFI_NO_RESPONSE",
        "EFI_NO_MAPPING",
        "EFI_TIMEOUT",
        "EFI_NOT_STARTED",
        "EFI_ALREADY_STARTED",
        "EFI_ABORTED",
        "EFI_ICMP_ERROR",
        "EFI_TFTP_ERROR",
        "EFI_PROTOCOL_ERROR",
        "EFI_INCOMPATIBLE_VERSION",
        "EFI_SECURITY_VIOLATION",
        "EFI_CRC_ERROR",
        "EFI_NOT_AVAILABLE_YET",
        "EFI_UNLOAD_IMAGE",
    },
    {nullptr, "EFI_DBE_EOF", "EFI_DBE_BOF"},
    {
        nullptr,
        "EFI_WARN_UNKNOWN_GLYPH",
        "EFI_WARN_DELETE_FAILURE",
        "EFI_WARN_WRITE_FAILURE",
        "EFI_WARN_BUFFER_TOO_SMALL",
    },
    "EFI_SUCCESS",
    "Status Code",
};

// The name of Status, or null when it has none; then *FallbackValue receives
// the number the fallback text shows:
//   a warning without a name            -> the status itself
//   an error code (top bit cleared) from 30 to 0xC0000000, or 0 (only the
//   top bit set)                        -> the code
//   an error code above 0xC0000000      -> the code minus 0xC0000000
const CHAR8* StatusName(UINT64 Status, UINT64* FallbackValue);
