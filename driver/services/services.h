// The service layer: the only code that touches the system table, the boot
// and runtime services and the firmware protocols located through them.
// Everything else in the driver calls these functions.
#pragma once

#include "services/efi_protocols.h"

// ---------------------------------------------------------------------------
// Service globals
// ---------------------------------------------------------------------------

// Keeps the image handle and the system table with its two service tables.
// Once the system table is set, later calls change nothing.
void InitServiceGlobals(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

EFI_HANDLE DriverImageHandle();
EFI_SYSTEM_TABLE* ServiceSystemTable();
const CHAR16* FirmwareVendor();  // may be null
UINT32 FirmwareRevision();

// ---------------------------------------------------------------------------
// Pool memory (always EfiBootServicesData)
// ---------------------------------------------------------------------------

VOID* PoolAlloc(UINTN Size);      // null on failure
VOID* PoolAllocZero(UINTN Size);  // null on failure, else cleared
VOID PoolFree(VOID* Buffer);      // also frees what a service returned for the caller to free

VOID BsCopyMem(VOID* Destination, const VOID* Source, UINTN Length);
VOID BsSetMem(VOID* Buffer, UINTN Size, UINT8 Value);

// ---------------------------------------------------------------------------
// Protocols and events
// ---------------------------------------------------------------------------

// NOT_FOUND (or the firmware's error) when no instance is installed.
EFI_STATUS LocateProtocol(const EFI_GUID& Guid, VOID** Interface);
EFI_STATUS HandleProtocol(EFI_HANDLE Handle, const EFI_GUID& Guid, VOID** Interface);
// ByProtocol search; the caller frees *Handles with PoolFree.
EFI_STATUS LocateHandleBuffer(const EFI_GUID& Guid, UINTN* Count, EFI_HANDLE** Handles);
// With *Handle null a new handle is created and returned.
EFI_STATUS InstallProtocol(EFI_HANDLE* Handle, const EFI_GUID& Guid, VOID* Interface);
// Installs Guid with no interface on a new handle (InstallMultipleProtocolInterfaces).
EFI_STATUS InstallMarker(const EFI_GUID& Guid);

// Typed lookup: each interface record names its GUID as T::Guid.
template <class T>
T* Locate() {
  VOID* Interface = nullptr;
  if (IsError(LocateProtocol(T::Guid, &Interface))) return nullptr;
  return static_cast<T*>(Interface);
}

// TRUE when an instance of Guid is installed, whatever its interface
// pointer (a marker may carry none).
inline BOOLEAN IsInstalled(const EFI_GUID& Guid) {
  VOID* Interface = nullptr;
  return IsError(LocateProtocol(Guid, &Interface)) ? kFalse : kTrue;
}

// A signal event at TPL_CALLBACK whose Function runs each time an instance
// of Guid is installed. Returns the first failure or the registration status.
EFI_STATUS NotifyOnProtocol(const EFI_GUID& Guid, EFI_EVENT_NOTIFY Function, VOID* Context,
                            EFI_EVENT* Event, VOID** Registration);
// A signal event at TPL_NOTIFY in the event group Group.
EFI_STATUS CreateGroupEvent(const EFI_GUID& Group, EFI_EVENT_NOTIFY Function, VOID* Context,
                            EFI_EVENT* Event);

// Size query, allocation and read of the memory map. The buffer has room
// for a few descriptors more than the query asked for, since allocating it
// can add some; while the map still does not fit, the read is tried again
// with a larger buffer, at most four times (then BUFFER_TOO_SMALL). On
// success *Map is a pool buffer the caller frees (null when the map is
// empty) and *MapSize never exceeds it; *DescriptorSize is as the firmware
// reports it and may be 0 on faulty firmware. OUT_OF_RESOURCES when the
// buffer cannot be allocated; other errors of GetMemoryMap as they are.
EFI_STATUS ReadMemoryMap(EFI_MEMORY_DESCRIPTOR** Map, UINTN* MapSize, UINTN* DescriptorSize);

// ---------------------------------------------------------------------------
// Variables
// ---------------------------------------------------------------------------

EFI_STATUS GetVariable(const CHAR16* Name, const EFI_GUID& Guid, UINT32* Attributes, UINTN* Size,
                       VOID* Data);
EFI_STATUS SetVariable(const CHAR16* Name, const EFI_GUID& Guid, UINT32 Attributes, UINTN Size,
                       const VOID* Data);

// Reads a variable of unknown size into a pool buffer. If *Buffer is null,
// *Size starts at 0. Any result of the first read but BUFFER_TOO_SMALL is
// returned as it is; otherwise a non-null *Buffer is freed, *Size bytes are
// allocated (OUT_OF_RESOURCES on failure) and the variable is read again.
// The caller frees *Buffer.
EFI_STATUS ReadVariableAlloc(const CHAR16* Name, const EFI_GUID& Guid, UINT32* Attributes,
                             UINTN* Size, VOID** Buffer);

// ---------------------------------------------------------------------------
// Configuration table and hand-off blocks
// ---------------------------------------------------------------------------

VOID* FindConfigTable(EFI_SYSTEM_TABLE* SystemTable, const EFI_GUID& Guid);

// Steps from the block under *Cursor to the next block of Type and stores it
// in *Cursor. INVALID_PARAMETER for a null cursor, NOT_FOUND when the block
// under the cursor or a later one ends the list. The starting block is never
// the match.
EFI_STATUS NextHobOfType(UINT16 Type, VOID** Cursor);

// ---------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------

// 0 if equal, else the difference of the first differing bytes as INT8.
INTN CompareBytes(const VOID* A, const VOID* B, UINTN Length);

// Reports a debug record (a status-code data record, format/debug_record.h)
// through the status-code protocol, located on the first call and kept:
// ReportStatusCode(EFI_DEBUG_CODE, EFI_SOFTWARE_UNSPECIFIED, 0, null,
// Record). Returns the locate status when no status-code protocol exists,
// else the report's status.
EFI_STATUS ReportDebugRecord(const VOID* Record);

// Formats into a 2048-byte debug record and reports it with
// ReportDebugRecord; Level is not used. Declared here, beside the service
// it ends in, so that every caller of the service layer has it; defined
// with the record's formatting in format/debug_message.cpp, which builds on
// this layer (the layer does not build on the format library).
EFI_STATUS DebugMessage(UINTN Level, const CHAR8* Format, ...);

constexpr UINTN kDebugError = 0x80000000;
constexpr UINTN kDebugInfo = 0x00000040;
