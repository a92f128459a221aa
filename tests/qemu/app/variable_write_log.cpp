#include "variable_write_log.h"

namespace {

constexpr UINTN kKeptCalls = 64;
constexpr UINTN kNameRoom = 64;  // units, terminator included; longer names are cut

struct Call {
  CHAR16 Name[kNameRoom];
  UINT32 Units;
  EFI_GUID Guid;
  UINT32 Attributes;
  UINT64 Size;
  EFI_STATUS Status;
};

struct Log {
  EFI_SYSTEM_TABLE* St;
  decltype(EFI_RUNTIME_SERVICES::SetVariable) Original;
  UINT64 Base;
  UINT64 End;
  UINTN Count;
  UINTN Dropped;
  Call Calls[kKeptCalls];
};
constinit Log gLog{};

EFI_STATUS EFIAPI RecordingSetVariable(const CHAR16* Name, const EFI_GUID* Guid, UINT32 Attributes, UINTN Size,
                                       const VOID* Data) {
  const UINT64 Caller = reinterpret_cast<UINT64>(__builtin_return_address(0));
  const EFI_STATUS Status = gLog.Original(Name, Guid, Attributes, Size, Data);
  if (Caller < gLog.Base || Caller >= gLog.End) return Status;
  if (gLog.Count == kKeptCalls) {
    ++gLog.Dropped;
    return Status;
  }
  Call& C = gLog.Calls[gLog.Count++];
  C.Units = 0;
  while (Name != nullptr && C.Units + 1 < kNameRoom && Name[C.Units] != 0) {
    C.Name[C.Units] = Name[C.Units];
    ++C.Units;
  }
  C.Name[C.Units++] = 0;
  C.Guid = Guid != nullptr ? *Guid : EFI_GUID{};
  C.Attributes = Attributes;
  C.Size = Size;
  C.Status = Status;
  return Status;
}

VOID Install(decltype(EFI_RUNTIME_SERVICES::SetVariable) SetVariable) {
  EFI_RUNTIME_SERVICES* Rt = gLog.St->RuntimeServices;
  Rt->SetVariable = SetVariable;
  Rt->Hdr.CRC32 = 0;
  UINT32 Crc = 0;
  (void)gLog.St->BootServices->CalculateCrc32(Rt, Rt->Hdr.HeaderSize, &Crc);  // a table it can always sum
  Rt->Hdr.CRC32 = Crc;
}

}  // namespace

VOID StartVariableWriteLog(EFI_SYSTEM_TABLE* St, UINT64 Base, UINT64 Size) {
  gLog.St = St;
  gLog.Base = Base;
  gLog.End = Base + Size;
  gLog.Count = 0;
  gLog.Dropped = 0;
  if (gLog.Original == nullptr) gLog.Original = St->RuntimeServices->SetVariable;
  Install(RecordingSetVariable);
}

VOID StopVariableWriteLog() {
  if (gLog.Original != nullptr) Install(gLog.Original);
}

VOID WriteVariableWrites(DumpWriter& W) {
  W.U32(UINT32(gLog.Count));
  W.U32(UINT32(gLog.Dropped));
  for (UINTN I = 0; I < gLog.Count; ++I) {
    const Call& C = gLog.Calls[I];
    W.U32(C.Units);
    W.Bytes(C.Name, 2 * C.Units);
    W.Bytes(&C.Guid, sizeof C.Guid);
    W.U32(C.Attributes);
    W.U64(C.Size);
    W.U64(C.Status);
  }
}
