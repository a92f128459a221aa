// QemuServices.efi: the platform stores a notebook's own firmware keeps for
// the setup pages, kept on the QEMU machine in non-volatile EFI variables
// under a GUID of this driver, so that what a person saves through the
// setup screens is still there after a restart:
// - the tag store (TagStoreProtocol): records 1 to 3, at most 15 8-bit
//   characters each, one variable per record ("Tag1" to "Tag3", the text
//   without its terminator; no variable: the record is empty);
// - the setting store (SettingStoreProtocol): numbered settings in the
//   caller's namespace, a variable each ("Setting" and four hex digits of
//   the number, under the namespace's GUID).
// An interface the firmware offers already is left as the firmware's. It
// stays loaded for the rest of the boot.
//
// Tag statuses: Query SUCCESS for records 1 to 3, NOT_FOUND for others;
// Read BUFFER_TOO_SMALL (the size needed, terminator included, in
// Buffer[0]) when Size cannot hold the text and its terminator,
// INVALID_PARAMETER for a null Buffer, Size 0 or another record; Write
// INVALID_PARAMETER for a null Text, a Size of 0 or above 16, a text
// without its terminator at Size - 1, a zero inside it or another record;
// the variable services' statuses. Setting statuses: the variable services'
// (GetVariable's for Get, SetVariable's for Set); INVALID_PARAMETER for a
// null Namespace or Size, or a null Value with a Size.
#include "services/efi_tables.h"
#include "services/guid_text.h"
#include "services/platform_protocols.h"
#include "services/security_protocols.h"

namespace {

constexpr EFI_GUID kQemuServicesVariableGuid = GuidFromText("5C1F0E3B-6A27-4D89-B3C4-0E8D7A2F9B61");
constexpr UINT32 kStoredAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 kFirstTag = 1, kLastTag = 3;
constexpr UINT8 kTagCharacters = 15;

struct Services {
  EFI_BOOT_SERVICES* Bs;
  EFI_RUNTIME_SERVICES* Rt;
  TagStoreProtocol Tags;
  SettingStoreProtocol Settings;
};
constinit Services g{};

// "Tag<n>" for a record of the store.
struct TagName {
  CHAR16 Text[5];
};
TagName NameOf(UINT32 Index) { return TagName{{u'T', u'a', u'g', CHAR16(u'0' + Index), 0}}; }

bool IsTag(UINT32 Index) { return Index >= kFirstTag && Index <= kLastTag; }

EFI_STATUS EFIAPI TagQuery(UINT32 Index, UINT64* Out) {
  if (!IsTag(Index)) return EFI_NOT_FOUND;
  if (Out != nullptr) *Out = Index;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TagRead(UINT32 Index, CHAR8* Buffer, UINT8 Size) {
  if (!IsTag(Index) || Buffer == nullptr || Size == 0) return EFI_INVALID_PARAMETER;
  CHAR8 Text[kTagCharacters] = {};
  UINTN Length = sizeof Text;
  UINT32 Attributes = 0;
  const TagName Name = NameOf(Index);
  const EFI_STATUS Status = g.Rt->GetVariable(Name.Text, &kQemuServicesVariableGuid, &Attributes, &Length, Text);
  if (Status == EFI_NOT_FOUND) Length = 0;  // an empty record
  else if (IsError(Status)) return Status;  // BUFFER_TOO_SMALL too: a variable no Write of ours made
  if (Length + 1 > Size) {
    Buffer[0] = CHAR8(Length + 1);
    return EFI_BUFFER_TOO_SMALL;
  }
  for (UINTN I = 0; I < Length; ++I) Buffer[I] = Text[I];
  Buffer[Length] = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TagWrite(UINT32 Index, const CHAR8* Text, UINT8 Size) {
  if (!IsTag(Index) || Text == nullptr || Size == 0 || Size > kTagCharacters + 1 || Text[Size - 1] != 0)
    return EFI_INVALID_PARAMETER;
  for (UINT8 I = 0; I + 1 < Size; ++I)
    if (Text[I] == 0) return EFI_INVALID_PARAMETER;
  const TagName Name = NameOf(Index);
  // An empty tag removes the record's variable (NOT_FOUND: there was none).
  const EFI_STATUS Status =
      g.Rt->SetVariable(Name.Text, &kQemuServicesVariableGuid, kStoredAttributes, Size - 1U, const_cast<CHAR8*>(Text));
  return Size == 1 && Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
}

// "Setting" and the number's four hex digits.
struct SettingName {
  CHAR16 Text[12];
};
SettingName NameOf(UINT16 Id) {
  SettingName N{{u'S', u'e', u't', u't', u'i', u'n', u'g'}};
  for (int I = 0; I < 4; ++I) {
    const UINT16 D = (Id >> (12 - 4 * I)) & 0xF;
    N.Text[7 + I] = CHAR16(D < 10 ? u'0' + D : u'A' + D - 10);
  }
  N.Text[11] = 0;
  return N;
}

EFI_STATUS EFIAPI SettingGet(SettingStoreProtocol* This, UINT16 Id, const EFI_GUID* Namespace, UINTN* Size,
                             VOID* Value) {
  if (Namespace == nullptr || Size == nullptr || (Value == nullptr && *Size != 0)) return EFI_INVALID_PARAMETER;
  const SettingName Name = NameOf(Id);
  UINT32 Attributes = 0;
  return g.Rt->GetVariable(Name.Text, Namespace, &Attributes, Size, Value);
}

EFI_STATUS EFIAPI SettingSet(SettingStoreProtocol* This, UINT16 Id, const EFI_GUID* Namespace, UINTN Size,
                             const VOID* Value) {
  if (Namespace == nullptr || (Value == nullptr && Size != 0)) return EFI_INVALID_PARAMETER;
  const SettingName Name = NameOf(Id);
  return g.Rt->SetVariable(Name.Text, Namespace, kStoredAttributes, Size, const_cast<VOID*>(Value));
}

bool Offered(const EFI_GUID& Guid) {
  VOID* Interface = nullptr;
  return !IsError(g.Bs->LocateProtocol(&Guid, nullptr, &Interface));
}

}  // namespace

extern "C" EFI_STATUS EFIAPI QemuServicesEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  g.Bs = SystemTable->BootServices;
  g.Rt = SystemTable->RuntimeServices;
  g.Tags = {TagQuery, TagRead, TagWrite};
  g.Settings = {SettingGet, SettingSet};
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = EFI_SUCCESS;
  if (!Offered(kTagStoreProtocolGuid))
    Status = g.Bs->InstallProtocolInterface(&Handle, &kTagStoreProtocolGuid, EFI_NATIVE_INTERFACE, &g.Tags);
  if (!IsError(Status) && !Offered(kSettingStoreProtocolGuid))
    Status = g.Bs->InstallProtocolInterface(&Handle, &kSettingStoreProtocolGuid, EFI_NATIVE_INTERFACE, &g.Settings);
  return Status;
}
