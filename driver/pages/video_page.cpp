#include "pages/video_page.h"

#include "setup/dispatch.h"
#include "setup/setup_data.h"
#include "services/device_interfaces.h"
#include "services/platform_protocols.h"
#include "services/services.h"
#include "format/format.h"
#include "format/text_helpers.h"
#include "forms/string_tokens.h"

namespace {

// The last level pair handed on is shared by both level keys and lives for
// the whole boot; nothing runs in parallel with the callbacks.
struct VideoPage {
  EFI_HII_HANDLE HiiHandle;
  SettingStoreProtocol* SettingStore;  // for the callbacks
  UINT8 LastLevelB;
  UINT8 LastLevelA;
};
constinit VideoPage gVideo{};

constexpr PageClass kVideoPageClass = 1;

constexpr STRING_REF kControllerToken = 1175;
constexpr STRING_REF kBiosVersionToken = 1177;
constexpr STRING_REF kMemoryToken = 1179;
constexpr STRING_REF kPanelToken = 1181;
constexpr STRING_REF kResolutionToken = 1183;

constexpr UINT16 kLevelAKey = 128;
constexpr UINT16 kLevelBKey = 129;
constexpr UINT16 kOptionKey = 130;
constexpr UINT16 kOptionSetting = 119;
constexpr UINT16 kLevelASetting = 121;
constexpr UINT16 kLevelBSetting = 377;
constexpr UINT8 kHighestLevel = 15;

constexpr UINTN kNumberTextSize = 64;
// Dispatch receives only the record's address, no size, so a smaller struct would let the service
// write past the local variable.
static_assert(sizeof(VideoInfoRecord) == kVideoInfoRecordSize, "the service fills a 128-byte record");

VOID ShowRecordText(EFI_HII_PROTOCOL* Hii, STRING_REF Token, const CHAR8* Field, UINTN MaxLength);
VOID ShowNumbers(EFI_HII_PROTOCOL* Hii, STRING_REF Token, const CHAR8* Format, UINT64 First,
                 UINT64 Second);
VOID SetByte(UINT16 Setting, UINT8 Value);

}  // namespace

VOID VideoPageInit(EFI_HII_HANDLE HiiHandle, PageClass Class) {
  if (Class != kVideoPageClass) return;
  // Saved before anything can write a text, since the refresh may run long after this function has
  // returned.
  gVideo.HiiHandle = HiiHandle;
  if (Locate<EFI_HII_PROTOCOL>() == nullptr || Locate<ServiceDispatchProtocol>() == nullptr) return;
  gVideo.SettingStore = Locate<SettingStoreProtocol>();
  // Without the store the page gets neither texts nor callbacks.
  if (gVideo.SettingStore == nullptr) return;

  // The events stay for the rest of the boot; their statuses are not examined.
  EFI_EVENT Event = nullptr;
  VOID* Registration = nullptr;
  // A service that is already there is asked at once; otherwise the texts wait until its protocol
  // is installed.
  if (IsInstalled(VideoInfoReadyProtocol::Guid))
    VideoInfoRefresh(nullptr, nullptr);
  else
    (void)NotifyOnProtocol(VideoInfoReadyProtocol::Guid, VideoInfoRefresh, nullptr, &Event, &Registration);
  (void)NotifyOnProtocol(VideoFeatureProtocol::Guid, VideoFeatureNotify, nullptr, &Event, &Registration);

  RegisterKeyRange(VideoLevelCallback, kLevelAKey, kLevelBKey);
  RegisterKeyRange(VideoOptionCallback, kOptionKey, kOptionKey);
}

VOID EFIAPI VideoInfoRefresh(EFI_EVENT Event, VOID* Context) {
  (void)Event;
  (void)Context;
  auto* Dispatcher = Locate<ServiceDispatchProtocol>();
  EFI_HII_PROTOCOL* Hii = Locate<EFI_HII_PROTOCOL>();
  if (Dispatcher == nullptr || Hii == nullptr) return;
  VideoInfoRecord Record{};
  // Any status other than EFI_SUCCESS, warnings included, leaves all five texts as they were.
  if (Dispatcher->Dispatch(&kVideoInfoServiceGuid, &Record) != EFI_SUCCESS) return;

  ShowRecordText(Hii, kControllerToken, Record.Controller, sizeof Record.Controller - 1);
  ShowRecordText(Hii, kBiosVersionToken, Record.BiosVersion, sizeof Record.BiosVersion - 1);
  // The format has one number, so the second argument is only a filler: 256 gives "256 MB".
  ShowNumbers(Hii, kMemoryToken, "%d MB", Record.MemoryMegabytes, 0);
  ShowRecordText(Hii, kPanelToken, Record.Panel, sizeof Record.Panel - 1);
  ShowNumbers(Hii, kResolutionToken, "%d by %d", Record.HorizontalResolution, Record.VerticalResolution);
}

