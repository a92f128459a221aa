#include "pages/platform_state.h"

#include "setup/form_sets.h"
#include "services/info_ready_protocol.h"
#include "services/platform_protocols.h"
#include "services/services.h"
#include "setup/setup_data.h"
#include "forms/opcodes.h"
#include "forms/string_tokens.h"

namespace {

// Kept from the main form set's initialisation for the rest of the boot:
// the notify function and the callback use them.
struct PlatformStateModule {
  EFI_HII_PROTOCOL* Hii;
  PlatformInfoProtocol* PlatformInfo;
  EFI_HII_HANDLE HiiHandle;
};
constinit PlatformStateModule gState{};

// A pair of information bits (byte 284) that shows a line and picks its text.
struct PairRow {
  UINT8 Bits;         // either bit shows the line
  UINT8 SecondBit;    // set: the second text, else the first
  STRING_REF Target;  // the line's text
  STRING_REF FirstSource;
  STRING_REF SecondSource;
  UINTN Field;  // SETUP_DATA byte: 1 when either bit is set
};

// The five mode texts' sources for a choice, by platform mode.
struct ModeTextRow {
  UINT32 Choice;
  STRING_REF Mode1Source;  // first of five consecutive tokens
  STRING_REF Mode2Source;
};

extern const PairRow kPairB;
extern const PairRow kPairA;
extern const ModeTextRow kModeTextRows[3];

constexpr UINT16 kLiveSettingKey = 160;

constexpr UINT16 kSetting1109 = 1109;
constexpr UINT16 kSetting1028 = 1028;
constexpr UINT16 kSettingModeTextFlags = 1219;
constexpr UINT16 kSetting50718 = 50718;
constexpr UINT16 kSetting1565 = 1565;
constexpr UINT16 kSettingLiveOption = 1590;
// What setting 50718 reads when the platform does not have it.
constexpr UINT32 kSettingAbsent = 0xFFFFFFFF;

constexpr UINT16 kExtraFormId = 107;
constexpr STRING_REF kExtraFormPrompt = 1321;
constexpr STRING_REF kExtraFormHelp = 1322;
constexpr STRING_REF kExtraFormHelpValueSet = 1323;
constexpr EFI_FORM_LABEL kExtraFormLabel = 0x9000;
constexpr UINT32 kExtraFormFunction = 0;
constexpr UINT32 kSettingRefreshFunction = 1;

constexpr STRING_REF kModeLine1 = 1343;  // the five mode texts: 1343 to 1347
constexpr UINTN kModeLineCount = 5;

// The platform's records; null where the platform leaves the member null,
// and the steps that read that record then do nothing.
const UINT8* InformationRecord() {
  return gState.PlatformInfo != nullptr ? gState.PlatformInfo->InformationRecord : nullptr;
}
const UINT8* ModeRecord() {
  return gState.PlatformInfo != nullptr ? gState.PlatformInfo->ModeRecord : nullptr;
}

VOID RefreshPair(const PairRow& Pair);
VOID MirrorSetting1109();
VOID CopyInformationByte(UINTN InfoOffset, UINTN Field);
VOID RefreshExtraForm();
VOID RefreshFlagBits();
VOID RefreshSetting50718();
VOID RefreshModeTexts();

}  // namespace

VOID PlatformStateInit(EFI_HII_HANDLE HiiHandle, PageClass Class) {
  if (Class != kMainPageClass) return;
  gState.Hii = Locate<EFI_HII_PROTOCOL>();
  gState.PlatformInfo = Locate<PlatformInfoProtocol>();
  gState.HiiHandle = HiiHandle;
  // Without the platform's information there is nothing to follow, and the
  // texts and the link need the HII protocol.
  if (gState.Hii == nullptr || gState.PlatformInfo == nullptr) return;

  RefreshPair(kPairB);
  RefreshPair(kPairA);
  MirrorSetting1109();
  CopyInformationByte(PlatformInfoField::Byte280, SetupField::PlatformByte280);
  CopyInformationByte(PlatformInfoField::Byte281, SetupField::PlatformByte281);
  RefreshExtraForm();
  RefreshFlagBits();
  RefreshSetting50718();
  RegisterKeyRange(LiveSettingCallback, kLiveSettingKey, kLiveSettingKey);
  EFI_EVENT Event = nullptr;
  VOID* Registration = nullptr;
  // The event stays for the rest of the boot; without it the mode texts keep
  // the form set's own.
  (void)NotifyOnProtocol(InfoReadyProtocol::Guid, InfoReadyNotify, nullptr, &Event, &Registration);
}

