#include "pages/battery_page.h"

#include "setup/dispatch.h"
#include "setup/setup_data.h"
#include "services/device_interfaces.h"
#include "services/services.h"
#include "format/format.h"
#include "forms/string_tokens.h"
#include "forms/token_text.h"

namespace {

struct BatteryPage {
  EFI_HII_HANDLE HiiHandle;  // the battery page's form set; the callback writes there
};
constinit BatteryPage gBattery{};

constexpr PageClass kBatteryPageClass = 1;
constexpr UINT16 kFirstKey = 1;
constexpr UINT16 kLastKey = 21;
// Keys 3 to 5 and 19 to 21 differ only in this bit: 3 is 0x03 and 19 is 0x13, so both show the
// state, of battery 0 and of battery 1.
constexpr UINT16 kSecondBatteryKeyBit = 0x10;

constexpr STRING_REF kCountToken = 1190;
constexpr STRING_REF kAdapterToken = 1187;
constexpr STRING_REF kNoRatingToken = 1203;
constexpr UINTN kTextRoom = 64;  // bytes, for formatting and for GetString
// 64 / 2 + 1 = 33 characters, the least that ReadTokenText requires for a Room of 64 bytes.
constexpr UINTN kTextCharacters = kTextRoom / sizeof(CHAR16) + 1;

// Per battery: the charge, state word and health word tokens.
struct BatteryTokens {
  STRING_REF Charge;
  STRING_REF State;
  STRING_REF Health;
};
// Indexed by KeyContext::Index, so the row order must follow the key bit.
constexpr BatteryTokens kBatteryTokens[] = {{1192, 1194, 1196}, {1198, 1200, 1202}};

struct KeyContext {
  EFI_HII_PROTOCOL* Hii;
  BatteryInfoProtocol* Battery;
  UINT8 Index;  // 0 or 1
};

VOID ShowCount(const KeyContext& Key);
VOID ShowAdapter(const KeyContext& Key);
VOID ShowState(const KeyContext& Key);
VOID ShowHealth(const KeyContext& Key);
VOID ShowCharge(const KeyContext& Key);
using KeyAction = VOID (*)(const KeyContext& Key);
KeyAction ActionOf(UINT16 KeyValue);

}  // namespace

VOID BatteryPageInit(EFI_HII_HANDLE HiiHandle, PageClass Class) {
  if (Class != kBatteryPageClass) return;
  gBattery.HiiHandle = HiiHandle;
  SETUP_DATA Setup{};  // a shorter stored record reads as extended with zeros
  // The whole record is written back below, so without a good read nothing is stored, and the keys
  // stay unregistered too.
  if (IsError(ReadSetupData(&Setup))) return;
  auto* Battery = Locate<BatteryInfoProtocol>();
  if (Battery == nullptr) return;

  const UINT8 Mask = Battery->GetPresentMask();
  Setup.Bytes[SetupField::BatteryPresent0] = (Mask & 0x1) != 0 ? 1 : 0;
  Setup.Bytes[SetupField::BatteryPresent1] = (Mask & 0x2) != 0 ? 1 : 0;
  (void)WriteSetupData(Setup);  // not examined

  RegisterKeyRange(BatteryKeyCallback, kFirstKey, kLastKey);
}

EFI_STATUS EFIAPI BatteryKeyCallback(EFI_FORM_CALLBACK_PROTOCOL* This, UINT16 KeyValue,
                                     EFI_IFR_DATA_ARRAY* Data, EFI_HII_CALLBACK_PACKET** Packet) {
  (void)This;
  (void)Data;
  (void)Packet;
  // Both services are looked up again on each key; if either is absent, the key changes nothing
  // and still succeeds.
  const KeyContext Key{Locate<EFI_HII_PROTOCOL>(), Locate<BatteryInfoProtocol>(),
                       UINT8((KeyValue & kSecondBatteryKeyBit) != 0 ? 1 : 0)};
  if (Key.Hii == nullptr || Key.Battery == nullptr) return EFI_SUCCESS;
  if (const KeyAction Action = ActionOf(KeyValue)) Action(Key);
  return EFI_SUCCESS;
}

