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
// - the password service (behind ServiceDispatchProtocol): two entries,
//   the supervisor password (class A, position 1) and the user password
//   (class A, position 0). A password is never kept: its variable
//   ("Password0", "Password1") holds a 16-byte salt and a digest of the
//   salt and the password, hashed again kHashRounds times (SHA-256), so
//   that neither the text nor a fast hash of it is in the variable store.
//   The salt comes from the firmware's random-number protocol, else (a
//   machine without one) from the clock and the time-stamp counter.
//   Digests are compared in a time that does not depend on where they
//   differ.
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
//
// Password requests (the request's Status; Dispatch returns the same):
// SUCCESS; NOT_FOUND for another service or an index the service does not
// list; INVALID_PARAMETER for a null request or data, or a text without a
// terminator within 32 bytes; ACCESS_DENIED for a password that does not
// verify (a verify, or a change of an entry that has one) and for a verify
// of an entry without one; UNSUPPORTED for another function; the variable
// services' status when a change cannot be kept (nothing changes). An
// empty new password removes the entry's password.
#include "firmware/qemu_services/sha256.h"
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
  ServiceDispatchProtocol Dispatcher;
  UINT64 Salts;  // salts made, mixed into the next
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

// --- Passwords -----------------------------------------------------------

constexpr UINT32 kHashRounds = 4096;
constexpr size_t kSaltSize = 16;
constexpr size_t kTextRoom = kPasswordMaxCharacters + 1;
constexpr EFI_GUID kRngProtocolGuid = GuidFromText("3152BCA5-EADE-433D-862E-C01CDC291F44");

struct RngProtocol {
  EFI_STATUS(EFIAPI* GetInfo)(RngProtocol* This, UINTN* Size, EFI_GUID* List);
  EFI_STATUS(EFIAPI* GetRng)(RngProtocol* This, const EFI_GUID* Algorithm, UINTN Size, UINT8* Value);
};

struct Entry {
  const EFI_GUID* Class;
  UINT64 Position;
  const char* Name;
};
constexpr Entry kEntries[] = {{&kPasswordClassAGuid, 1, "Supervisor"}, {&kPasswordClassAGuid, 0, "User"}};
constexpr UINT64 kEntryCount = sizeof kEntries / sizeof kEntries[0];

struct Stored {
  UINT8 Salt[kSaltSize];
  UINT8 Digest[qemu_services::kDigestSize];
};

struct PasswordName {
  CHAR16 Text[10];
};
PasswordName PasswordNameOf(UINT64 Index) {
  return PasswordName{{u'P', u'a', u's', u's', u'w', u'o', u'r', u'd', CHAR16(u'0' + Index), 0}};
}

VOID Wipe(VOID* Bytes, size_t Size) {
  auto* P = static_cast<volatile UINT8*>(Bytes);
  for (size_t I = 0; I < Size; ++I) P[I] = 0;
}

// The length of a text of at most 31 characters; kTextRoom when it has no
// terminator within its 32 bytes.
size_t TextLength(const CHAR8* Text) {
  size_t N = 0;
  while (N < kTextRoom && Text[N] != 0) ++N;
  return N;
}

VOID Digest(const UINT8 (&Salt)[kSaltSize], const CHAR8* Text, size_t Length, UINT8 (&Out)[qemu_services::kDigestSize]) {
  qemu_services::Sha256 First;
  First.Add(Salt, kSaltSize);
  First.Add(Text, Length);
  First.Finish(Out);
  for (UINT32 I = 0; I < kHashRounds; ++I) {
    qemu_services::Sha256 Again;
    Again.Add(Out, sizeof Out);
    Again.Add(Salt, kSaltSize);
    Again.Finish(Out);
  }
}

UINT64 TimeStamp() {
  UINT32 Low = 0, High = 0;
  __asm__ volatile("rdtsc" : "=a"(Low), "=d"(High));
  return UINT64(High) << 32 | Low;
}

VOID MakeSalt(UINT8 (&Salt)[kSaltSize]) {
  VOID* Found = nullptr;
  if (!IsError(g.Bs->LocateProtocol(&kRngProtocolGuid, nullptr, &Found))) {
    auto* Rng = static_cast<RngProtocol*>(Found);
    if (!IsError(Rng->GetRng(Rng, nullptr, kSaltSize, Salt))) return;
  }
  // No random source: what differs from one salt to the next.
  UINT8 Time[16] = {};
  (void)g.Rt->GetTime(reinterpret_cast<EFI_TIME*>(Time), nullptr);  // zeros without a clock
  const UINT64 Mix[2] = {TimeStamp(), ++g.Salts};
  qemu_services::Sha256 H;
  H.Add(Time, sizeof Time);
  H.Add(Mix, sizeof Mix);
  UINT8 Out[qemu_services::kDigestSize];
  H.Finish(Out);
  for (size_t I = 0; I < kSaltSize; ++I) Salt[I] = Out[I];
}

// The stored salt and digest; NOT_FOUND when the entry has no password.
EFI_STATUS ReadStored(UINT64 Index, Stored* Out) {
  const PasswordName Name = PasswordNameOf(Index);
  UINTN Size = sizeof *Out;
  UINT32 Attributes = 0;
  const EFI_STATUS Status = g.Rt->GetVariable(Name.Text, &kQemuServicesVariableGuid, &Attributes, &Size, Out);
  if (IsError(Status)) return Status;
  return Size == sizeof *Out ? EFI_SUCCESS : EFI_VOLUME_CORRUPTED;  // counts as a password nothing verifies
}

