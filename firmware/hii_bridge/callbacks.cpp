// The browser's callbacks as the Framework form callbacks of the setup
// driver: the key, a data array (the browser's working copy of "Setup" and
// the typed text) and the answer packet, whose status letter the firmware's
// popup shows as the answer's text (bridge/answers.h).
//
//   one-of, check box, number, string, action (CHANGED): the key of the
//     chosen option when it has one, else the question's key; the typed
//     text of a string question
//   password exchange (CHANGING): the browser first asks whether a password
//     is needed (string 0): yes when the exchange has a current entry that
//     the Framework form shows on the working copy. The current text then
//     goes to the current key; the new text (the browser has compared it
//     with its confirmation) to the new key and then to the confirm key,
//     whose answer the popup shows
//   password check entry: its text to its key; the popup shows the answer
//
// The working copy comes from the browser (its uncommitted values over the
// variable as stored) and the bytes the callback changed go back to it.
// Typed texts live only in the string the browser made for them, which is
// emptied right after it is read, and in the data array, which is wiped
// after the call. The driver's own changes (texts, insertions) are
// published when it returns.
//
// Statuses: INVALID_PARAMETER for a null This or a password or string
// callback without Value; UNSUPPORTED for the actions and questions the
// driver does not answer (the browser goes on); NOT_READY for a wrong
// current password (the browser says so); ABORTED to end a password
// dialogue after a check entry or a refused change; the driver's status
// when it fails.
#include "firmware/hii_bridge/bridge.h"

#include "firmware/shared/bridge/answers.h"
#include "firmware/shared/bridge/visibility.h"

