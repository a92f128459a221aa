// The service layer over the system table handed to the entry point.
#include "services/services.h"

#include "services/guids.h"

namespace {

struct ServiceGlobals {
  EFI_HANDLE ImageHandle;
  EFI_SYSTEM_TABLE* SystemTable;
  EFI_BOOT_SERVICES* BootServices;
  EFI_RUNTIME_SERVICES* RuntimeServices;
  EFI_STATUS_CODE_PROTOCOL* StatusCode;  // located on the first debug message, then kept
};
constinit ServiceGlobals g{};

}  // namespace

void InitServiceGlobals(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  if (g.SystemTable != nullptr) return;
  g.ImageHandle = ImageHandle;
  g.SystemTable = SystemTable;
  g.BootServices = SystemTable->BootServices;
  g.RuntimeServices = SystemTable->RuntimeServices;
}

EFI_HANDLE DriverImageHandle() { return g.ImageHandle; }
EFI_SYSTEM_TABLE* ServiceSystemTable() { return g.SystemTable; }
const CHAR16* FirmwareVendor() { return g.SystemTable->FirmwareVendor; }
UINT32 FirmwareRevision() { return g.SystemTable->FirmwareRevision; }

// ---------------------------------------------------------------------------
// Pool memory
// ---------------------------------------------------------------------------

VOID* PoolAlloc(UINTN Size) {
  VOID* Buffer = nullptr;
  if (IsError(g.BootServices->AllocatePool(EfiBootServicesData, Size, &Buffer))) return nullptr;
  return Buffer;
}

VOID* PoolAllocZero(UINTN Size) {
  VOID* Buffer = PoolAlloc(Size);
  if (Buffer != nullptr) g.BootServices->SetMem(Buffer, Size, 0);
  return Buffer;
}

VOID PoolFree(VOID* Buffer) { (void)g.BootServices->FreePool(Buffer); }

VOID BsCopyMem(VOID* Destination, const VOID* Source, UINTN Length) {
  g.BootServices->CopyMem(Destination, Source, Length);
}

VOID BsSetMem(VOID* Buffer, UINTN Size, UINT8 Value) { g.BootServices->SetMem(Buffer, Size, Value); }

// ---------------------------------------------------------------------------
// Protocols and events
// ---------------------------------------------------------------------------

EFI_STATUS LocateProtocol(const EFI_GUID& Guid, VOID** Interface) {
  return g.BootServices->LocateProtocol(&Guid, nullptr, Interface);
}

EFI_STATUS HandleProtocol(EFI_HANDLE Handle, const EFI_GUID& Guid, VOID** Interface) {
  return g.BootServices->HandleProtocol(Handle, &Guid, Interface);
}

EFI_STATUS LocateHandleBuffer(const EFI_GUID& Guid, UINTN* Count, EFI_HANDLE** Handles) {
  return g.BootServices->LocateHandleBuffer(ByProtocol, &Guid, nullptr, Count, Handles);
}

EFI_STATUS InstallProtocol(EFI_HANDLE* Handle, const EFI_GUID& Guid, VOID* Interface) {
  return g.BootServices->InstallProtocolInterface(Handle, &Guid, EFI_NATIVE_INTERFACE, Interface);
}

EFI_STATUS InstallMarker(const EFI_GUID& Guid) {
  EFI_HANDLE Handle = nullptr;
  return g.BootServices->InstallMultipleProtocolInterfaces(&Handle, &Guid, nullptr, nullptr);
}

EFI_STATUS NotifyOnProtocol(const EFI_GUID& Guid, EFI_EVENT_NOTIFY Function, VOID* Context,
                            EFI_EVENT* Event, VOID** Registration) {
  const EFI_STATUS Status =
      g.BootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Function, Context, Event);
  if (IsError(Status)) return Status;
  return g.BootServices->RegisterProtocolNotify(&Guid, *Event, Registration);
}

EFI_STATUS CreateGroupEvent(const EFI_GUID& Group, EFI_EVENT_NOTIFY Function, VOID* Context,
                            EFI_EVENT* Event) {
  return g.BootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Function, Context, &Group,
                                       Event);
}

namespace {

// Allocating the map's buffer can itself add descriptors (the pool takes
// fresh pages and splits a free region), so the buffer has room for a few
// more than the size query asked for, and the read is tried again, a
// bounded number of times, while the map still does not fit.
constexpr UINTN kMapSpareDescriptors = 4;
constexpr UINTN kMapSpareBytes = 200;  // at least this much room to spare
constexpr UINTN kMapReadAttempts = 4;

UINTN MapRoom(UINTN Needed, UINTN DescriptorSize) {
  const UINTN PerDescriptor =
      DescriptorSize > sizeof(EFI_MEMORY_DESCRIPTOR) ? DescriptorSize : sizeof(EFI_MEMORY_DESCRIPTOR);
  const UINTN Spare = kMapSpareDescriptors * PerDescriptor;
  return Needed + (Spare > kMapSpareBytes ? Spare : kMapSpareBytes);
}

}  // namespace

