// The platform's log provider: up to five logs of fixed-size, time-stamped
// records. Each record names its description by a string token of the
// provider's own string package, which the provider registers with the HII
// database and names by its HII handle. The members take no interface
// pointer.
#pragma once

#include "services/guid_text.h"

inline constexpr EFI_GUID kLogProviderProtocolGuid = GuidFromText("57628296-5612-4FA5-BC30-708627E35573");

struct LogProviderProtocol {
  static constexpr const EFI_GUID& Guid = kLogProviderProtocolGuid;
  // With Buffer null and *Size 0: *Size becomes the bytes the log's records
  // take. With a buffer of that size: the records are copied. Both calls
  // return the provider's string package in *HiiHandle. UNSUPPORTED from
  // the size query means the provider does not keep that log.
  EFI_STATUS(EFIAPI* GetEntries)(UINT32 Type, VOID* Buffer, UINT16* Size, UINT16* HiiHandle);
  VOID* Member1;
  // Empties the log.
  EFI_STATUS(EFIAPI* Clear)(UINT32 Type);
};
static_assert(offsetof(LogProviderProtocol, GetEntries) == 0, "");
static_assert(offsetof(LogProviderProtocol, Clear) == 16, "");

// Every record begins with its time stamp.
namespace LogRecordField {
inline constexpr UINTN Year = 0;  // UINT16
inline constexpr UINTN Month = 2;
inline constexpr UINTN Day = 3;
inline constexpr UINTN Hour = 4;
inline constexpr UINTN Minute = 5;
inline constexpr UINTN Second = 6;
inline constexpr UINTN StampSize = 7;
}  // namespace LogRecordField
