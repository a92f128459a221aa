#include "pages/feature_probe.h"

#include "setup/setup_data.h"
#include "services/device_interfaces.h"
#include "services/platform_protocols.h"
#include "services/services.h"
#include "forms/opcodes.h"

namespace {

struct FeatureProbePage {
  EFI_HII_PROTOCOL* Hii;
  SettingStoreProtocol* SettingStore;  // null until the three interfaces were found
  EFI_HII_HANDLE HiiHandle;
};
constinit FeatureProbePage gProbe{};

constexpr PageClass kFeatureProbePageClass = 1;
constexpr UINT16 kResultSetting = 1598;
constexpr UINT16 kSecondSetting = 1599;

// Nothing in this system sets the second flag; were it set, the probe would
// end with the link to the feature's form.
constexpr UINT8 kSecondResult = 0;
constexpr UINT16 kFeatureFormId = 94;
constexpr STRING_REF kFeatureLinkPrompt = 1159;
constexpr STRING_REF kFeatureLinkHelp = 1160;
constexpr EFI_FORM_LABEL kFeatureLinkLabel = 0xE000;

UINT8 ProbeFeature();
VOID HandOn(UINT16 Setting, UINT8 Value);

}  // namespace

VOID FeatureProbeInit(EFI_HII_HANDLE HiiHandle, PageClass Class) {
  if (Class != kFeatureProbePageClass) return;
  EFI_HII_PROTOCOL* Hii = Locate<EFI_HII_PROTOCOL>();
  if (Hii != nullptr && Locate<ServiceDispatchProtocol>() != nullptr) {
    if (auto* Store = Locate<SettingStoreProtocol>()) {
      gProbe.Hii = Hii;
      gProbe.SettingStore = Store;
      gProbe.HiiHandle = HiiHandle;
    }
  }

  // The probe runs whatever was found; a "Setup" that cannot be read is not
  // written, and the settings are handed on only with the three interfaces.
  SETUP_DATA Setup{};  // a shorter stored record reads as extended with zeros
  const EFI_STATUS ReadStatus = ReadSetupData(&Setup);
  const UINT8 Result = ProbeFeature();
  Setup.Bytes[SetupField::FeatureProbeSecond] = kSecondResult;
  Setup.Bytes[SetupField::FeatureProbeResult] = Result;
  if (!IsError(ReadStatus)) (void)WriteSetupData(Setup);  // not examined
  if (gProbe.SettingStore != nullptr) {
    HandOn(kResultSetting, Result);
    HandOn(kSecondSetting, kSecondResult);
  }
  if (kSecondResult != 0 && gProbe.Hii != nullptr)
    (void)InsertGotoAtLabel(kFeatureFormId, kFeatureLinkPrompt, kFeatureLinkHelp, kFeatureLinkLabel,
                            gProbe.HiiHandle, gProbe.Hii);
}

namespace {

// 1 only when the query answers TRUE and the presence protocol is there too;
// the query is not asked otherwise. Only the answer's low byte counts.
UINT8 ProbeFeature() {
  auto* Query = Locate<FeatureQueryProtocol>();
  if (Query == nullptr || !IsInstalled(FeaturePresenceProtocol::Guid)) return 0;
  return UINT8(Query->QueryFeature()) != 0 ? 1 : 0;
}

VOID HandOn(UINT16 Setting, UINT8 Value) {
  (void)gProbe.SettingStore->Set(gProbe.SettingStore, Setting, &kSettingNamespaceGuid, 1, &Value);  // not tested
}

}  // namespace