namespace {

// Either bit of the pair shows the line and sets its byte; the second bit
// picks the second text.
VOID RefreshPair(const PairRow& Pair) {
  const UINT8* Info = InformationRecord();
  if (Info == nullptr) return;
  const UINT8 Bits = Info[PlatformInfoField::PairBits];
  const UINT8 Present = (Bits & Pair.Bits) != 0 ? 1 : 0;
  if (Present != 0)
    CopyToken((Bits & Pair.SecondBit) != 0 ? Pair.SecondSource : Pair.FirstSource, Pair.Target,
              gState.HiiHandle, gState.Hii);
  (void)UpdateSetupData([&](SETUP_DATA& Record) { Record.Bytes[Pair.Field] = Present; });  // not examined
}

// Setting 1028 = 1 when setting 1109 is not zero; a failed Get counts as 0.
VOID MirrorSetting1109() {
  SettingStoreProtocol* Store = Locate<SettingStoreProtocol>();
  if (Store == nullptr) return;
  UINT8 Source = 0;
  UINTN Size = sizeof Source;
  if (IsError(Store->Get(Store, kSetting1109, &kSettingNamespaceGuid, &Size, &Source))) Source = 0;
  const UINT8 Value = Source != 0 ? 1 : 0;
  (void)Store->Set(Store, kSetting1028, &kSettingNamespaceGuid, sizeof Value, &Value);  // not examined
}

VOID CopyInformationByte(UINTN InfoOffset, UINTN Field) {
  const UINT8* Info = InformationRecord();
  if (Info == nullptr) return;
  const UINT8 Value = Info[InfoOffset];
  (void)UpdateSetupData([&](SETUP_DATA& Record) { Record.Bytes[Field] = Value; });  // not examined
}

// The extra-form service answers in Status and Value; NOT_FOUND (also with
// no dispatcher) and UNSUPPORTED mean no extra form. When it answers, the
// link to form 107 is inserted; a non-zero Value sets byte 1924, which is
// never cleared here.
VOID RefreshExtraForm() {
  FunctionValueRequest Request{};
  Request.Function = kExtraFormFunction;
  Request.Status = EFI_NOT_FOUND;
  if (ServiceDispatchProtocol* Dispatcher = Locate<ServiceDispatchProtocol>())
    (void)Dispatcher->Dispatch(&kExtraFormServiceGuid, &Request);  // the answer is in Status
  const UINT8 Answered = Request.Status != EFI_NOT_FOUND && Request.Status != EFI_UNSUPPORTED ? 1 : 0;
  const BOOLEAN ValueSet = Answered != 0 && Request.Value != 0;
  if (Answered != 0)
    (void)InsertGotoAtLabel(kExtraFormId, kExtraFormPrompt, ValueSet ? kExtraFormHelpValueSet : kExtraFormHelp,
                            kExtraFormLabel, gState.HiiHandle, gState.Hii);  // not examined
  (void)UpdateSetupData([&](SETUP_DATA& Record) {
    Record.Bytes[SetupField::ExtraFormPresent] = Answered;
    if (ValueSet) Record.Bytes[SetupField::ExtraFormValueSet] = 1;
  });  // not examined
}

// Byte 16: bit 0 alone sets the first byte; bits 0 and 1 together also the
// second. Bit 1 alone sets neither.
VOID RefreshFlagBits() {
  const UINT8* Info = InformationRecord();
  if (Info == nullptr) return;
  const UINT8 Flags = Info[PlatformInfoField::Flags];
  const UINT8 BitA = (Flags & 0x1) != 0 ? 1 : 0;
  const UINT8 BitB = (Flags & 0x3) == 0x3 ? 1 : 0;
  (void)UpdateSetupData([&](SETUP_DATA& Record) {
    Record.Bytes[SetupField::PlatformBit16A] = BitA;
    Record.Bytes[SetupField::PlatformBit16B] = BitB;
  });  // not examined
}

// The platform refreshes setting 50718 on request; a value of all ones
// means it has none. The value starts as all ones, so a service and a
// store that both leave it alone read as absent, not as whatever the stack
// held.
VOID RefreshSetting50718() {
  SettingStoreProtocol* Store = Locate<SettingStoreProtocol>();
  if (Store == nullptr) return;
  UINT32 Value = kSettingAbsent;
  FunctionValueRequest Request{};
  Request.Function = kSettingRefreshFunction;
  Request.Value = UINT64(reinterpret_cast<UINTN>(&Value));
  Request.Status = EFI_UNSUPPORTED;
  if (ServiceDispatchProtocol* Dispatcher = Locate<ServiceDispatchProtocol>())
    (void)Dispatcher->Dispatch(&kSettingRefreshServiceGuid, &Request);  // the store is read whatever it answers
  UINTN Size = sizeof Value;
  (void)Store->Get(Store, kSetting50718, &kSettingNamespaceGuid, &Size, &Value);  // a failed Get leaves Value
  const UINT8 Present = Value != kSettingAbsent ? 1 : 0;
  (void)UpdateSetupData([&](SETUP_DATA& Record) { Record.Bytes[SetupField::Setting50718Present] = Present; });
  (void)Store->Set(Store, kSetting1565, &kSettingNamespaceGuid, sizeof Present, &Present);  // not examined
}

// Flag bits of the mode texts (setting 1219); 0 without a store or value.
UINT32 ModeTextFlags() {
  SettingStoreProtocol* Store = Locate<SettingStoreProtocol>();
  if (Store == nullptr) return 0;
  UINT32 Flags = 0;
  UINTN Size = sizeof Flags;
  if (IsError(Store->Get(Store, kSettingModeTextFlags, &kSettingNamespaceGuid, &Size, &Flags))) return 0;
  return Flags;
}

// A later test wins: bit 0 (with flag bit 0) over bit 2 (with flag bit 1)
// over bit 3.
UINT32 ModeTextChoice(UINT16 Word, UINT32 Flags) {
  UINT32 Choice = 0;
  if ((Word & 0x8) != 0) Choice = 8;
  if ((Word & 0x4) != 0 && (Flags & 0x2) != 0) Choice = 4;
  if ((Word & 0x1) != 0 && (Flags & 0x1) != 0) Choice = 1;
  return Choice;
}

// The five mode texts follow the platform mode and the chosen profile; a
// mode other than 1 and 2 hides them for a chosen profile.
VOID RefreshModeTexts() {
  const UINT8* Mode = ModeRecord();
  const UINT8* Info = InformationRecord();
  if (Mode == nullptr || Info == nullptr) return;
  const UINT32 Flags = ModeTextFlags();
  const UINT32 PlatformMode = PlatformRecordU32(Mode, kPlatformModeOffset);
  const UINT16 Word = PlatformRecordU16(Info, PlatformInfoField::ModeTextWord);

  UINT8 Shown = 0;
  UINT8 FirstChoice = 0;
  if (PlatformMode != 0 && Word != 0) {
    const UINT32 Choice = ModeTextChoice(Word, Flags);
    Shown = 1;
    if (Choice == 1) FirstChoice = 1;
    STRING_REF Source = kModeLine1;
    for (const ModeTextRow& Row : kModeTextRows) {
      if (Row.Choice != Choice) continue;
      if (PlatformMode == 1) {
        Source = Row.Mode1Source;
      } else if (PlatformMode == 2) {
        Source = Row.Mode2Source;
      } else {
        Shown = 0;
        FirstChoice = 0;
      }
    }
    if (Source != kModeLine1)  // the form set's own texts stay
      for (UINTN i = 0; i < kModeLineCount; ++i)
        CopyToken(STRING_REF(Source + i), STRING_REF(kModeLine1 + i), gState.HiiHandle, gState.Hii);
  }
  (void)UpdateSetupData([&](SETUP_DATA& Record) {
    Record.Bytes[SetupField::ModeTextShown] = Shown;
    Record.Bytes[SetupField::ModeTextFirstChoice] = FirstChoice;
  });  // not examined
}

}  // namespace

