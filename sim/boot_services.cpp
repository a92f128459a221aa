// The boot-service table. The services that the driver uses are implemented
// by the boot's pool, events, protocol database and memory map; every other
// slot records an unexpected call and returns UNSUPPORTED.
#include <cstring>
#include <utility>
#include <vector>

#include "sim/active.h"
#include "sim/boot.h"
#include "sim/system_table.h"

namespace sim {
namespace {

// The table's functions carry no context argument, so each thunk asks here for the boot that is
// now calling driver code, as marked by Boot::CallDriver. The service name goes along to identify
// the request.
Boot& Fw(const char* service) { return detail::ActiveBootFor(service); }
using detail::UnexpectedService;

// --- Task priority -------------------------------------------------------
EFI_TPL EFIAPI RaiseTplThunk(EFI_TPL tpl) { return Fw("RaiseTPL").events().Raise(tpl); }
VOID EFIAPI RestoreTplThunk(EFI_TPL tpl) { Fw("RestoreTPL").events().Restore(tpl); }

// --- Memory --------------------------------------------------------------
EFI_STATUS EFIAPI AllocatePagesThunk(EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN,
                                     EFI_PHYSICAL_ADDRESS*) {
  // The address argument is left unwritten, so a caller has to check the status before it uses the
  // address.
  return UnexpectedService("AllocatePages");
}
EFI_STATUS EFIAPI FreePagesThunk(EFI_PHYSICAL_ADDRESS, UINTN) { return UnexpectedService("FreePages"); }
EFI_STATUS EFIAPI GetMemoryMapThunk(UINTN* size, EFI_MEMORY_DESCRIPTOR* map, UINTN* key,
                                    UINTN* descriptor_size, UINT32* version) {
  return Fw("GetMemoryMap").memory_map().Get(size, map, key, descriptor_size, version);
}
// The boot is looked up once, so the pool that serves the request and the memory map that hears of
// it belong to the same machine.
EFI_STATUS EFIAPI AllocatePoolThunk(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer) {
  Boot& boot = Fw("AllocatePool");
  const EFI_STATUS status = boot.pool().Allocate(type, size, buffer);
  // A failed request leaves the memory map untouched; a successful one is reported after the pool
  // has done its work.
  if (!IsError(status)) boot.memory_map().NoteAllocation();
  return status;
}
// Unlike an allocation, a free is not reported to the memory map from here.
EFI_STATUS EFIAPI FreePoolThunk(VOID* buffer) { return Fw("FreePool").pool().Free(buffer); }

// --- Events --------------------------------------------------------------
EFI_STATUS EFIAPI CreateEventThunk(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY function,
                                   VOID* context, EFI_EVENT* event) {
  return Fw("CreateEvent").events().Create(type, tpl, function, context, nullptr, event);
}
// No event can be armed with a delay or a period through this table, so a driver that relies on
// timed notification shows up as an unexpected call.
EFI_STATUS EFIAPI SetTimerThunk(EFI_EVENT, UINT32, UINT64) { return UnexpectedService("SetTimer"); }
EFI_STATUS EFIAPI WaitForEventThunk(UINTN, EFI_EVENT*, UINTN*) {
  return UnexpectedService("WaitForEvent");
}
EFI_STATUS EFIAPI SignalEventThunk(EFI_EVENT event) {
  return Fw("SignalEvent").events().Signal(event);
}
EFI_STATUS EFIAPI CloseEventThunk(EFI_EVENT) { return UnexpectedService("CloseEvent"); }
EFI_STATUS EFIAPI CheckEventThunk(EFI_EVENT) { return UnexpectedService("CheckEvent"); }
EFI_STATUS EFIAPI CreateEventExThunk(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY function,
                                     const VOID* context, const EFI_GUID* group,
                                     EFI_EVENT* event) {
  // With a null group the arguments are the same as those of CreateEvent, so such an event belongs
  // to no group.
  return Fw("CreateEventEx").events().Create(type, tpl, function, context, group, event);
}

// --- Protocols -----------------------------------------------------------
EFI_STATUS EFIAPI InstallProtocolInterfaceThunk(EFI_HANDLE* handle, const EFI_GUID* guid,
                                                EFI_INTERFACE_TYPE type, VOID* interface) {
  // The handle is read and written: by the UEFI rules a null *handle asks for a new one, which is
  // returned in its place. Notify functions that the driver registered for this GUID can run
  // before the call returns.
  return Fw("InstallProtocolInterface").protocols().Install(handle, guid, type, interface);
}
EFI_STATUS EFIAPI ReinstallProtocolInterfaceThunk(EFI_HANDLE, const EFI_GUID*, VOID*, VOID*) {
  return UnexpectedService("ReinstallProtocolInterface");
}
EFI_STATUS EFIAPI UninstallProtocolInterfaceThunk(EFI_HANDLE, const EFI_GUID*, VOID*) {
  return UnexpectedService("UninstallProtocolInterface");
}
// Looks on one given handle, where LocateProtocol searches the whole database. Browser::Callback
// queries the same database directly, so it finds a form-callback interface that the driver
// installed through this table.
EFI_STATUS EFIAPI HandleProtocolThunk(EFI_HANDLE handle, const EFI_GUID* guid, VOID** interface) {
  return Fw("HandleProtocol").protocols().HandleProtocol(handle, guid, interface);
}
EFI_STATUS EFIAPI RegisterProtocolNotifyThunk(const EFI_GUID* guid, EFI_EVENT event,
                                              VOID** registration) {
  // The value stored in *registration is the key that LocateProtocol or LocateHandleBuffer later
  // takes to find new instances.
  return Fw("RegisterProtocolNotify").protocols().RegisterNotify(guid, event, registration);
}
EFI_STATUS EFIAPI LocateHandleThunk(EFI_LOCATE_SEARCH_TYPE, const EFI_GUID*, VOID*, UINTN*,
                                    EFI_HANDLE*) {
  return UnexpectedService("LocateHandle");
}
EFI_STATUS EFIAPI LocateDevicePathThunk(const EFI_GUID*, EFI_DEVICE_PATH_PROTOCOL**,
                                        EFI_HANDLE*) {
  return UnexpectedService("LocateDevicePath");
}
EFI_STATUS EFIAPI InstallConfigurationTableThunk(const EFI_GUID*, VOID*) {
  return UnexpectedService("InstallConfigurationTable");
}
EFI_STATUS EFIAPI OpenProtocolThunk(EFI_HANDLE, const EFI_GUID*, VOID**, EFI_HANDLE, EFI_HANDLE,
                                    UINT32) {
  return UnexpectedService("OpenProtocol");
}
EFI_STATUS EFIAPI CloseProtocolThunk(EFI_HANDLE, const EFI_GUID*, EFI_HANDLE, EFI_HANDLE) {
  return UnexpectedService("CloseProtocol");
}
EFI_STATUS EFIAPI OpenProtocolInformationThunk(EFI_HANDLE, const EFI_GUID*, VOID**, UINTN*) {
  return UnexpectedService("OpenProtocolInformation");
}
EFI_STATUS EFIAPI ProtocolsPerHandleThunk(EFI_HANDLE, EFI_GUID***, UINTN*) {
  return UnexpectedService("ProtocolsPerHandle");
}
EFI_STATUS EFIAPI LocateHandleBufferThunk(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* guid,
                                          VOID* key, UINTN* count, EFI_HANDLE** buffer) {
  return Fw("LocateHandleBuffer").protocols().LocateHandleBuffer(type, guid, key, count, buffer);
}
EFI_STATUS EFIAPI LocateProtocolThunk(const EFI_GUID* guid, VOID* registration,
                                      VOID** interface) {
  return Fw("LocateProtocol").protocols().Locate(guid, registration, interface);
}

// Pairs of (GUID pointer, interface) ended by a null GUID pointer.
constexpr size_t kMaxInstallPairs = 64;

// The list is collected in full before the database sees it, so a refused list installs nothing.
EFI_STATUS EFIAPI InstallMultipleProtocolInterfacesThunk(EFI_HANDLE* handle, ...) {
  Boot& boot = Fw("InstallMultipleProtocolInterfaces");
  std::vector<std::pair<const EFI_GUID*, void*>> pairs;
  // EFIAPI functions here use the Microsoft x64 calling convention, which passes variadic
  // arguments differently from the System V one. An ordinary va_list does not match that layout.
  __builtin_ms_va_list args;
  __builtin_ms_va_start(args, handle);
  bool ended = false;
  // The cap keeps a list without a terminator from being read on through the stack without end.
  // The terminator has to turn up while fewer than 64 pairs are held: after 63 pairs the next GUID
  // is still read, after 64 the loop stops.
  while (pairs.size() < kMaxInstallPairs) {
    const EFI_GUID* guid = __builtin_va_arg(args, const EFI_GUID*);
    // The ending null stands alone, with no interface after it, so the loop leaves before it reads
    // a second argument. A null interface beside a real GUID is kept as an ordinary pair.
    if (!guid) {
      ended = true;
      break;
    }
    void* interface = __builtin_va_arg(args, void*);
    pairs.emplace_back(guid, interface);
  }
  __builtin_ms_va_end(args);
  if (!ended) {
    boot.RecordFault("InstallMultipleProtocolInterfaces: no null GUID ends the first " +
                     std::to_string(kMaxInstallPairs) + " pairs");
    return EFI_INVALID_PARAMETER;
  }
  // The database gets the pairs as one request, in the order given, so that it can decide about
  // them together.
  return boot.protocols().InstallMultiple(handle, pairs);
}

EFI_STATUS EFIAPI UninstallMultipleProtocolInterfacesThunk(EFI_HANDLE, ...) {
  return UnexpectedService("UninstallMultipleProtocolInterfaces");
}

// --- Images and the rest ---------------------------------------------------
EFI_STATUS EFIAPI LoadImageThunk(BOOLEAN, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL*, VOID*, UINTN,
                                 EFI_HANDLE*) {
  return UnexpectedService("LoadImage");
}
EFI_STATUS EFIAPI StartImageThunk(EFI_HANDLE, UINTN*, CHAR16**) { return UnexpectedService("StartImage"); }
EFI_STATUS EFIAPI ExitThunk(EFI_HANDLE, EFI_STATUS, UINTN, CHAR16*) { return UnexpectedService("Exit"); }
EFI_STATUS EFIAPI UnloadImageThunk(EFI_HANDLE) { return UnexpectedService("UnloadImage"); }
EFI_STATUS EFIAPI ExitBootServicesThunk(EFI_HANDLE, UINTN) {
  return UnexpectedService("ExitBootServices");
}
EFI_STATUS EFIAPI GetNextMonotonicCountThunk(UINT64*) {
  return UnexpectedService("GetNextMonotonicCount");
}
EFI_STATUS EFIAPI StallThunk(UINTN) { return UnexpectedService("Stall"); }
EFI_STATUS EFIAPI SetWatchdogTimerThunk(UINTN, UINT64, UINTN, CHAR16*) {
  return UnexpectedService("SetWatchdogTimer");
}
EFI_STATUS EFIAPI ConnectControllerThunk(EFI_HANDLE, EFI_HANDLE*, EFI_DEVICE_PATH_PROTOCOL*,
                                         BOOLEAN) {
  return UnexpectedService("ConnectController");
}
EFI_STATUS EFIAPI DisconnectControllerThunk(EFI_HANDLE, EFI_HANDLE, EFI_HANDLE) {
  return UnexpectedService("DisconnectController");
}
EFI_STATUS EFIAPI CalculateCrc32Thunk(VOID*, UINTN, UINT32*) {
  return UnexpectedService("CalculateCrc32");
}

// The service returns nothing, so a null pointer can only be reported through the fault record.
// The length is tested first: a zero-length copy with null pointers does nothing and leaves no
// fault.
VOID EFIAPI CopyMemThunk(VOID* destination, const VOID* source, UINTN length) {
  if (length == 0) return;
  if (!destination || !source) {
    Fw("CopyMem").RecordFault("CopyMem with a null pointer");
    return;
  }
  // UEFI lets the source and the destination overlap, which memcpy does not allow.
  std::memmove(destination, source, length);
}

VOID EFIAPI SetMemThunk(VOID* buffer, UINTN size, UINT8 value) {
  if (size == 0) return;
  if (!buffer) {
    Fw("SetMem").RecordFault("SetMem with a null pointer");
    return;
  }
  // The service takes the size before the value, memset the other way round.
  std::memset(buffer, value, size);
}

}  // namespace

// Fills the function slots and leaves the table's header to the caller. The thunks hold no boot of
// their own, so the same function addresses serve each boot.
void FillBootServices(EFI_BOOT_SERVICES* t) {
  // The assignments use no casts, so the compiler checks each thunk's parameters and calling
  // convention against its slot.
  t->RaiseTPL = RaiseTplThunk;
  t->RestoreTPL = RestoreTplThunk;
  t->AllocatePages = AllocatePagesThunk;
  t->FreePages = FreePagesThunk;
  t->GetMemoryMap = GetMemoryMapThunk;
  t->AllocatePool = AllocatePoolThunk;
  t->FreePool = FreePoolThunk;
  t->CreateEvent = CreateEventThunk;
  t->SetTimer = SetTimerThunk;
  t->WaitForEvent = WaitForEventThunk;
  t->SignalEvent = SignalEventThunk;
  t->CloseEvent = CloseEventThunk;
  t->CheckEvent = CheckEventThunk;
  t->InstallProtocolInterface = InstallProtocolInterfaceThunk;
  t->ReinstallProtocolInterface = ReinstallProtocolInterfaceThunk;
  t->UninstallProtocolInterface = UninstallProtocolInterfaceThunk;
  t->HandleProtocol = HandleProtocolThunk;
  // A placeholder in the layout that UEFI fixes, not a service, so it has no thunk to record a
  // call.
  t->Reserved = nullptr;
  t->RegisterProtocolNotify = RegisterProtocolNotifyThunk;
  t->LocateHandle = LocateHandleThunk;
  t->LocateDevicePath = LocateDevicePathThunk;
  t->InstallConfigurationTable = InstallConfigurationTableThunk;
  t->LoadImage = LoadImageThunk;
  t->StartImage = StartImageThunk;
  t->Exit = ExitThunk;
  t->UnloadImage = UnloadImageThunk;
  t->ExitBootServices = ExitBootServicesThunk;
  t->GetNextMonotonicCount = GetNextMonotonicCountThunk;
  t->Stall = StallThunk;
  t->SetWatchdogTimer = SetWatchdogTimerThunk;
  t->ConnectController = ConnectControllerThunk;
  t->DisconnectController = DisconnectControllerThunk;
  t->OpenProtocol = OpenProtocolThunk;
  t->CloseProtocol = CloseProtocolThunk;
  t->OpenProtocolInformation = OpenProtocolInformationThunk;
  t->ProtocolsPerHandle = ProtocolsPerHandleThunk;
  t->LocateHandleBuffer = LocateHandleBufferThunk;
  t->LocateProtocol = LocateProtocolThunk;
  t->InstallMultipleProtocolInterfaces = InstallMultipleProtocolInterfacesThunk;
  t->UninstallMultipleProtocolInterfaces = UninstallMultipleProtocolInterfacesThunk;
  t->CalculateCrc32 = CalculateCrc32Thunk;
  t->CopyMem = CopyMemThunk;
  t->SetMem = SetMemThunk;
  t->CreateEventEx = CreateEventExThunk;
}

}  // namespace sim
