#include "pages/passwords.h"

#include "setup/answer_packet.h"
#include "setup/dispatch.h"
#include "services/pool_buffer.h"
#include "services/platform_protocols.h"
#include "services/services.h"
#include "setup/setup_data.h"
#include "format/memory_helpers.h"
#include "format/text_helpers.h"
#include "forms/string_tokens.h"

namespace {

constexpr UINTN kSlotCount = 6;
constexpr UINT64 kNoServiceIndex = 255;
constexpr UINTN kTextCharacters = kPasswordMaxCharacters + 1;  // 32, the terminator included

// Module-wide state. The service indices live as long as the driver; the
// text buffers hold a typed password only between its key and the confirm
// key that ends the exchange; the 8-bit copies only during one request.
struct PasswordPageState {
  EFI_HII_HANDLE HiiHandle;
  EFI_HII_PROTOCOL* Hii;
  UINT64 ServiceIndex[kSlotCount];
  CHAR16 Current[kTextCharacters];
  CHAR16 New[kTextCharacters];
  CHAR16 Confirm[kTextCharacters];
  // A text of the exchange under way was refused (it did not fit, or its
  // answer could not be given): its confirm key sends nothing.
  BOOLEAN Refused;
  CHAR8 Narrowed[2][kTextCharacters];
};
constinit PasswordPageState gPasswords{
    0, nullptr, {kNoServiceIndex, kNoServiceIndex, kNoServiceIndex, kNoServiceIndex, kNoServiceIndex, kNoServiceIndex},
    {}, {}, {}, kFalse, {}};

constexpr UINT16 kFirstPasswordKey = 33;
constexpr UINT16 kLastPasswordKey = 114;
constexpr UINT16 kMirroredOptionKey = 115;
constexpr UINT16 kMirroredOptionSetting = 9284;

constexpr STRING_REF kStatusToken = 1015;
constexpr STRING_REF kStatusLeadToken = 1016;
constexpr STRING_REF kStatusUserToken = 1017;
constexpr STRING_REF kStatusAdminToken = 1018;

// Entries beyond this many are not examined: a service that reports a
// count it cannot mean would otherwise keep the refresh going for ever,
// and index 255 stands for "never listed".
constexpr UINT64 kMaxListedEntries = kNoServiceIndex;

constexpr UINTN kEntryNameBuffer = 1024;

constexpr UINT16 kNoKey = 0;

struct PasswordSlot {
  const EFI_GUID* Class;
  UINT64 Position;
  UINTN StateBytes;   // found, missing, not set
  UINT8 Defaults[3];  // the same three
  UINT16 CurrentKey;
  UINT16 NewKey;
  UINT16 ConfirmKey;
  UINT16 VerifyKey;
};

// The fifth byte block and key group belong to class B position 3, the
// sixth to position 2.
constexpr UINTN kSlotA1 = 0, kSlotA0 = 1, kSlotB0 = 2;
constexpr PasswordSlot kSlots[kSlotCount] = {
    {&kPasswordClassAGuid, 1, 1733, {1, 1, 0}, 33, 34, 35, 36},
    {&kPasswordClassAGuid, 0, 1736, {1, 1, 0}, 48, 49, 50, kNoKey},
    {&kPasswordClassBGuid, 0, 1739, {0, 1, 0}, 64, 65, 66, kNoKey},
    {&kPasswordClassBGuid, 1, 1742, {0, 1, 0}, 80, 81, 82, kNoKey},
    {&kPasswordClassBGuid, 3, 1745, {0, 1, 0}, 96, 97, 98, kNoKey},
    {&kPasswordClassBGuid, 2, 1748, {0, 1, 0}, 112, 113, 114, kNoKey},
};
static_assert(kSlots[kSlotCount - 1].StateBytes + 3 == SetupField::PasswordSlotStateEnd, "");

// The slots the status line looks at, in order.
constexpr UINTN kStatusSlots[] = {kSlotA1, kSlotA0, kSlotB0};

enum class KeyRole : UINT8 { None, Current, New, Confirm, Verify };

struct KeyUse {
  KeyRole Role;
  UINTN Slot;
};

KeyUse UseOfKey(UINT16 Key) {
  for (UINTN i = 0; i < kSlotCount; ++i) {
    const PasswordSlot& S = kSlots[i];
    if (Key == S.CurrentKey) return {KeyRole::Current, i};
    if (Key == S.NewKey) return {KeyRole::New, i};
    if (Key == S.ConfirmKey) return {KeyRole::Confirm, i};
    if (S.VerifyKey != kNoKey && Key == S.VerifyKey) return {KeyRole::Verify, i};
  }
  return {KeyRole::None, 0};
}

const PasswordSlot* SlotOf(const EFI_GUID& Class, UINT64 Position, UINTN* Index) {
  for (UINTN i = 0; i < kSlotCount; ++i)
    if (GuidEqual(Class, *kSlots[i].Class) && Position == kSlots[i].Position) {
      *Index = i;
      return &kSlots[i];
    }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Requests
// ---------------------------------------------------------------------------

// A request is answered when the service left success in its Status.
BOOLEAN Answered(EFI_STATUS Status) { return Status == EFI_SUCCESS; }

EFI_STATUS SendRequest(UINT64 Index, UINT32 Function, VOID* Data) {
  VOID* Interface = nullptr;
  const EFI_STATUS Located = LocateProtocol(ServiceDispatchProtocol::Guid, &Interface);
  if (IsError(Located)) return Located;
  if (Interface == nullptr) return EFI_NOT_FOUND;
  auto* Dispatcher = static_cast<ServiceDispatchProtocol*>(Interface);
  PasswordRequest Request{Index, Function, 0, EFI_NOT_FOUND, Data};
  (void)Dispatcher->Dispatch(&kPasswordServiceGuid, &Request);  // the outcome is the request's Status
  return Request.Status;
}

// A typed text the service may be given: at most 31 characters, each of
// 8 bits (a wider one would lose its high byte, and one ending in a zero
// byte would cut the password short).
BOOLEAN TextFits(const CHAR16* Text) {
  const UINTN Length = UcsLengthUpTo(Text, kPasswordMaxCharacters);
  if (Length > kPasswordMaxCharacters) return kFalse;
  for (UINTN i = 0; i < Length; ++i)
    if (Text[i] > 0xFF) return kFalse;
  return kTrue;
}

// The 8-bit copy of a text that fits, in one of the two request buffers.
const CHAR8* NarrowCopy(UINTN Which, const CHAR16* Text) {
  const UINTN Length = UcsLength(Text);
  return NarrowText(gPasswords.Narrowed[Which], UINT8(Length % 256), Text);
}

VOID WipeNarrowCopies() { WipeBytes(gPasswords.Narrowed, sizeof gPasswords.Narrowed); }

// ---------------------------------------------------------------------------
// The exchange: current, new and confirm texts
// ---------------------------------------------------------------------------

VOID KeepTyped(CHAR16 (&Buffer)[kTextCharacters], const CHAR16* Typed) {
  WipeBytes(Buffer, sizeof Buffer);
  if (!TextFits(Typed)) {
    gPasswords.Refused = kTrue;
    return;
  }
  UcsCopy(Buffer, Typed);
}

VOID EndExchange() {
  WipeBytes(gPasswords.Current, sizeof gPasswords.Current);
  WipeBytes(gPasswords.New, sizeof gPasswords.New);
  WipeBytes(gPasswords.Confirm, sizeof gPasswords.Confirm);
  gPasswords.Refused = kFalse;
}

// A key of the exchange that cannot be answered: its text is dropped, so
// its confirm key must not send what the buffers hold without it, and a
// confirm key still ends the exchange.
VOID DropTyped(KeyRole Role) {
  if (Role != KeyRole::Current && Role != KeyRole::New && Role != KeyRole::Confirm) return;
  EndExchange();
  gPasswords.Refused = Role != KeyRole::Confirm;
}

// The confirm key of a slot: the change, or INVALID_PARAMETER with nothing
// sent. The exchange is over either way.
EFI_STATUS ConfirmChange(UINTN Slot, const CHAR16* Typed) {
  KeepTyped(gPasswords.Confirm, Typed);
  EFI_STATUS Outcome = EFI_INVALID_PARAMETER;
  if (!gPasswords.Refused && UcsCompare(gPasswords.Confirm, gPasswords.New) == 0)
    Outcome = PasswordChange(gPasswords.ServiceIndex[Slot], gPasswords.Current, gPasswords.New);
  EndExchange();
  return Outcome;
}

CHAR16 ChangeLetter(EFI_STATUS Outcome) {
  if (Outcome == EFI_INVALID_PARAMETER) return u'I';
  return Answered(Outcome) ? u'S' : u'F';
}

// ---------------------------------------------------------------------------
// Refresh
// ---------------------------------------------------------------------------

VOID ResetSlotBytes(SETUP_DATA& Record) {
  for (const PasswordSlot& Slot : kSlots)
    for (UINTN i = 0; i < 3; ++i) Record.Bytes[Slot.StateBytes + i] = Slot.Defaults[i];
}

VOID EnumerateEntries(SETUP_DATA& Record) {
  if (Locate<ServiceDispatchProtocol>() == nullptr) return;
  UINT64 Count = 0;
  if (!Answered(PasswordEntryCount(&Count))) Count = 0;
  if (Count > kMaxListedEntries) Count = kMaxListedEntries;
  for (UINT64 Index = 0; Index < Count; ++Index) {
    EFI_GUID Class{};
    UINT64 Position = 0;
    if (!Answered(PasswordEntryInformation(Index, &Class, &Position))) continue;
    UINTN SlotIndex = 0;
    const PasswordSlot* Slot = SlotOf(Class, Position, &SlotIndex);
    if (Slot == nullptr) continue;
    gPasswords.ServiceIndex[SlotIndex] = Index;
    UINT64 State = 0;
    if (!Answered(PasswordState(Index, &State))) State = 0;
    const UINT8 NotSet = (State & 1) == 0 ? 1 : 0;
    Record.Bytes[Slot->StateBytes] = 1;
    Record.Bytes[Slot->StateBytes + 1] = 0;
    Record.Bytes[Slot->StateBytes + 2] = NotSet;
    if (SlotIndex == kSlotA1) {
      Record.Bytes[SetupField::PasswordA1NotSetCopy] = NotSet;
      PasswordStatusText();
    }
  }
}

BOOLEAN SlotInstalled(UINTN Slot) {
  const UINT64 Index = gPasswords.ServiceIndex[Slot];
  if (Index == kNoServiceIndex) return kFalse;
  UINT64 State = 0;
  return Answered(PasswordState(Index, &State)) && (State & 1) != 0;
}

// A token's raw text in a pool buffer; false when there is none.
BOOLEAN ReadRawText(STRING_REF Token, PoolBuffer& Text, UINTN* Characters) {
  EFI_HII_PROTOCOL* Hii = gPasswords.Hii;
  UINTN Length = 0;
  (void)Hii->GetString(Hii, gPasswords.HiiHandle, Token, kTrue, nullptr, &Length, nullptr);  // the size
  const UINTN Room = Length / sizeof(CHAR16);
  if (Room == 0) return kFalse;
  Text.Reset(PoolAlloc(Room * sizeof(CHAR16)));
  if (Text.IsNull()) return kFalse;
  if (IsError(Hii->GetString(Hii, gPasswords.HiiHandle, Token, kTrue, nullptr, &Length, Text.Get<CHAR16>())))
    return kFalse;
  Text.Get<CHAR16>()[Room - 1] = 0;
  *Characters = UcsLength(Text.Get<CHAR16>());
  return kTrue;
}

}  // namespace

VOID PasswordPageInit(EFI_HII_HANDLE HiiHandle, PageClass Class) {
  if (Class != kMainPageClass) return;
  gPasswords.HiiHandle = HiiHandle;
  gPasswords.Hii = Locate<EFI_HII_PROTOCOL>();
  if (gPasswords.Hii == nullptr) return;
  if (Locate<ServiceDispatchProtocol>() == nullptr) return;
  if (Locate<SettingStoreProtocol>() == nullptr) return;
  EFI_EVENT Event = nullptr;  // not kept: the event lasts for the whole boot
  (void)CreateGroupEvent(kPasswordStateEventGuid, PasswordStateRefresh, nullptr, &Event);  // no event, no refresh
  RegisterKeyRange(MirrorOptionCallback, kMirroredOptionKey, kMirroredOptionKey);
}

VOID EFIAPI PasswordStateRefresh(EFI_EVENT Event, VOID* Context) {
  // The slots are enumerated even when "Setup" cannot be read (the service
  // indices and the status line do not depend on it), but only a record
  // that was read is written back.
  SETUP_DATA Record{};  // a shorter stored record reads as extended with zeros
  const BOOLEAN Read = !IsError(ReadSetupData(&Record));
  ResetSlotBytes(Record);
  EnumerateEntries(Record);
  if (Read) (void)WriteSetupData(Record);  // not examined: the next signal writes again
  RegisterKeyRange(PasswordKeyCallback, kFirstPasswordKey, kLastPasswordKey);
}

VOID PasswordStatusText() {
  BOOLEAN Installed[3] = {};
  for (UINTN i = 0; i < 3; ++i) Installed[i] = SlotInstalled(kStatusSlots[i]);
  const STRING_REF Second = Installed[0]                   ? kStatusAdminToken
                            : Installed[1] || Installed[2] ? kStatusUserToken
                                                           : kStatusAdminToken;
  PoolBuffer Lead, Part;
  UINTN LeadLength = 0, PartLength = 0;
  if (!ReadRawText(kStatusLeadToken, Lead, &LeadLength) || !ReadRawText(Second, Part, &PartLength)) return;
  const PoolBuffer Line((LeadLength + PartLength + 1) * sizeof(CHAR16));
  if (Line.IsNull()) return;
  UcsCopy(Line.Get<CHAR16>(), Lead.Get<CHAR16>());
  UcsAppend(Line.Get<CHAR16>(), Part.Get<CHAR16>());
  STRING_REF Token = kStatusToken;
  (void)gPasswords.Hii->NewString(gPasswords.Hii, kAllLanguages, gPasswords.HiiHandle, &Token,
                                  Line.Get<CHAR16>());  // a failed write leaves the old line
}

EFI_STATUS EFIAPI PasswordKeyCallback(EFI_FORM_CALLBACK_PROTOCOL* This, UINT16 Key,
                                      EFI_IFR_DATA_ARRAY* Data, EFI_HII_CALLBACK_PACKET** Packet) {
  const KeyUse Use = UseOfKey(Key);
  // Without the HII protocol no packet is made (the location Packet points
  // to stays as it was).
  CHAR16* Answer = Locate<EFI_HII_PROTOCOL>() == nullptr ? nullptr : NewAnswerPacket(Packet);
  if (Answer == nullptr) {
    DropTyped(Use.Role);
    return EFI_SUCCESS;
  }
  const CHAR16* Typed = DataArrayText(Data);
  switch (Use.Role) {
    case KeyRole::Current:
      KeepTyped(gPasswords.Current, Typed);
      break;
    case KeyRole::New:
      KeepTyped(gPasswords.New, Typed);
      break;
    case KeyRole::Confirm:
      SetAnswerLetter(Answer, ChangeLetter(ConfirmChange(Use.Slot, Typed)));
      break;
    case KeyRole::Verify:
      SetAnswerLetter(Answer, PasswordVerify(gPasswords.ServiceIndex[Use.Slot], Typed) == EFI_SUCCESS ? u'U' : u'A');
      break;
    case KeyRole::None:
      break;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MirrorOptionCallback(EFI_FORM_CALLBACK_PROTOCOL* This, UINT16 Key,
                                       EFI_IFR_DATA_ARRAY* Data, EFI_HII_CALLBACK_PACKET** Packet) {
  SettingStoreProtocol* Settings = Locate<SettingStoreProtocol>();
  // Without the browser's working copy there is no option to hand on.
  if (Settings == nullptr || Data == nullptr || Data->NvRamMap == nullptr) return EFI_SUCCESS;
  const auto* Working = static_cast<const UINT8*>(Data->NvRamMap);
  (void)Settings->Set(Settings, kMirroredOptionSetting, &kSettingNamespaceGuid, 1,
                      &Working[SetupField::MirroredOption]);  // not examined
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------------------
// Service operations
// ---------------------------------------------------------------------------

EFI_STATUS PasswordEntryCount(UINT64* Count) {
  *Count = 0;
  return SendRequest(0, kPasswordFunctionEntryCount, Count);
}

EFI_STATUS PasswordEntryInformation(UINT64 Index, EFI_GUID* Class, UINT64* Position) {
  UINT64 Unused[5] = {};
  UINT8 Name[kEntryNameBuffer];
  UINT64 NameSize = kEntryNameBuffer;
  PasswordEntryInfo Info{Class, Position, {&Unused[0], &Unused[1], &Unused[2], &Unused[3], &Unused[4]}, Name, &NameSize};
  return SendRequest(Index, kPasswordFunctionEntryInfo, &Info);
}

EFI_STATUS PasswordState(UINT64 Index, UINT64* State) {
  *State = 0;
  return SendRequest(Index, kPasswordFunctionState, State);
}

EFI_STATUS PasswordVerify(UINT64 Index, const CHAR16* TypedText) {
  if (!TextFits(TypedText)) return EFI_ACCESS_DENIED;
  const EFI_STATUS Status = SendRequest(Index, kPasswordFunctionVerify, const_cast<CHAR8*>(NarrowCopy(0, TypedText)));
  WipeNarrowCopies();
  return Status == EFI_SUCCESS ? EFI_SUCCESS : EFI_ACCESS_DENIED;
}

EFI_STATUS PasswordChange(UINT64 Index, const CHAR16* CurrentText, const CHAR16* NewText) {
  if (!TextFits(CurrentText) || !TextFits(NewText)) return EFI_INVALID_PARAMETER;
  PasswordChangeRequest Change{NarrowCopy(0, CurrentText), NarrowCopy(1, NewText), 0};
  const EFI_STATUS Status = SendRequest(Index, kPasswordFunctionChange, &Change);
  WipeNarrowCopies();
  return Status;
}