EFI_STATUS EFIAPI LiveSettingCallback(EFI_FORM_CALLBACK_PROTOCOL* This, UINT16 KeyValue,
                                      EFI_IFR_DATA_ARRAY* Data, EFI_HII_CALLBACK_PACKET** Packet) {
  SettingStoreProtocol* Store = Locate<SettingStoreProtocol>();
  if (Store == nullptr || Data == nullptr || Data->NvRamMap == nullptr) return EFI_SUCCESS;
  // The browser's working copy: the value the user chose, saved or not.
  const UINT8 Option = static_cast<const UINT8*>(Data->NvRamMap)[SetupField::LiveSettingOption];
  (void)Store->Set(Store, kSettingLiveOption, &kSettingNamespaceGuid, sizeof Option, &Option);  // not examined
  return EFI_SUCCESS;
}

VOID EFIAPI InfoReadyNotify(EFI_EVENT Event, VOID* Context) {
  RefreshModeTexts();
  RefreshSetting50718();
}

namespace {

constexpr PairRow kPairB = {0x0C, 0x08, 1281, 1282, 1283, SetupField::PlatformPairB};
constexpr PairRow kPairA = {0x03, 0x02, 1274, 1275, 1276, SetupField::PlatformPairA};

constexpr ModeTextRow kModeTextRows[3] = {
    {1, 1348, 1353},
    {4, 1370, 1375},
    {8, 1360, 1365},
};

}  // namespace