EFI_STATUS ReadMemoryMap(EFI_MEMORY_DESCRIPTOR** Map, UINTN* MapSize, UINTN* DescriptorSize) {
  UINTN MapKey = 0;
  UINT32 Version = 0;
  *Map = nullptr;
  *MapSize = 0;
  EFI_STATUS Status = g.BootServices->GetMemoryMap(MapSize, nullptr, &MapKey, DescriptorSize, &Version);
  if (Status != EFI_BUFFER_TOO_SMALL) return IsError(Status) ? Status : EFI_SUCCESS;
  for (UINTN Attempt = 0; Attempt < kMapReadAttempts; ++Attempt) {
    const UINTN Room = MapRoom(*MapSize, *DescriptorSize);
    auto* Buffer = static_cast<EFI_MEMORY_DESCRIPTOR*>(PoolAlloc(Room));
    if (Buffer == nullptr) return EFI_OUT_OF_RESOURCES;
    *MapSize = Room;
    Status = g.BootServices->GetMemoryMap(MapSize, Buffer, &MapKey, DescriptorSize, &Version);
    if (!IsError(Status)) {
      // A map said to be larger than the buffer it was read into is read
      // only as far as the buffer goes.
      if (*MapSize > Room) *MapSize = Room;
      *Map = Buffer;
      return EFI_SUCCESS;
    }
    PoolFree(Buffer);
    if (Status != EFI_BUFFER_TOO_SMALL) return Status;
  }
  return EFI_BUFFER_TOO_SMALL;
}

// ---------------------------------------------------------------------------
// Variables
// ---------------------------------------------------------------------------

EFI_STATUS GetVariable(const CHAR16* Name, const EFI_GUID& Guid, UINT32* Attributes, UINTN* Size,
                       VOID* Data) {
  return g.RuntimeServices->GetVariable(Name, &Guid, Attributes, Size, Data);
}

EFI_STATUS SetVariable(const CHAR16* Name, const EFI_GUID& Guid, UINT32 Attributes, UINTN Size,
                       const VOID* Data) {
  return g.RuntimeServices->SetVariable(Name, &Guid, Attributes, Size, Data);
}

EFI_STATUS ReadVariableAlloc(const CHAR16* Name, const EFI_GUID& Guid, UINT32* Attributes,
                             UINTN* Size, VOID** Buffer) {
  if (*Buffer == nullptr) *Size = 0;
  EFI_STATUS Status = GetVariable(Name, Guid, Attributes, Size, *Buffer);
  if (Status != EFI_BUFFER_TOO_SMALL) return Status;
  if (*Buffer != nullptr) PoolFree(*Buffer);
  *Buffer = PoolAlloc(*Size);
  if (*Buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  return GetVariable(Name, Guid, Attributes, Size, *Buffer);
}

// ---------------------------------------------------------------------------
// Configuration table and hand-off blocks
// ---------------------------------------------------------------------------

VOID* FindConfigTable(EFI_SYSTEM_TABLE* SystemTable, const EFI_GUID& Guid) {
  for (UINTN i = 0; i < SystemTable->NumberOfTableEntries; ++i) {
    const EFI_CONFIGURATION_TABLE& Entry = SystemTable->ConfigurationTable[i];
    if (CompareBytes(&Entry.VendorGuid, &Guid, sizeof(EFI_GUID)) == 0) return Entry.VendorTable;
  }
  return nullptr;
}

EFI_STATUS NextHobOfType(UINT16 Type, VOID** Cursor) {
  if (Cursor == nullptr) return EFI_INVALID_PARAMETER;
  auto* Hob = static_cast<const UINT8*>(*Cursor);
  auto HeaderOf = [](const UINT8* p) { return reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(p); };
  if (HeaderOf(Hob)->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) return EFI_NOT_FOUND;
  for (;;) {
    const UINT16 Length = HeaderOf(Hob)->HobLength;
    if (Length == 0) return EFI_NOT_FOUND;  // a malformed block would never advance
    Hob += Length;
    const UINT16 HobType = HeaderOf(Hob)->HobType;
    if (HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) return EFI_NOT_FOUND;
    if (HobType == Type) {
      *Cursor = const_cast<UINT8*>(Hob);
      return EFI_SUCCESS;
    }
  }
}

// ---------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------

INTN CompareBytes(const VOID* A, const VOID* B, UINTN Length) {
  auto* a = static_cast<const UINT8*>(A);
  auto* b = static_cast<const UINT8*>(B);
  for (UINTN i = 0; i < Length; ++i)
    if (a[i] != b[i]) return INTN(INT8(a[i])) - INTN(INT8(b[i]));
  return 0;
}

EFI_STATUS ReportDebugRecord(const VOID* Record) {
  if (g.StatusCode == nullptr) {
    VOID* Interface = nullptr;
    const EFI_STATUS Status = LocateProtocol(kStatusCodeProtocolGuid, &Interface);
    if (IsError(Status)) return Status;
    g.StatusCode = static_cast<EFI_STATUS_CODE_PROTOCOL*>(Interface);
  }
  return g.StatusCode->ReportStatusCode(EFI_DEBUG_CODE, EFI_SOFTWARE_UNSPECIFIED, 0, nullptr,
                                        static_cast<const EFI_STATUS_CODE_DATA*>(Record));
}
