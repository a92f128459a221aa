// The runtime-service table: the variable services over the machine's
// variable store, logged in the boot's event log; every other slot records
// an unexpected call and returns UNSUPPORTED.
#include "sim/active.h"
#include "sim/boot.h"
#include "sim/system_table.h"

namespace sim {
namespace {

// The services are plain function pointers without a context argument, so each thunk has to look
// up its boot at the time of the call and names itself in doing so.
Boot& Fw(const char* service) { return detail::ActiveBootFor(service); }
using detail::UnexpectedService;

// Passes the arguments and the status straight through; unlike SetVariable, a read adds no event
// here.
EFI_STATUS EFIAPI GetVariableThunk(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes,
                                   UINTN* size, VOID* data) {
  return Fw("GetVariable").variables().Get(name, guid, attributes, size, data);
}

EFI_STATUS EFIAPI SetVariableThunk(const CHAR16* name, const EFI_GUID* guid, UINT32 attributes,
                                   UINTN size, const VOID* data) {
  Boot& boot = Fw("SetVariable");
  const EFI_STATUS status = boot.variables().Set(name, guid, attributes, size, data);
  // Must follow Set, and relies on Set having recorded this call, also when it refused it: back()
  // on an empty log is undefined. Name and GUID are copied from that record, so the caller's raw
  // pointers are not dereferenced here.
  const SetVariableCall& call = boot.variables().SetLog().back();
  LoggedEvent e;
  e.kind = EventKind::SetVariable;
  e.name = call.name;
  e.guid = call.guid;
  e.attributes = attributes;
  e.size = size;
  e.status = status;
  boot.log().Add(std::move(e));
  return status;
}

EFI_STATUS EFIAPI GetNextVariableNameThunk(UINTN* size, CHAR16* name, EFI_GUID* guid) {
  return Fw("GetNextVariableName").variables().GetNextName(size, name, guid);
}

// This and the other unexpected services ignore their arguments and leave output parameters
// unwritten, so a caller must look at the status before using them.
EFI_STATUS EFIAPI GetTimeThunk(EFI_TIME*, EFI_TIME_CAPABILITIES*) { return UnexpectedService("GetTime"); }
EFI_STATUS EFIAPI SetTimeThunk(EFI_TIME*) { return UnexpectedService("SetTime"); }
EFI_STATUS EFIAPI GetWakeupTimeThunk(BOOLEAN*, BOOLEAN*, EFI_TIME*) {
  return UnexpectedService("GetWakeupTime");
}
EFI_STATUS EFIAPI SetWakeupTimeThunk(BOOLEAN, EFI_TIME*) { return UnexpectedService("SetWakeupTime"); }
EFI_STATUS EFIAPI SetVirtualAddressMapThunk(UINTN, UINTN, UINT32, EFI_MEMORY_DESCRIPTOR*) {
  return UnexpectedService("SetVirtualAddressMap");
}
EFI_STATUS EFIAPI ConvertPointerThunk(UINTN, VOID**) { return UnexpectedService("ConvertPointer"); }
EFI_STATUS EFIAPI GetNextHighMonotonicCountThunk(UINT32*) {
  return UnexpectedService("GetNextHighMonotonicCount");
}
// The service has no result, so the status is dropped. Control comes back to the caller, which
// does not happen after a real reset.
VOID EFIAPI ResetSystemThunk(UINT32, EFI_STATUS, UINTN, VOID*) { UnexpectedService("ResetSystem"); }
EFI_STATUS EFIAPI UpdateCapsuleThunk(EFI_CAPSULE_HEADER**, UINTN, EFI_PHYSICAL_ADDRESS) {
  return UnexpectedService("UpdateCapsule");
}
EFI_STATUS EFIAPI QueryCapsuleCapabilitiesThunk(EFI_CAPSULE_HEADER**, UINTN, UINT64*, UINT32*) {
  return UnexpectedService("QueryCapsuleCapabilities");
}
EFI_STATUS EFIAPI QueryVariableInfoThunk(UINT32, UINT64*, UINT64*, UINT64*) {
  return UnexpectedService("QueryVariableInfo");
}

}  // namespace

// Sets the function pointers only and leaves the table header alone. A header CRC32 covers these
// pointers too, so it has to be computed after this call.
void FillRuntimeServices(EFI_RUNTIME_SERVICES* t) {
  t->GetTime = GetTimeThunk;
  t->SetTime = SetTimeThunk;
  t->GetWakeupTime = GetWakeupTimeThunk;
  t->SetWakeupTime = SetWakeupTimeThunk;
  t->SetVirtualAddressMap = SetVirtualAddressMapThunk;
  t->ConvertPointer = ConvertPointerThunk;
  t->GetVariable = GetVariableThunk;
  t->GetNextVariableName = GetNextVariableNameThunk;
  t->SetVariable = SetVariableThunk;
  t->GetNextHighMonotonicCount = GetNextHighMonotonicCountThunk;
  t->ResetSystem = ResetSystemThunk;
  t->UpdateCapsule = UpdateCapsuleThunk;
  t->QueryCapsuleCapabilities = QueryCapsuleCapabilitiesThunk;
  t->QueryVariableInfo = QueryVariableInfoThunk;
}

}  // namespace sim
