// HiiBridge.efi: the Framework (0.92) HII database for a Framework-era setup
// driver on UEFI firmware, with every registered Framework form set
// published to the firmware's UEFI HII database, so that the firmware's own
// browser shows it (bridge.h has the parts and the rules of when what runs).
//
// The entry installs, on a new handle, the Framework HII protocol over the
// database core and the bridge's own interface (bridge_protocol.h), and
// joins the end-of-driver-phase and ready-to-boot event groups. A form set
// is published at the first point allowed after its NewPack; a later
// NewString or UpdateForm marks its strings or its forms changed, and the
// next point publishes them once, however many calls came before.
//
// Entry statuses: SUCCESS; ALREADY_STARTED when the firmware has a
// Framework HII protocol already (nothing is installed then); the
// installation's status when it fails.
#include "firmware/hii_bridge/bridge.h"

#include "firmware/shared/bridge/packages.h"
#include "firmware/shared/hii/hii_core.h"

namespace hii_bridge {

constinit Bridge g{};

namespace {

void* PoolStore(void* Context, size_t Size) {
  VOID* Block = nullptr;
  return IsError(g.Bs->AllocatePool(EfiBootServicesData, Size, &Block)) ? nullptr : Block;
}

void PoolRelease(void* Context, void* Block) {
  (void)g.Bs->FreePool(Block);  // only blocks the pool handed out come here
}

// The UEFI form set's GUID: the Framework one with its last two bytes
// XORed with the Framework handle (never 0), so that every form set has
// its own, though the Framework ones share the "Setup" GUID.
EFI_GUID UefiGuid(const EFI_GUID& Framework, EFI_HII_HANDLE Handle) {
  EFI_GUID G = Framework;
  G.Data4[6] = UINT8(G.Data4[6] ^ (Handle >> 8));
  G.Data4[7] = UINT8(G.Data4[7] ^ Handle);
  return G;
}

Link* FindLink(EFI_HII_HANDLE Handle) {
  for (Link* L : g.Links)
    if (L->Framework == Handle) return L;
  return nullptr;
}

void SetNode(EFI_DEVICE_PATH_PROTOCOL& Node, UINT8 Type, UINT8 SubType, UINT16 Length) {
  Node.Type = Type;
  Node.SubType = SubType;
  Node.Length[0] = UINT8(Length);
  Node.Length[1] = UINT8(Length >> 8);
}

// A new link for a registration that holds a form set: its path, header
// and driver handle with the path and the configuration access.
VOID Track(EFI_HII_HANDLE Handle) {
  const hii_core::Registration* Reg = hii_core::Find(&g.Db, Handle);
  if (Reg == nullptr || !Reg->HasFormSet) return;
  ++g.Counts.FormSets;
  auto* L = g.Links.Reserve(g.Mem, g.Links.Count + 1) ? static_cast<Link*>(g.Mem.Allocate(sizeof(Link))) : nullptr;
  if (L == nullptr) {
    ++g.Counts.Failures;
    g.Counts.LastFailure = EFI_OUT_OF_RESOURCES;
    return;
  }
  hii_core::ZeroBytes(L, sizeof *L);
  L->Access = {ExtractConfig, RouteConfig, Callback};
  L->Framework = Handle;
  SetNode(L->Path.Vendor, uefi::HARDWARE_DEVICE_PATH, uefi::HW_VENDOR_DP,
          UINT16(sizeof L->Path - sizeof L->Path.End));
  L->Path.Guid = kBridgeVendorGuid;
  L->Path.Handle = Handle;
  SetNode(L->Path.End, uefi::END_DEVICE_PATH_TYPE, uefi::END_ENTIRE_DEVICE_PATH_SUBTYPE,
          sizeof(EFI_DEVICE_PATH_PROTOCOL));
  EFI_GUID FrameworkGuid;
  hii_core::CopyBytes(&FrameworkGuid, Reg->Form.Bytes.Items + ifr::kFormSetGuidOffset, sizeof FrameworkGuid);
  L->Guid = UefiGuid(FrameworkGuid, Handle);
  // The store "Setup" is the FORM_SET's GUID (as the Framework browser has it).
  const EFI_STATUS Status =
      !bridge::BuildHeader(g.Mem, FrameworkGuid, kSetupName, &L->Path.Vendor, sizeof L->Path, &L->Header)
          ? EFI_OUT_OF_RESOURCES
          : g.Bs->InstallMultipleProtocolInterfaces(&L->Driver, &uefi::kDevicePathProtocolGuid, &L->Path,
                                                    &uefi::kHiiConfigAccessProtocolGuid, &L->Access, nullptr);
  if (IsError(Status)) {
    L->Header.Release(g.Mem);
    g.Mem.Free(L);
    ++g.Counts.Failures;
    g.Counts.LastFailure = Status;
    return;
  }
  g.Links.Items[g.Links.Count++] = L;  // room reserved above
}

// --- The Framework members that record what changed -----------------------

VOID NoteToken(Link& L, STRING_REF Token) {
  L.StringsChanged = kTrue;
  if (L.TooManyTokens) return;
  for (UINT16 T : L.ChangedTokens)
    if (T == Token) return;
  if (L.ChangedTokens.Count == kMaxChangedTokens || !L.ChangedTokens.Reserve(g.Mem, L.ChangedTokens.Count + 1)) {
    L.TooManyTokens = kTrue;
    return;
  }
  L.ChangedTokens.Items[L.ChangedTokens.Count++] = Token;
}

EFI_STATUS EFIAPI NewPack(EFI_HII_PROTOCOL* This, EFI_HII_PACKAGES* Packages, EFI_HII_HANDLE* Handle) {
  TplAtLeast Guard(TPL_NOTIFY);
  const EFI_STATUS Status = g.Core.NewPack(This, Packages, Handle);
  if (!IsError(Status)) Track(*Handle);
  return Status;
}

EFI_STATUS EFIAPI NewString(EFI_HII_PROTOCOL* This, const CHAR16* Language, EFI_HII_HANDLE Handle,
                            STRING_REF* Reference, const CHAR16* Text) {
  TplAtLeast Guard(TPL_NOTIFY);
  const EFI_STATUS Status = g.Core.NewString(This, Language, Handle, Reference, Text);
  if (!IsError(Status))
    if (Link* L = FindLink(Handle)) NoteToken(*L, *Reference);
  return Status;
}

EFI_STATUS EFIAPI UpdateForm(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE Handle, EFI_FORM_LABEL Label, BOOLEAN AddData,
                             EFI_HII_UPDATE_DATA* Data) {
  TplAtLeast Guard(TPL_NOTIFY);
  const EFI_STATUS Status = g.Core.UpdateForm(This, Handle, Label, AddData, Data);
  if (!IsError(Status))
    if (Link* L = FindLink(Handle)) L->FormsChanged = kTrue;
  return Status;
}

// The members that only read: the core's, at the same level.
EFI_STATUS EFIAPI GetString(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE Handle, STRING_REF Token, BOOLEAN Raw,
                            const CHAR16* Language, UINTN* BufferLength, CHAR16* Buffer) {
  TplAtLeast Guard(TPL_NOTIFY);
  return g.Core.GetString(This, Handle, Token, Raw, Language, BufferLength, Buffer);
}
EFI_STATUS EFIAPI GetPrimaryLanguages(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE Handle, CHAR16** Text) {
  TplAtLeast Guard(TPL_NOTIFY);
  return g.Core.GetPrimaryLanguages(This, Handle, Text);
}
EFI_STATUS EFIAPI GetSecondaryLanguages(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE Handle, const CHAR16* Primary,
                                        CHAR16** Text) {
  TplAtLeast Guard(TPL_NOTIFY);
  return g.Core.GetSecondaryLanguages(This, Handle, Primary, Text);
}
EFI_STATUS EFIAPI GetDefaultImage(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE Handle, UINTN Mask,
                                  EFI_HII_VARIABLE_PACK_LIST** List) {
  TplAtLeast Guard(TPL_NOTIFY);
  return g.Core.GetDefaultImage(This, Handle, Mask, List);
}

// --- Publishing --------------------------------------------------------------

// What a publish hands the UEFI database, built while nothing of the
// Framework side can run.
struct Built {
  hii_core::Array<UINT8> List;
  bool Forms;  // the list replaces the form package too
  EFI_STATUS Status;
};

Built Build(Link& L) {
  Built B{{}, false, EFI_SUCCESS};
  TplAtLeast Guard(TPL_NOTIFY);
  const hii_core::Registration* Reg = RegistrationOf(L);
  if (Reg == nullptr) {
    B.Status = EFI_NOT_FOUND;
    return B;
  }
  // New tokens past the bridge's strings need them moved: a new translation.
  B.Forms = L.Uefi == nullptr || L.FormsChanged || Reg->TokenCount > L.T.StringBase;
  if (B.Forms) {
    const bridge::TranslateOptions Options{L.Guid, bridge::DefaultStringBase(Reg->TokenCount)};
    B.Status = bridge::Translate(g.Mem, *Reg, Options, &L.T);
    g.Counts.Problems += UINT32(L.T.ProblemCount);
    if (IsError(B.Status)) return B;
  }
  B.Status = bridge::BuildPackageList(g.Mem, *Reg, L.T, L.Guid,
                                      B.Forms ? bridge::Parts::FormsAndStrings : bridge::Parts::StringsOnly, &B.List);
  if (!IsError(B.Status)) L.FormsChanged = L.StringsChanged = kFalse;
  return B;
}

bool Changed(const Link& L, STRING_REF Token) {
  for (UINT16 T : L.ChangedTokens)
    if (T == Token) return true;
  return false;
}

bool SetOne(const Link& L, const hii_core::Registration& Reg, const hii_core::Language& Lang, const CHAR8* Tag,
            size_t Id, hii_core::Array<UINT8>& Text) {
  if (!bridge::PublishedText(g.Mem, Reg, L.T, Lang, Id, &Text)) return true;  // no text there: nothing shown changes
  return !IsError(g.Strings->SetString(g.Strings, L.Uefi, uefi::EFI_STRING_ID(Id), Tag,
                                       reinterpret_cast<const CHAR16*>(Text.Items), nullptr));
}

// The changed texts (and the bridge's prompts made of them) set one by one
// in the published string packages, which keeps every other string of
// them, the browser's own among them. False when one could not be set.
bool SetChangedStrings(Link& L) {
  const hii_core::Registration* Reg = RegistrationOf(L);
  if (Reg == nullptr || g.Strings == nullptr || L.TooManyTokens) return false;
  hii_core::Array<UINT8> Text{};
  bool Ok = true;
  for (const hii_core::Language& Lang : Reg->Languages) {
    const bridge::LanguageTag Tag = bridge::TagOf(Lang.Code);
    const auto* T = reinterpret_cast<const CHAR8*>(Tag.Text);
    for (UINT16 Token : L.ChangedTokens) Ok = Ok && SetOne(L, *Reg, Lang, T, Token, Text);
    for (const bridge::ComposedString& C : L.T.Composed)
      if (Changed(L, C.First) || Changed(L, C.Second)) Ok = Ok && SetOne(L, *Reg, Lang, T, C.Id, Text);
  }
  Text.Release(g.Mem);
  return Ok;
}

VOID PublishLink(Link& L) {
  if (L.Uefi != nullptr && !L.FormsChanged && !L.StringsChanged) return;
  // Texts alone, and no new tokens past the published ones: set in place.
  const hii_core::Registration* Reg = RegistrationOf(L);
  const bool InPlace = L.Uefi != nullptr && !L.FormsChanged && Reg != nullptr && Reg->TokenCount <= L.T.StringBase;
  if (InPlace && SetChangedStrings(L)) {
    L.StringsChanged = kFalse;
    L.ChangedTokens.Count = 0;
    ++g.Counts.Publishes;
    return;
  }
  // A whole package would drop the strings the browser made for the
  // callback under way: it waits for the next point.
  if (g.InBrowser) return;
  Built B = Build(L);
  EFI_STATUS Status = B.Status;
  if (!IsError(Status)) {
    const auto* List = reinterpret_cast<const uefi::EFI_HII_PACKAGE_LIST_HEADER*>(B.List.Items);
    Status = L.Uefi == nullptr ? g.Database->NewPackageList(g.Database, List, L.Driver, &L.Uefi)
                               : g.Database->UpdatePackageList(g.Database, L.Uefi, List);
  }
  B.List.Release(g.Mem);
  if (IsError(Status)) {
    ++g.Counts.Failures;
    g.Counts.LastFailure = Status;
    L.FormsChanged = kTrue;  // tried again at the next point
    return;
  }
  L.ChangedTokens.Count = 0;
  L.TooManyTokens = kFalse;
  ++g.Counts.Publishes;
}

bool LocateUefiHii() {
  if (g.Database == nullptr) {
    VOID* P = nullptr;
    if (IsError(g.Bs->LocateProtocol(&uefi::kHiiDatabaseProtocolGuid, nullptr, &P))) return false;
    g.Database = static_cast<const uefi::EFI_HII_DATABASE_PROTOCOL*>(P);
  }
  VOID* P = nullptr;
  if (g.Strings == nullptr && !IsError(g.Bs->LocateProtocol(&uefi::kHiiStringProtocolGuid, nullptr, &P)))
    g.Strings = static_cast<const uefi::EFI_HII_STRING_PROTOCOL*>(P);
  if (g.Routing == nullptr && !IsError(g.Bs->LocateProtocol(&uefi::kHiiConfigRoutingProtocolGuid, nullptr, &P)))
    g.Routing = static_cast<const uefi::EFI_HII_CONFIG_ROUTING_PROTOCOL*>(P);
  return true;
}

VOID CountPublished() {
  g.Counts.Published = 0;
  for (const Link* L : g.Links) g.Counts.Published += L->Uefi != nullptr;
}

EFI_STATUS EFIAPI PublishMember(HII_BRIDGE_PROTOCOL* This, HII_BRIDGE_COUNTS* Counts) {
  if (This != &g.Own) return EFI_INVALID_PARAMETER;
  PublishChanges();
  if (Counts != nullptr) *Counts = g.Counts;
  return g.Database != nullptr ? EFI_SUCCESS : EFI_NOT_READY;
}

VOID EFIAPI OnGroup(EFI_EVENT Event, VOID* Context) { PublishChanges(); }

}  // namespace

const hii_core::Registration* RegistrationOf(const Link& L) { return hii_core::Find(&g.Db, L.Framework); }

VOID PublishChanges() {
  // A callback's own changes are published when it returns.
  if (g.InCallback || !LocateUefiHii()) return;
  for (Link* L : g.Links) PublishLink(*L);
  CountPublished();
}

EFI_GUID StoreGuid(const Link& L) {
  EFI_GUID Guid{};
  if (const hii_core::Registration* Reg = RegistrationOf(L))
    hii_core::CopyBytes(&Guid, Reg->Form.Bytes.Items + ifr::kFormSetGuidOffset, sizeof Guid);
  return Guid;
}

EFI_STATUS ReadSetup(const Link& L, UINT8* Out, UINT32* Attributes) {
  const size_t Size = L.T.NvDataSize;
  PoolBlock Room(Size + 1);  // one byte more: a longer variable is too small, not cut
  if (!Room.Ok()) return EFI_OUT_OF_RESOURCES;
  UINTN Got = Size + 1;
  UINT32 Attr = 0;
  const EFI_GUID Guid = StoreGuid(L);
  EFI_STATUS Status = g.Rt->GetVariable(kSetupName, &Guid, &Attr, &Got, Room.Bytes());
  if (Status == EFI_BUFFER_TOO_SMALL) {
    // Longer than the form set's record: the record is its first bytes.
    PoolBlock Whole(Got);
    if (!Whole.Ok()) return EFI_OUT_OF_RESOURCES;
    Status = g.Rt->GetVariable(kSetupName, &Guid, &Attr, &Got, Whole.Bytes());
    if (IsError(Status)) return Status;
    hii_core::CopyBytes(Out, Whole.Bytes(), Size);
  } else {
    if (IsError(Status)) return Status;
    hii_core::ZeroBytes(Out, Size);
    hii_core::CopyBytes(Out, Room.Bytes(), Got < Size ? Got : Size);
  }
  *Attributes = Attr;
  return EFI_SUCCESS;
}

}  // namespace hii_bridge