namespace hii_bridge {

namespace {

constexpr size_t kMaxTyped = 256;
// The room first offered for the browser's values of "Setup" (bytes); more
// when it asks for more.
constexpr UINTN kFirstValuesRoom = 16384;  // UCS-2 units of a typed text, terminator included

enum Expect : UINT8 { kExpectNothing, kExpectCurrent, kExpectNew, kExpectCheck };

template <class P>
const P* Located(const P*& Cache, const EFI_GUID& Guid) {
  VOID* Found = nullptr;
  if (Cache == nullptr && !IsError(g.Bs->LocateProtocol(&Guid, nullptr, &Found))) Cache = static_cast<const P*>(Found);
  return Cache;
}

// Wipes memory in a way the compiler keeps.
VOID Wipe(VOID* Bytes, size_t Size) {
  auto* P = static_cast<volatile UINT8*>(Bytes);
  for (size_t I = 0; I < Size; ++I) P[I] = 0;
}

// The working copy: "Setup" as stored (zeros when it is not), with the
// browser's uncommitted values over it.
EFI_STATUS TakeWorkingCopy(const Link& L, UINT8* Record) {
  UINT32 Attributes = 0;
  const EFI_STATUS Stored = ReadSetup(L, Record, &Attributes);
  if (Stored == EFI_NOT_FOUND) hii_core::ZeroBytes(Record, L.T.NvDataSize);
  else if (IsError(Stored)) return Stored;
  const auto* Browser = Located(g.Browser, uefi::kFormBrowser2ProtocolGuid);
  if (Browser == nullptr || g.Routing == nullptr) return EFI_NOT_READY;
  const EFI_GUID Guid = StoreGuid(L);
  // The browser wants room to write into from the first call on.
  UINTN Size = kFirstValuesRoom;
  PoolBlock First(Size + sizeof(CHAR16));
  if (!First.Ok()) return EFI_OUT_OF_RESOURCES;
  EFI_STATUS Status =
      Browser->BrowserCallback(Browser, &Size, reinterpret_cast<CHAR16*>(First.Bytes()), kTrue, &Guid, kSetupName);
  const bool Grew = Status == EFI_BUFFER_TOO_SMALL;
  PoolBlock Again(Grew ? Size + sizeof(CHAR16) : 0);
  if (Grew) {
    if (!Again.Ok()) return EFI_OUT_OF_RESOURCES;
    Status = Browser->BrowserCallback(Browser, &Size, reinterpret_cast<CHAR16*>(Again.Bytes()), kTrue, &Guid,
                                      kSetupName);
  }
  if (IsError(Status)) return Status;
  const PoolBlock& Values = Grew ? Again : First;
  Values.Bytes()[Size] = Values.Bytes()[Size + 1] = 0;
  // The browser's text has no header: the store's goes before it.
  const auto* Text = reinterpret_cast<const CHAR16*>(Values.Bytes());
  bridge::ConfigText Response{};
  const bool Built = bridge::AppendText(g.Mem, &Response, L.Header.Items) &&
                     (Text[0] == u'&' || bridge::AppendText(g.Mem, &Response, u"&")) &&
                     bridge::AppendText(g.Mem, &Response, Text);
  UINTN BlockSize = L.T.NvDataSize;
  uefi::EFI_STRING Progress = nullptr;
  Status = Built ? g.Routing->ConfigToBlock(g.Routing, Response.Items, Record, &BlockSize, &Progress)
                 : EFI_OUT_OF_RESOURCES;
  Response.Release(g.Mem);
  return Status;
}

// The bytes of After that differ from Before, back to the browser.
EFI_STATUS GiveWorkingCopy(const Link& L, const UINT8* Before, const UINT8* After) {
  const size_t Size = L.T.NvDataSize;
  bridge::ConfigText Request{};
  bool Built = bridge::AppendText(g.Mem, &Request, L.Header.Items);
  bool Any = false;
  for (size_t I = 0; I < Size && Built;) {
    if (Before[I] == After[I]) {
      ++I;
      continue;
    }
    size_t End = I + 1;
    while (End < Size && Before[End] != After[End]) ++End;
    Built = bridge::AppendBlock(g.Mem, &Request, I, End - I);
    Any = true;
    I = End;
  }
  if (!Built || !Any) {
    Request.Release(g.Mem);
    return Built ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
  }
  uefi::EFI_STRING Config = nullptr, Progress = nullptr;
  EFI_STATUS Status = g.Routing->BlockToConfig(g.Routing, Request.Items, After, Size, &Config, &Progress);
  Request.Release(g.Mem);
  if (IsError(Status)) return Status;
  // The browser takes the values without the header.
  CHAR16* Values = Config + L.Header.Count;
  if (*Values == u'&') ++Values;
  UINTN Bytes = (bridge::TextUnits(Values) + 1) * sizeof(CHAR16);
  const EFI_GUID Guid = StoreGuid(L);
  Status = g.Browser->BrowserCallback(g.Browser, &Bytes, Values, kFalse, &Guid, kSetupName);
  (void)g.Bs->FreePool(Config);  // the routing's string, ours to free
  return Status;
}

// The text of a string the browser made (a typed value) into Out
// (kMaxTyped units, terminated): in the first language the bridge
// publishes that has it.
constexpr const char* kLanguages[] = {"en-US", "fr-FR"};

EFI_STATUS ReadTyped(const Link& L, uefi::EFI_STRING_ID Id, CHAR16* Out) {
  const auto* Strings = Located(g.Strings, uefi::kHiiStringProtocolGuid);
  if (Strings == nullptr) return EFI_NOT_READY;
  EFI_STATUS Status = EFI_NOT_FOUND;
  for (const char* Language : kLanguages) {
    UINTN Size = kMaxTyped * sizeof(CHAR16);
    Status = Strings->GetString(Strings, reinterpret_cast<const CHAR8*>(Language), L.Uefi, Id, Out, &Size, nullptr);
    if (!IsError(Status)) break;
  }
  Out[kMaxTyped - 1] = 0;
  if (IsError(Status)) Wipe(Out, kMaxTyped * sizeof(CHAR16));
  return Status == EFI_BUFFER_TOO_SMALL ? EFI_BAD_BUFFER_SIZE : Status;
}

// ReadTyped, then the string is emptied in every language: a typed password
// stays nowhere in the firmware's database.
EFI_STATUS TakeTyped(const Link& L, uefi::EFI_STRING_ID Id, CHAR16* Out) {
  const EFI_STATUS Status = ReadTyped(L, Id, Out);
  if (g.Strings != nullptr)
    for (const char* Language : kLanguages)
      (void)g.Strings->SetString(g.Strings, L.Uefi, Id, reinterpret_cast<const CHAR8*>(Language), u"",
                                 nullptr);  // a language without it has nothing to empty
  return Status;
}

// The driver's form-callback interface for the form set.
EFI_FORM_CALLBACK_PROTOCOL* FormCallback(const hii_core::Registration& Reg) {
  UINT64 Handle = 0;
  hii_core::CopyBytes(&Handle, Reg.Form.Bytes.Items + ifr::kFormSetCallbackHandleOffset, sizeof Handle);
  VOID* Found = nullptr;
  if (Handle == 0 ||
      IsError(g.Bs->HandleProtocol(reinterpret_cast<EFI_HANDLE>(UINTN(Handle)), &kFormCallbackProtocolGuid, &Found)))
    return nullptr;
  return static_cast<EFI_FORM_CALLBACK_PROTOCOL*>(Found);
}

// The text of an answer letter in the firmware's popup.
VOID ShowAnswer(const Link& L, CHAR16 Letter) {
  const auto* Popup = Located(g.Popup, uefi::kHiiPopupProtocolGuid);
  uefi::EFI_HII_POPUP_SELECTION Selection{};
  const auto Message = uefi::EFI_STRING_ID(L.T.StringBase + bridge::kStringFirstAnswer + bridge::AnswerIndex(Letter));
  if (Popup != nullptr)
    (void)Popup->CreatePopup(Popup, uefi::EfiHiiPopupStyleInfo, uefi::EfiHiiPopupTypeOk, L.Uefi, Message,
                             &Selection);  // the answer is shown; there is nothing to choose
}

struct Answer {
  EFI_STATUS Status;
  CHAR16 Letter;  // 0: no packet or no letter
};

// One Framework callback: Key with the working copy and the typed text;
// the copy's changes go back to the browser, the answer's text to the
// popup.
// The value about to be taken, written into a copy of the record as the
// Framework browser has it when it calls back.
struct Pending {
  UINT16 Offset;
  UINT8 Width;  // 0: nothing
  const UINT8* Bytes;
};

Answer CallDriver(Link& L, UINT16 Key, const CHAR16* Typed, const Pending& New = {0, 0, nullptr}) {
  Answer A{EFI_UNSUPPORTED, 0};
  const hii_core::Registration* Reg = RegistrationOf(L);
  EFI_FORM_CALLBACK_PROTOCOL* Driver = Reg != nullptr ? FormCallback(*Reg) : nullptr;
  if (Driver == nullptr || Driver->Callback == nullptr || Key == 0) return A;
  const size_t Size = L.T.NvDataSize;
  const size_t TypedUnits = Typed != nullptr ? bridge::TextUnits(Typed) : 0;
  const size_t ArraySize = kDataArrayTextOffset + (TypedUnits + 1) * sizeof(CHAR16);
  PoolBlock Before(Size), After(Size), Array(ArraySize);
  if (!Before.Ok() || !After.Ok() || !Array.Ok()) {
    A.Status = EFI_OUT_OF_RESOURCES;
    return A;
  }
  A.Status = TakeWorkingCopy(L, Before.Bytes());
  if (IsError(A.Status)) return A;
  if (New.Width != 0 && size_t(New.Offset) + New.Width <= Size)
    hii_core::CopyBytes(Before.Bytes() + New.Offset, New.Bytes, New.Width);
  hii_core::CopyBytes(After.Bytes(), Before.Bytes(), Size);
  auto* Data = reinterpret_cast<EFI_IFR_DATA_ARRAY*>(Array.Bytes());
  hii_core::ZeroBytes(Data, ArraySize);
  Data->NvRamMap = After.Bytes();
  Data->EntryCount = 1;
  if (TypedUnits != 0) hii_core::CopyBytes(Array.Bytes() + kDataArrayTextOffset, Typed, TypedUnits * sizeof(CHAR16));

  EFI_HII_CALLBACK_PACKET* Packet = nullptr;
  g.InCallback = kTrue;
  A.Status = Driver->Callback(Driver, Key, Data, &Packet);
  g.InCallback = kFalse;
  ++g.Counts.FrameworkCalls;
  Wipe(Array.Bytes(), ArraySize);  // the typed text was the callback's alone
  if (Packet != nullptr) {
    CHAR16 First = 0;
    hii_core::CopyBytes(&First, Packet, sizeof First);
    if ((First >= u'A' && First <= u'Z') || (First >= u'a' && First <= u'z')) A.Letter = First;
    (void)g.Bs->FreePool(Packet);  // the driver's pool block, handed to the browser
  }
  // A failed hand-back leaves the browser's copy as it was: the driver's
  // changes to it are lost, not half made.
  (void)GiveWorkingCopy(L, Before.Bytes(), After.Bytes());
  Wipe(After.Bytes(), Size);
  Wipe(Before.Bytes(), Size);
  PublishChanges();
  if (A.Letter != 0) ShowAnswer(L, A.Letter);
  return A;
}

UINT64 ValueOf(UINT8 Type, const uefi::EFI_IFR_TYPE_VALUE& V) {
  switch (Type) {
    case uefi::EFI_IFR_TYPE_NUM_SIZE_8: return V.u8;
    case uefi::EFI_IFR_TYPE_NUM_SIZE_16: return V.u16;
    case uefi::EFI_IFR_TYPE_NUM_SIZE_32: return V.u32;
    case uefi::EFI_IFR_TYPE_NUM_SIZE_64: return V.u64;
    case uefi::EFI_IFR_TYPE_BOOLEAN: return V.b;
    default: return 0;
  }
}

// The key a changed question calls back with: the chosen option's when it
// is interactive and has one, else the question's own.
UINT16 KeyOf(const Link& L, const bridge::QuestionEntry& Q, UINT64 Value) {
  for (UINT32 I = 0; I < Q.OptionCount; ++I) {
    const bridge::OptionEntry& O = L.T.Options[Q.FirstOption + I];
    if (O.Value == Value && (O.Flags & ifr::FLAG_INTERACTIVE) && O.Key != 0) return O.Key;
  }
  return Q.Key;
}

struct RecordView {
  const UINT8* Bytes;
  size_t Size;
};

bool ReadWorking(VOID* Context, UINT16 Offset, UINT8 Width, UINT64* Value) {
  const auto* R = static_cast<const RecordView*>(Context);
  if (size_t(Offset) + Width > R->Size) return false;
  UINT64 V = 0;
  for (UINT8 I = 0; I < Width; ++I) V |= UINT64(R->Bytes[Offset + I]) << (8 * I);
  *Value = V;
  return true;
}

// Whether the Framework form shows the exchange's current entry on the
// working copy (an entry whose conditions cannot be read counts as shown).
bool CurrentShown(const Link& L, const bridge::ExchangeEntry& X) {
  if (X.CurrentOrdinal == bridge::kNone) return false;
  const hii_core::Registration* Reg = RegistrationOf(L);
  PoolBlock Copy(L.T.NvDataSize);
  if (Reg == nullptr || !Copy.Ok() || IsError(TakeWorkingCopy(L, Copy.Bytes()))) return true;
  RecordView View{Copy.Bytes(), L.T.NvDataSize};
  const bridge::RecordReader Reader{&View, ReadWorking};
  return bridge::SuppressedAt(Reg->Form, X.CurrentOrdinal, Reader) != bridge::Truth::True;
}

EFI_STATUS PasswordCallback(Link& L, const bridge::QuestionEntry& Q, const uefi::EFI_IFR_TYPE_VALUE& Value) {
  const bool Exchange = Q.Role == bridge::QuestionRole::Exchange;
  CHAR16 Typed[kMaxTyped] = {};
  if (Value.string != 0)
    if (EFI_STATUS Status = TakeTyped(L, Value.string, Typed); IsError(Status)) return Status;
  // A new dialogue begins with the browser asking whether a password is
  // needed before the new one: with no string, or (as this firmware's
  // browser asks) with an empty one.
  const bool Underway = L.Dialogue == Q.QuestionId && L.Expect != kExpectNothing;
  if (Value.string == 0 || (!Underway && Typed[0] == 0)) {
    L.Dialogue = Q.QuestionId;
    if (!Exchange) {
      L.Expect = kExpectCheck;
      return EFI_ALREADY_STARTED;
    }
    const bool Current = CurrentShown(L, L.T.Exchanges[Q.Exchange]);
    L.Expect = Current ? kExpectCurrent : kExpectNew;
    return Current ? EFI_ALREADY_STARTED : EFI_SUCCESS;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  const UINT8 Expected = L.Dialogue == Q.QuestionId ? L.Expect : UINT8(Exchange ? kExpectNew : kExpectCheck);
  L.Expect = kExpectNothing;
  Answer A{EFI_SUCCESS, 0};
  if (Expected == kExpectCheck) {
    A = CallDriver(L, Q.Key, Typed);
    Status = A.Letter == u'A' ? EFI_NOT_READY : uefi::EFI_ABORTED;  // a check ends the dialogue
  } else if (Expected == kExpectCurrent) {
    const bridge::ExchangeEntry& X = L.T.Exchanges[Q.Exchange];
    A = CallDriver(L, X.CurrentKey, Typed);
    Status = IsError(A.Status) ? A.Status : EFI_SUCCESS;
    if (!IsError(Status)) L.Expect = kExpectNew;  // the change checks it
  } else {
    const bridge::ExchangeEntry& X = L.T.Exchanges[Q.Exchange];
    A = CallDriver(L, X.NewKey, Typed);
    if (!IsError(A.Status)) A = CallDriver(L, X.ConfirmKey, Typed);
    // A confirm key that gives no answer changed nothing the user can rely
    // on (no password service answers it): said so, not passed off as done.
    if (!IsError(A.Status) && A.Letter == 0) ShowAnswer(L, u'F');
    Status = IsError(A.Status) ? A.Status : A.Letter == u'S' ? EFI_SUCCESS : uefi::EFI_ABORTED;
  }
  Wipe(Typed, sizeof Typed);
  return Status;
}

}  // namespace

namespace {

EFI_STATUS Answered(const uefi::EFI_HII_CONFIG_ACCESS_PROTOCOL* This, uefi::EFI_BROWSER_ACTION Action,
                    uefi::EFI_QUESTION_ID QuestionId, UINT8 Type, uefi::EFI_IFR_TYPE_VALUE* Value,
                    uefi::EFI_BROWSER_ACTION_REQUEST* ActionRequest) {
  Link& L = *LinkOf(This);
  const bridge::QuestionEntry* Q = bridge::FindQuestion(L.T, QuestionId);
  if (Q == nullptr || !Q->Callback) return EFI_UNSUPPORTED;
  ++g.Counts.Callbacks;
  if (ActionRequest != nullptr) *ActionRequest = uefi::EFI_BROWSER_ACTION_REQUEST_NONE;
  const bool Password = Q->Role == bridge::QuestionRole::Exchange || Q->Role == bridge::QuestionRole::Check;
  if (Password) {
    if (Action != uefi::EFI_BROWSER_ACTION_CHANGING) return EFI_UNSUPPORTED;
    if (Value == nullptr || Type != uefi::EFI_IFR_TYPE_STRING) return EFI_INVALID_PARAMETER;
    return PasswordCallback(L, *Q, *Value);
  }
  // Every other question calls back as the user changes it, before the
  // browser takes the value (CHANGING): the browser also reports a value
  // put back by discarding the form as CHANGED, which must not reach the
  // driver as a new entry. The driver sees the new value in its copy.
  if (Action != uefi::EFI_BROWSER_ACTION_CHANGING) return EFI_UNSUPPORTED;
  CHAR16 Typed[kMaxTyped] = {};  // zeros past the text: the field's rest
  UINT8 Bytes[8] = {};
  Pending New{Q->Offset, 0, Bytes};
  if (Q->UefiOp == uefi::STRING) {
    if (Value == nullptr) return EFI_INVALID_PARAMETER;
    // The text stays in the string the browser stores too: only read it.
    if (IsError(ReadTyped(L, Value->string, Typed))) Typed[0] = 0;
    New = Pending{Q->Offset, UINT8(Q->Stored ? Q->Width : 0), reinterpret_cast<const UINT8*>(Typed)};
  } else if (Value != nullptr && Q->Stored && Q->Width <= sizeof Bytes) {
    const UINT64 V = ValueOf(Type, *Value);
    for (UINT8 I = 0; I < Q->Width; ++I) Bytes[I] = UINT8(V >> (8 * I));
    New.Width = Q->Width;
  }
  const UINT16 Key = KeyOf(L, *Q, Value != nullptr ? ValueOf(Type, *Value) : 0);
  const Answer A = CallDriver(L, Key, Typed, New);
  Wipe(Typed, sizeof Typed);
  return A.Status;
}

}  // namespace

EFI_STATUS EFIAPI Callback(const uefi::EFI_HII_CONFIG_ACCESS_PROTOCOL* This, uefi::EFI_BROWSER_ACTION Action,
                           uefi::EFI_QUESTION_ID QuestionId, UINT8 Type, uefi::EFI_IFR_TYPE_VALUE* Value,
                           uefi::EFI_BROWSER_ACTION_REQUEST* ActionRequest) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  g.InBrowser = kTrue;
  const EFI_STATUS Status = Answered(This, Action, QuestionId, Type, Value, ActionRequest);
  g.InBrowser = kFalse;
  return Status;
}

}  // namespace hii_bridge
