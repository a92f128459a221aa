#include "pages/info_list.h"

#include "setup/form_sets.h"
#include "services/info_ready_protocol.h"
#include "services/platform_protocols.h"
#include "services/services.h"
#include "format/text_helpers.h"
#include "forms/opcodes.h"
#include "forms/string_tokens.h"

namespace {

// Found by InfoListInit; the build uses only these.
struct InfoListModule {
  EFI_HII_HANDLE HiiHandle;
  EFI_HII_PROTOCOL* Hii;
  ServiceDispatchProtocol* Dispatcher;
  SettingStoreProtocol* Store;
  PlatformInfoProtocol* PlatformInfo;
};
constinit InfoListModule gInfo{};

struct InfoItem {
  EFI_GUID Item;
  STRING_REF Caption;
  STRING_REF Value;
  UINT16 Capability;  // the capability bit the line needs; 0: always asked
};

extern const InfoItem kInfoItems[4];

constexpr EFI_FORM_LABEL kInfoListLabel = 0x6000;
constexpr STRING_REF kNotAvailableText = 1436;
constexpr CHAR16 kBlank[] = u" ";

constexpr UINT16 kCapabilitySmartCard = 0x10;
constexpr UINT16 kCapabilityWireless = 0x40;
constexpr UINT16 kSettingSmartCard = 1573;
constexpr UINT16 kSettingWireless = 1579;

// The value text: the service's 32-byte field widened, or token 1436
// fetched with a length of 64 bytes.
constexpr UINTN kValueChars = 64;
constexpr UINTN kDefaultFetchBytes = 64;

VOID EFIAPI InfoListReadyNotify(EFI_EVENT Event, VOID* Context) { InfoListBuild(); }

}  // namespace

VOID InfoListInit(EFI_HII_HANDLE HiiHandle, PageClass Class) {
  if (Class != kMainPageClass) return;
  gInfo.HiiHandle = HiiHandle;
  gInfo.Hii = Locate<EFI_HII_PROTOCOL>();
  if (gInfo.Hii == nullptr) return;
  gInfo.Dispatcher = Locate<ServiceDispatchProtocol>();
  if (gInfo.Dispatcher == nullptr) return;
  gInfo.Store = Locate<SettingStoreProtocol>();
  gInfo.PlatformInfo = Locate<PlatformInfoProtocol>();
  if (gInfo.Store == nullptr || gInfo.PlatformInfo == nullptr) return;
  EFI_EVENT Event = nullptr;
  VOID* Registration = nullptr;
  // The event stays for the rest of the boot; without it the label stays empty.
  (void)NotifyOnProtocol(InfoReadyProtocol::Guid, InfoListReadyNotify, nullptr, &Event, &Registration);
}

namespace {

VOID SetFlagSetting(UINT16 Id, BOOLEAN Set) {
  const UINT8 Value = Set ? 1 : 0;
  (void)gInfo.Store->Set(gInfo.Store, Id, &kSettingNamespaceGuid, sizeof Value, &Value);  // not examined
}

// "= " and the value into the value token, a new blank help token, and the
// line at the label.
VOID InfoLineAdd(STRING_REF Caption, STRING_REF ValueToken, const CHAR16* Text) {
  SetEqualsText(gInfo.HiiHandle, gInfo.Hii, ValueToken, Text);
  STRING_REF Help = 0;
  (void)gInfo.Hii->NewString(gInfo.Hii, kAllLanguages, gInfo.HiiHandle, &Help, kBlank);  // not examined
  (void)InsertTextAtLabel(Caption, ValueToken, Help, kInfoListLabel, gInfo.HiiHandle, gInfo.Hii);  // not examined
}

// Asks the service for one item; a line only when it answers and marks the
// item valid.
VOID InfoItemLine(const InfoItem& Item) {
  InfoItemRequest Request{};
  Request.Item = Item.Item;
  Request.Status = EFI_UNSUPPORTED;
  (void)gInfo.Dispatcher->Dispatch(&kInfoItemServiceGuid, &Request);  // the answer is in Status
  if (Request.Status == EFI_UNSUPPORTED || Request.Valid != 1) return;

  CHAR16 Value[kValueChars];
  if (Request.HasText != 0) {
    // A text that fills the 32-byte field without a terminator ends there.
    CHAR8 Text[sizeof Request.Text + 1];
    AsciiCopyN(Text, Request.Text, sizeof Request.Text);
    AsciiToUcs(Text, Value);
  } else {
    UINTN Length = kDefaultFetchBytes;
    if (IsError(gInfo.Hii->GetString(gInfo.Hii, gInfo.HiiHandle, kNotAvailableText, kTrue, nullptr, &Length,
                                     Value)))
      Value[0] = 0;
    Value[kDefaultFetchBytes / sizeof(CHAR16) - 1] = 0;  // ends inside the fetch length
  }
  InfoLineAdd(Item.Caption, Item.Value, Value);
}

}  // namespace

VOID InfoListBuild() {
  // A platform that publishes no information record has no capability
  // word to read: nothing is built.
  const UINT8* Info = gInfo.PlatformInfo != nullptr ? gInfo.PlatformInfo->InformationRecord : nullptr;
  if (Info == nullptr || gInfo.Hii == nullptr || gInfo.Dispatcher == nullptr || gInfo.Store == nullptr) return;
  const UINT16 Capabilities = PlatformRecordU16(Info, PlatformInfoField::CapabilityWord);
  SetFlagSetting(kSettingSmartCard, (Capabilities & kCapabilitySmartCard) != 0);
  SetFlagSetting(kSettingWireless, (Capabilities & kCapabilityWireless) != 0);
  for (const InfoItem& Item : kInfoItems)
    if (Item.Capability == 0 || (Capabilities & Item.Capability) != 0) InfoItemLine(Item);
}

namespace {

// In the order the lines are inserted.
constexpr InfoItem kInfoItems[4] = {
    {GuidFromText("69ABB162-2EFF-43C9-970F-207E883443AB"), 1434, 1435, kCapabilityWireless},
    {GuidFromText("9D4D1041-3D6F-45FB-BC4E-D8A845671887"), 1432, 1433, 0},
    {GuidFromText("937F8D1D-08F9-43DE-901B-785F422BED71"), 1430, 1431, kCapabilitySmartCard},
    {GuidFromText("C5FA6B47-23D5-41BD-8F26-D28A5CF834F9"), 1428, 1429, 0},
};

}  // namespace