namespace {

// Formats into a zeroed 64-byte buffer and writes the text into Token.
template <class... Args>
VOID ShowFormatted(const KeyContext& Key, STRING_REF Token, const CHAR16* Format, Args... Values) {
  // The formatter is offered 32 of the 33 characters; the last one stays 0 from the initialiser.
  CHAR16 Text[kTextCharacters] = {};
  (void)FormatUcsN(Text, kTextRoom / sizeof(CHAR16), Format, Values...);
  WriteTokenText(Key.Hii, gBattery.HiiHandle, Token, Text);
}

// Copies the form set's word in Source into Target; an unreadable word
// leaves the text empty.
VOID ShowWord(const KeyContext& Key, STRING_REF Source, STRING_REF Target) {
  CHAR16 Text[kTextCharacters];
  (void)ReadTokenText(Key.Hii, gBattery.HiiHandle, Source, kTrue, Text, kTextRoom);
  WriteTokenText(Key.Hii, gBattery.HiiHandle, Target, Text);
}

VOID ShowCount(const KeyContext& Key) {
  const UINT8 Mask = Key.Battery->GetPresentMask();
  // Only the two low bits count: a mask of 0x3 gives 2, 0x2 gives 1.
  const UINT64 Count = UINT64((Mask & 0x1) != 0) + UINT64((Mask & 0x2) != 0);
  ShowFormatted(Key, kCountToken, u"%d", Count);
}

VOID ShowAdapter(const KeyContext& Key) {
  AdapterRecord Adapter{};
  if (IsError(Key.Battery->GetAdapter(0, &Adapter))) return;
  CHAR16 NoRating[kTextCharacters];
  // Read ahead of the rating test, so an unreadable word ends the update for a rated adapter as
  // well.
  if (IsError(ReadTokenText(Key.Hii, gBattery.HiiHandle, kNoRatingToken, kTrue, NoRating, kTextRoom))) return;
  if (Adapter.RatingWatts == 0)
    WriteTokenText(Key.Hii, gBattery.HiiHandle, kAdapterToken, NoRating);
  else
    ShowFormatted(Key, kAdapterToken, u"%dW", UINT64(Adapter.RatingWatts));
}

// Not installed, else charging wins over discharging, else idle.
STRING_REF StateWordToken(UINT8 Flags) {
  if ((Flags & kBatteryInstalled) == 0) return 1212;
  if ((Flags & kBatteryCharging) != 0) return 1210;
  if ((Flags & kBatteryDischarging) != 0) return 1209;
  return 1211;
}

VOID ShowState(const KeyContext& Key) {
  BatteryStatusRecord Status{};
  if (IsError(Key.Battery->GetStatus(Key.Index, 0, &Status))) return;
  ShowWord(Key, StateWordToken(Status.StateFlags), kBatteryTokens[Key.Index].State);
}

// A fault decides the word; without one, the health code does.
struct CodeWord {
  UINT32 Code;
  STRING_REF Token;
};
constexpr CodeWord kFaultWords[] = {{5, 1213}, {6, 1214}};
constexpr STRING_REF kOtherFaultWord = 1204;
constexpr CodeWord kHealthWords[] = {{0, 1204}, {1, 1206}, {2, 1205}, {3, 1207}};
constexpr STRING_REF kOtherHealthWord = 1208;

template <UINTN N>
STRING_REF WordOf(const CodeWord (&Table)[N], UINT32 Code, STRING_REF Other) {
  for (const CodeWord& Entry : Table)
    if (Entry.Code == Code) return Entry.Token;
  return Other;
}

VOID ShowHealth(const KeyContext& Key) {
  BatteryHealthRecord Health{};
  if (IsError(Key.Battery->GetHealth(Key.Index, &Health))) return;
  // Fault 6 with health code 1 shows 1214, not 1206; health code 9 without a fault falls back to
  // 1208.
  const STRING_REF Word = Health.FaultCode != 0 ? WordOf(kFaultWords, Health.FaultCode, kOtherFaultWord)
                                                : WordOf(kHealthWords, Health.HealthCode, kOtherHealthWord);
  ShowWord(Key, Word, kBatteryTokens[Key.Index].Health);
}

VOID ShowCharge(const KeyContext& Key) {
  BatteryStatusRecord Status{};
  if (IsError(Key.Battery->GetStatus(Key.Index, 0, &Status))) return;
  // "%%" prints one percent sign, so 85 reads "85 %"; the value is widened to the 64-bit slot the
  // formatter takes per argument.
  ShowFormatted(Key, kBatteryTokens[Key.Index].Charge, u"%d %%", UINT64(Status.ChargePercent));
}

// What each key of the page does; keys 6 to 18 do nothing.
struct KeyEntry {
  UINT16 Key;
  KeyAction Action;
};
// The two keys of a battery pair share one function, which tells the batteries apart by Key.Index.
constexpr KeyEntry kKeyActions[] = {
    {1, ShowCount},  {2, ShowAdapter}, {3, ShowState},   {4, ShowHealth},
    {5, ShowCharge}, {19, ShowState},  {20, ShowHealth}, {21, ShowCharge},
};

KeyAction ActionOf(UINT16 KeyValue) {
  for (const KeyEntry& Entry : kKeyActions)
    if (Entry.Key == KeyValue) return Entry.Action;
  // A null action makes BatteryKeyCallback skip the call, so a registered key without a row writes
  // nothing.
  return nullptr;
}

}  // namespace
