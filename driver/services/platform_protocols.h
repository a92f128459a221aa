// Interfaces of the platform's other drivers used by many pages: the setting
// store, the service dispatcher with its request records, and the platform
// information records. Members are numbered from 0 in slot order.
#pragma once

#include "services/guids.h"

// Setting store: numbered platform settings in one namespace.
struct SettingStoreProtocol {
  static constexpr const EFI_GUID& Guid = kSettingStoreProtocolGuid;
  EFI_STATUS(EFIAPI* Get)(SettingStoreProtocol* This, UINT16 Id, const EFI_GUID* Namespace,
                          UINTN* Size, VOID* Value);
  EFI_STATUS(EFIAPI* Set)(SettingStoreProtocol* This, UINT16 Id, const EFI_GUID* Namespace,
                          UINTN Size, const VOID* Value);
};
static_assert(offsetof(SettingStoreProtocol, Set) == 8, "");

// Service dispatcher: hands a request record to the service named by a GUID.
// Members 0 and 1 are not used by the driver.
struct ServiceDispatchProtocol {
  static constexpr const EFI_GUID& Guid = kServiceDispatchProtocolGuid;
  VOID* Member0;
  VOID* Member1;
  EFI_STATUS(EFIAPI* Dispatch)(const EFI_GUID* Service, VOID* Request);
};
static_assert(offsetof(ServiceDispatchProtocol, Dispatch) == 16, "");

// Password service request. The caller presets Status to NOT_FOUND.
struct PasswordRequest {
  UINT64 Index;
  UINT32 Function;
  UINT32 Reserved;
  EFI_STATUS Status;
  VOID* Data;
};
static_assert(sizeof(PasswordRequest) == 32, "");
static_assert(offsetof(PasswordRequest, Function) == 8, "");
static_assert(offsetof(PasswordRequest, Status) == 16, "");
static_assert(offsetof(PasswordRequest, Data) == 24, "");

constexpr UINT32 kPasswordFunctionEntryCount = 1;
constexpr UINT32 kPasswordFunctionEntryInfo = 2;
constexpr UINT32 kPasswordFunctionState = 3;
constexpr UINT32 kPasswordFunctionVerify = 5;
constexpr UINT32 kPasswordFunctionChange = 7;

// Function 2: nine pointers through which the service writes.
struct PasswordEntryInfo {
  EFI_GUID* ClassGuid;
  UINT64* Position;
  VOID* Unused[5];
  UINT8* Buffer;       // 1024 bytes
  UINT64* BufferSize;  // set to 1024 before the call
};
static_assert(sizeof(PasswordEntryInfo) == 72, "");
static_assert(offsetof(PasswordEntryInfo, Buffer) == 56, "");
static_assert(offsetof(PasswordEntryInfo, BufferSize) == 64, "");

// Function 7.
struct PasswordChangeRequest {
  const CHAR8* OldPassword;
  const CHAR8* NewPassword;
  UINT64 Zero;
};
static_assert(sizeof(PasswordChangeRequest) == 24, "");
static_assert(offsetof(PasswordChangeRequest, NewPassword) == 8, "");

// Information item request. The caller presets Status to UNSUPPORTED.
struct InfoItemRequest {
  EFI_GUID Item;
  UINT32 Valid;
  UINT32 HasText;
  CHAR8 Text[32];
  EFI_STATUS Status;
};
static_assert(sizeof(InfoItemRequest) == 64, "");
static_assert(offsetof(InfoItemRequest, Valid) == 16, "");
static_assert(offsetof(InfoItemRequest, HasText) == 20, "");
static_assert(offsetof(InfoItemRequest, Text) == 24, "");
static_assert(offsetof(InfoItemRequest, Status) == 56, "");

// Extra-form (Function 0) and setting-refresh (Function 1) request.
struct FunctionValueRequest {
  UINT32 Function;
  UINT32 Reserved;
  UINT64 Value;
  EFI_STATUS Status;
};
static_assert(sizeof(FunctionValueRequest) == 24, "");
static_assert(offsetof(FunctionValueRequest, Value) == 8, "");
static_assert(offsetof(FunctionValueRequest, Status) == 16, "");

constexpr UINTN kVideoInfoRecordSize = 128;

// Platform information: members 1 and 5 point to records the platform fills.
struct PlatformInfoProtocol {
  static constexpr const EFI_GUID& Guid = kPlatformInfoProtocolGuid;
  VOID* Member0;
  const UINT8* ModeRecord;         // UINT32 platform mode at byte 12
  VOID* Member2;
  VOID* Member3;
  VOID* Member4;
  const UINT8* InformationRecord;  // bytes 16..291 read by the pages
};
static_assert(offsetof(PlatformInfoProtocol, ModeRecord) == 8, "");
static_assert(offsetof(PlatformInfoProtocol, InformationRecord) == 40, "");

constexpr UINTN kPlatformModeOffset = 12;
constexpr UINTN kPlatformModeRecordSize = 16;
constexpr UINTN kPlatformInfoRecordSize = 292;

// Fields of the platform information record that pages read.
namespace PlatformInfoField {
inline constexpr UINTN Flags = 16;           // bits 0 and 1
inline constexpr UINTN CapabilityWord = 18;  // UINT16: bits 0x10, 0x20, 0x40
inline constexpr UINTN Byte280 = 280;
inline constexpr UINTN Byte281 = 281;
inline constexpr UINTN FeatureWord = 282;    // UINT16: bits 0x1, 0x2, 0x4
inline constexpr UINTN PairBits = 284;       // bits 0 to 3
inline constexpr UINTN ModeTextWord = 290;   // UINT16: bits 0, 2 and 3
}  // namespace PlatformInfoField

// A little-endian UINT16 of a platform record, at any alignment.
inline UINT16 PlatformRecordU16(const UINT8* Record, UINTN Offset) {
  return UINT16(Record[Offset] | (Record[Offset + 1] << 8));
}
inline UINT32 PlatformRecordU32(const UINT8* Record, UINTN Offset) {
  return UINT32(Record[Offset]) | UINT32(Record[Offset + 1]) << 8 | UINT32(Record[Offset + 2]) << 16 |
         UINT32(Record[Offset + 3]) << 24;
}