VOID EFIAPI VideoFeatureNotify(EFI_EVENT Event, VOID* Context) {
  (void)Event;
  (void)Context;
  SETUP_DATA Setup{};  // a shorter stored record reads as extended with zeros
  // Leaving here matters: going on would write a record of zeros over the stored answers.
  if (IsError(ReadSetupData(&Setup))) return;
  auto* Feature = Locate<VideoFeatureProtocol>();
  UINT32 Flags = 0;
  if (Feature == nullptr || IsError(Feature->GetFlags(&Flags)) || (Flags & kVideoFeatureBit) == 0) return;
  // The flag is only ever set here; when the bit is not reported, nothing is written and the
  // stored value stays.
  Setup.Bytes[SetupField::VideoFeatureFlag] = 1;
  (void)WriteSetupData(Setup);  // not examined
}

EFI_STATUS EFIAPI VideoLevelCallback(EFI_FORM_CALLBACK_PROTOCOL* This, UINT16 KeyValue,
                                     EFI_IFR_DATA_ARRAY* Data, EFI_HII_CALLBACK_PACKET** Packet) {
  (void)This;
  (void)Packet;
  if (Data == nullptr || Data->NvRamMap == nullptr) return EFI_SUCCESS;
  const auto* Working = static_cast<const UINT8*>(Data->NvRamMap);
  const UINT8 LevelB = Working[SetupField::VideoLevelB];
  const UINT8 LevelA = Working[SetupField::VideoLevelA];
  if (LevelB == gVideo.LastLevelB && LevelA == gVideo.LastLevelA) return EFI_SUCCESS;
  // Tested before the pair is remembered, so a value above 15 in either level leaves the last pair
  // untouched and sends nothing.
  if (LevelB > kHighestLevel || LevelA > kHighestLevel) return EFI_SUCCESS;
  gVideo.LastLevelB = LevelB;
  gVideo.LastLevelA = LevelA;
  // The key picks the level to send. With 5 and 5 remembered, key 128 and level A now 9, the value
  // 9 goes to setting 121.
  if (KeyValue == kLevelAKey) SetByte(kLevelASetting, LevelA);
  if (KeyValue == kLevelBKey) SetByte(kLevelBSetting, LevelB);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI VideoOptionCallback(EFI_FORM_CALLBACK_PROTOCOL* This, UINT16 KeyValue,
                                      EFI_IFR_DATA_ARRAY* Data, EFI_HII_CALLBACK_PACKET** Packet) {
  (void)This;
  (void)KeyValue;
  (void)Packet;
  if (Data == nullptr || Data->NvRamMap == nullptr) return EFI_SUCCESS;
  // Sent on each call, without comparing it with an earlier value.
  SetByte(kOptionSetting, static_cast<const UINT8*>(Data->NvRamMap)[SetupField::VideoOption]);
  return EFI_SUCCESS;
}

namespace {

// An 8-bit text of the record, cut at its field's end when the platform left
// out the terminator, shown as "= text".
VOID ShowRecordText(EFI_HII_PROTOCOL* Hii, STRING_REF Token, const CHAR8* Field, UINTN MaxLength) {
  CHAR8 Text[kNumberTextSize];
  CHAR16 Wide[kNumberTextSize];
  (void)AsciiCopyN(Text, Field, MaxLength);
  SetEqualsText(gVideo.HiiHandle, Hii, Token, AsciiToUcs(Text, Wide));
}

VOID ShowNumbers(EFI_HII_PROTOCOL* Hii, STRING_REF Token, const CHAR8* Format, UINT64 First,
                 UINT64 Second) {
  // Large enough for the longest result: two 20-digit numbers, " by " and the terminator take 45
  // characters.
  CHAR8 Text[kNumberTextSize];
  CHAR16 Wide[kNumberTextSize];
  (void)FormatAsciiN(Text, kNumberTextSize, Format, First, Second);
  SetEqualsText(gVideo.HiiHandle, Hii, Token, AsciiToUcs(Text, Wide));
}

VOID SetByte(UINT16 Setting, UINT8 Value) {
  // The callbacks are registered only after the store was found; this covers a call made without
  // that.
  if (gVideo.SettingStore == nullptr) return;
  (void)gVideo.SettingStore->Set(gVideo.SettingStore, Setting, &kSettingNamespaceGuid, 1, &Value);  // not tested
}

}  // namespace