bool Verifies(UINT64 Index, const CHAR8* Text, size_t Length) {
  Stored S{};
  if (IsError(ReadStored(Index, &S))) return false;
  UINT8 Typed[qemu_services::kDigestSize];
  Digest(S.Salt, Text, Length, Typed);
  UINT8 Differ = 0;
  for (size_t I = 0; I < sizeof Typed; ++I) Differ |= UINT8(Typed[I] ^ S.Digest[I]);
  Wipe(Typed, sizeof Typed);
  return Differ == 0;
}

bool HasPassword(UINT64 Index) {
  Stored S{};
  const EFI_STATUS Status = ReadStored(Index, &S);
  return Status != EFI_NOT_FOUND;  // one that cannot be read is still there
}

EFI_STATUS Change(UINT64 Index, const PasswordChangeRequest& C) {
  if (C.OldPassword == nullptr || C.NewPassword == nullptr) return EFI_INVALID_PARAMETER;
  const size_t OldLength = TextLength(C.OldPassword), NewLength = TextLength(C.NewPassword);
  if (OldLength == kTextRoom || NewLength == kTextRoom) return EFI_INVALID_PARAMETER;
  if (HasPassword(Index) && !Verifies(Index, C.OldPassword, OldLength)) return EFI_ACCESS_DENIED;
  const PasswordName Name = PasswordNameOf(Index);
  if (NewLength == 0) {
    const EFI_STATUS Status = g.Rt->SetVariable(Name.Text, &kQemuServicesVariableGuid, kStoredAttributes, 0, nullptr);
    return Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
  }
  Stored S{};
  MakeSalt(S.Salt);
  Digest(S.Salt, C.NewPassword, NewLength, S.Digest);
  const EFI_STATUS Status = g.Rt->SetVariable(Name.Text, &kQemuServicesVariableGuid, kStoredAttributes, sizeof S, &S);
  Wipe(&S, sizeof S);
  return Status;
}

EFI_STATUS Answer(PasswordRequest& R) {
  if (R.Function == kPasswordFunctionEntryCount) {
    if (R.Data == nullptr) return EFI_INVALID_PARAMETER;
    *static_cast<UINT64*>(R.Data) = kEntryCount;
    return EFI_SUCCESS;
  }
  if (R.Index >= kEntryCount) return EFI_NOT_FOUND;
  if (R.Data == nullptr) return EFI_INVALID_PARAMETER;
  const Entry& E = kEntries[R.Index];
  switch (R.Function) {
    case kPasswordFunctionEntryInfo: {
      auto& Info = *static_cast<PasswordEntryInfo*>(R.Data);
      if (Info.ClassGuid == nullptr || Info.Position == nullptr) return EFI_INVALID_PARAMETER;
      *Info.ClassGuid = *E.Class;
      *Info.Position = E.Position;
      if (Info.Buffer != nullptr && Info.BufferSize != nullptr) {
        UINT64 N = 0;
        while (E.Name[N] != 0 && N + 1 < *Info.BufferSize) Info.Buffer[N] = UINT8(E.Name[N]), ++N;
        if (N < *Info.BufferSize) Info.Buffer[N] = 0;
        *Info.BufferSize = N;
      }
      return EFI_SUCCESS;
    }
    case kPasswordFunctionState:
      *static_cast<UINT64*>(R.Data) = HasPassword(R.Index) ? 1 : 0;
      return EFI_SUCCESS;
    case kPasswordFunctionVerify: {
      const auto* Text = static_cast<const CHAR8*>(R.Data);
      const size_t Length = TextLength(Text);
      if (Length == kTextRoom) return EFI_INVALID_PARAMETER;
      return Verifies(R.Index, Text, Length) ? EFI_SUCCESS : EFI_ACCESS_DENIED;
    }
    case kPasswordFunctionChange:
      return Change(R.Index, *static_cast<const PasswordChangeRequest*>(R.Data));
    default:
      return EFI_UNSUPPORTED;
  }
}

bool SameGuid(const EFI_GUID& A, const EFI_GUID& B) {
  const auto* P = reinterpret_cast<const UINT8*>(&A);
  const auto* Q = reinterpret_cast<const UINT8*>(&B);
  for (size_t I = 0; I < sizeof(EFI_GUID); ++I)
    if (P[I] != Q[I]) return false;
  return true;
}

EFI_STATUS EFIAPI Dispatch(const EFI_GUID* Service, VOID* Request) {
  if (Service == nullptr || Request == nullptr) return EFI_INVALID_PARAMETER;
  if (!SameGuid(*Service, kPasswordServiceGuid)) return EFI_NOT_FOUND;
  auto& R = *static_cast<PasswordRequest*>(Request);
  R.Status = Answer(R);
  return R.Status;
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
  g.Dispatcher = {nullptr, nullptr, Dispatch};
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = EFI_SUCCESS;
  if (!Offered(kTagStoreProtocolGuid))
    Status = g.Bs->InstallProtocolInterface(&Handle, &kTagStoreProtocolGuid, EFI_NATIVE_INTERFACE, &g.Tags);
  if (!IsError(Status) && !Offered(kSettingStoreProtocolGuid))
    Status = g.Bs->InstallProtocolInterface(&Handle, &kSettingStoreProtocolGuid, EFI_NATIVE_INTERFACE, &g.Settings);
  if (!IsError(Status) && !Offered(kServiceDispatchProtocolGuid))
    Status = g.Bs->InstallProtocolInterface(&Handle, &kServiceDispatchProtocolGuid, EFI_NATIVE_INTERFACE,
                                            &g.Dispatcher);
  return Status;
}