using namespace hii_bridge;

extern "C" EFI_STATUS EFIAPI HiiBridgeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  g.Image = ImageHandle;
  g.Bs = SystemTable->BootServices;
  g.Rt = SystemTable->RuntimeServices;
  VOID* Existing = nullptr;
  if (!IsError(g.Bs->LocateProtocol(&kHiiProtocolGuid, nullptr, &Existing))) return EFI_ALREADY_STARTED;

  g.Mem = hii_core::Memory{nullptr, PoolStore, PoolRelease, PoolStore, nullptr};
  hii_core::Init(&g.Db, g.Mem);
  // The recording members in the protocol's slots; the core's kept for them.
  EFI_HII_PROTOCOL* Hii = hii_core::Protocol(&g.Db);
  g.Core = *Hii;
  Hii->NewPack = NewPack;
  Hii->NewString = NewString;
  Hii->UpdateForm = UpdateForm;
  Hii->GetString = GetString;
  Hii->GetPrimaryLanguages = GetPrimaryLanguages;
  Hii->GetSecondaryLanguages = GetSecondaryLanguages;
  Hii->GetDefaultImage = GetDefaultImage;
  g.Own.Revision = 1;
  g.Own.Publish = PublishMember;
  (void)LocateUefiHii();  // again at every publish while the firmware lacks it

  const EFI_GUID* const Groups[] = {&uefi::kEndOfDxeEventGroupGuid, &uefi::kReadyToBootEventGroupGuid};
  for (const EFI_GUID* Group : Groups) {
    EFI_EVENT Event = nullptr;
    // Without them a loader's Publish and the browser's calls still publish.
    (void)g.Bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnGroup, nullptr, Group, &Event);
  }
  EFI_HANDLE Handle = nullptr;
  return g.Bs->InstallMultipleProtocolInterfaces(&Handle, &kHiiProtocolGuid, Hii, &kHiiBridgeProtocolGuid, &g.Own,
                                                 nullptr);
}
