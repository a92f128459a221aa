// The configuration access of each published form set over the variable
// "Setup", which is the store of every question (the driver registers no
// NV-map callbacks, so the Framework browser reads and writes the variable
// itself). The firmware's configuration routing turns the blocks into text
// and back (BlockToConfig, ConfigToBlock).
//
// ExtractConfig gives the variable as it is stored and keeps that copy as
// the base of the browser's edits. RouteConfig writes, over the variable
// as it is stored at that moment, only the bytes the browser's answer
// changed against that base, with the variable's attributes: bytes that the
// driver or a platform driver rewrote meanwhile (a notify function
// refreshing its flags) survive a save of unrelated edits, as in the
// simulator's browser.
//
// Statuses: INVALID_PARAMETER for a null Progress, Results or
// Configuration; NOT_FOUND for a request naming another store, or when
// "Setup" does not exist (ExtractConfig: the browser takes the defaults);
// the routing's status when it fails; OUT_OF_RESOURCES.
#include "firmware/hii_bridge/bridge.h"

namespace hii_bridge {

namespace {

CHAR16* EndOf(const CHAR16* Text) { return const_cast<CHAR16*>(Text + bridge::TextUnits(Text)); }

// Keeps a copy of the record as the base of the browser's edits.
VOID KeepBase(Link& L, const UINT8* Record) {
  if (L.Base == nullptr) L.Base = static_cast<UINT8*>(g.Mem.Allocate(L.T.NvDataSize));
  if (L.Base != nullptr) hii_core::CopyBytes(L.Base, Record, L.T.NvDataSize);
}

}  // namespace

EFI_STATUS EFIAPI ExtractConfig(const uefi::EFI_HII_CONFIG_ACCESS_PROTOCOL* This, const CHAR16* Request,
                                uefi::EFI_STRING* Progress, uefi::EFI_STRING* Results) {
  if (This == nullptr || Progress == nullptr || Results == nullptr) return EFI_INVALID_PARAMETER;
  Link& L = *LinkOf(This);
  *Progress = const_cast<CHAR16*>(Request);
  if (Request != nullptr && !bridge::NamesStore(Request, L.Header)) return EFI_NOT_FOUND;
  // Texts the driver wrote since the last publish reach the pages about to
  // be shown.
  PublishChanges();
  if (g.Routing == nullptr) return EFI_NOT_READY;
  const size_t Size = L.T.NvDataSize;
  PoolBlock Record(Size);
  if (!Record.Ok()) return EFI_OUT_OF_RESOURCES;
  UINT32 Attributes = 0;
  if (EFI_STATUS S = ReadSetup(L, Record.Bytes(), &Attributes); IsError(S)) return S == EFI_NOT_FOUND ? S : EFI_DEVICE_ERROR;
  KeepBase(L, Record.Bytes());

  // A request of the header alone (or none) asks for the whole record.
  bridge::ConfigText Whole{};
  const CHAR16* Asked = Request;
  if (Request == nullptr || !bridge::AsksForBlocks(Request, L.Header)) {
    if (!bridge::AppendText(g.Mem, &Whole, L.Header.Items) || !bridge::AppendBlock(g.Mem, &Whole, 0, Size)) {
      Whole.Release(g.Mem);
      return EFI_OUT_OF_RESOURCES;
    }
    Asked = Whole.Items;
  }
  uefi::EFI_STRING RoutingProgress = nullptr;
  const EFI_STATUS Status = g.Routing->BlockToConfig(g.Routing, Asked, Record.Bytes(), Size, Results, &RoutingProgress);
  Whole.Release(g.Mem);
  if (!IsError(Status) && Request != nullptr) *Progress = EndOf(Request);
  return Status;
}

EFI_STATUS EFIAPI RouteConfig(const uefi::EFI_HII_CONFIG_ACCESS_PROTOCOL* This, const CHAR16* Configuration,
                              uefi::EFI_STRING* Progress) {
  if (This == nullptr || Configuration == nullptr || Progress == nullptr) return EFI_INVALID_PARAMETER;
  Link& L = *LinkOf(This);
  *Progress = const_cast<CHAR16*>(Configuration);
  if (!bridge::NamesStore(Configuration, L.Header)) return EFI_NOT_FOUND;
  if (g.Routing == nullptr) return EFI_NOT_READY;
  const size_t Size = L.T.NvDataSize;
  const EFI_GUID Guid = StoreGuid(L);
  // The variable as stored, whole: a longer one keeps its bytes past the record.
  UINTN StoredSize = 0;
  UINT32 Attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  EFI_STATUS Status = g.Rt->GetVariable(kSetupName, &Guid, &Attributes, &StoredSize, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL && Status != EFI_NOT_FOUND) return EFI_DEVICE_ERROR;
  if (Status == EFI_NOT_FOUND) StoredSize = 0;  // a new variable, attributes 7
  const size_t Written = StoredSize > Size ? StoredSize : Size;
  PoolBlock Stored(Written), Edited(Size);
  if (!Stored.Ok() || !Edited.Ok()) return EFI_OUT_OF_RESOURCES;
  hii_core::ZeroBytes(Stored.Bytes(), Written);
  if (StoredSize != 0) {
    UINTN Got = StoredSize;
    if (IsError(g.Rt->GetVariable(kSetupName, &Guid, &Attributes, &Got, Stored.Bytes()))) return EFI_DEVICE_ERROR;
  }
  const UINT8* Base = L.Base != nullptr ? L.Base : Stored.Bytes();
  hii_core::CopyBytes(Edited.Bytes(), Base, Size);
  UINTN BlockSize = Size;
  uefi::EFI_STRING RoutingProgress = nullptr;
  Status = g.Routing->ConfigToBlock(g.Routing, Configuration, Edited.Bytes(), &BlockSize, &RoutingProgress);
  if (IsError(Status)) return Status;
  for (size_t I = 0; I < Size; ++I)
    if (Edited.Bytes()[I] != Base[I]) Stored.Bytes()[I] = Edited.Bytes()[I];
  Status = g.Rt->SetVariable(kSetupName, &Guid, Attributes, Written, Stored.Bytes());
  if (IsError(Status)) return Status;
  KeepBase(L, Stored.Bytes());
  *Progress = EndOf(Configuration);
  return EFI_SUCCESS;
}

}  // namespace hii_bridge
