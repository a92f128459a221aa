#include "pages/cpu_features.h"

#include "setup/setup_data.h"
#include "services/device_interfaces.h"
#include "services/guids.h"
#include "services/platform_protocols.h"
#include "services/services.h"
#include "forms/opcodes.h"

namespace {

// Each initialiser keeps what it located, and the handle, for the boot.
struct CpuFeaturesPage {
  SettingStoreProtocol* SettingStore;
  EFI_HII_PROTOCOL* LinkHii;
  EFI_HII_HANDLE LinkHiiHandle;
  EFI_HII_PROTOCOL* FormsHii;
  EFI_HII_HANDLE FormsHiiHandle;
};
constinit CpuFeaturesPage gCpuFeatures{};

constexpr PageClass kCpuFeaturesPageClass = 1;
constexpr UINT16 kCapabilityASetting = 64;
constexpr UINT8 kCapabilityASettingBit = 0x80;

// A link to the sub-form of one capability.
struct FeatureLink {
  UINTN CapabilityByte;  // in "SetupCpuFeatures"
  UINT16 FormId;
  STRING_REF Prompt;
  STRING_REF Help;
  EFI_FORM_LABEL Label;
};
constexpr FeatureLink kCapabilityALink = {kCpuFeatureAByte, 86, 1131, 1132, 0x3000};
constexpr FeatureLink kFormLinks[] = {
    {kCpuFeatureBByte, 122, 1447, 1450, 0x8000},
    {kCpuFeatureCByte, 121, 1445, 1446, 0x8001},
};

struct CpuFeatureBytes {
  UINT8 Bytes[kCpuFeaturesSize];
};
CpuFeatureBytes ReadCpuFeatures();
VOID InsertLink(const FeatureLink& Link, EFI_HII_HANDLE HiiHandle, EFI_HII_PROTOCOL* Hii);

}  // namespace

VOID FeatureLinkInit(EFI_HII_HANDLE HiiHandle, PageClass Class) {
  if (Class != kCpuFeaturesPageClass) return;
  gCpuFeatures.SettingStore = Locate<SettingStoreProtocol>();
  if (gCpuFeatures.SettingStore == nullptr) return;
  gCpuFeatures.LinkHii = Locate<EFI_HII_PROTOCOL>();
  if (gCpuFeatures.LinkHii == nullptr) return;
  gCpuFeatures.LinkHiiHandle = HiiHandle;

  const CpuFeatureBytes Features = ReadCpuFeatures();
  if (Features.Bytes[kCapabilityALink.CapabilityByte] != 0 || FeatureSettingOn()) {
    InsertLink(kCapabilityALink, HiiHandle, gCpuFeatures.LinkHii);
    return;
  }
  // The capability is absent: its setting goes off, also when it already is.
  SETUP_DATA Setup{};  // a shorter stored record reads as extended with zeros
  if (IsError(ReadSetupData(&Setup))) return;
  Setup.Bytes[SetupField::CpuFeatureASetting] = 0;
  (void)WriteSetupData(Setup);  // not reported
}

VOID FeatureFormsInit(EFI_HII_HANDLE HiiHandle, PageClass Class) {
  if (Class != kCpuFeaturesPageClass) return;
  if (Locate<SettingStoreProtocol>() == nullptr) return;  // required, not used here
  gCpuFeatures.FormsHii = Locate<EFI_HII_PROTOCOL>();
  if (gCpuFeatures.FormsHii == nullptr) return;
  gCpuFeatures.FormsHiiHandle = HiiHandle;

  const CpuFeatureBytes Features = ReadCpuFeatures();
  for (const FeatureLink& Link : kFormLinks)
    if (Features.Bytes[Link.CapabilityByte] != 0) InsertLink(Link, HiiHandle, gCpuFeatures.FormsHii);
}

BOOLEAN FeatureSettingOn() {
  SettingStoreProtocol* Store = gCpuFeatures.SettingStore;
  if (Store == nullptr) return kFalse;
  UINT8 Value = 0;
  UINTN Size = sizeof Value;
  if (IsError(Store->Get(Store, kCapabilityASetting, &kSettingNamespaceGuid, &Size, &Value))) return kFalse;
  return (Value & kCapabilityASettingBit) != 0 ? kTrue : kFalse;
}

namespace {

// The platform's capability bytes; a variable that cannot be read counts as
// all 0, and a short one as 0 beyond its end.
CpuFeatureBytes ReadCpuFeatures() {
  CpuFeatureBytes Features{};
  UINTN Size = sizeof Features.Bytes;
  if (IsError(GetVariable(kCpuFeaturesVariableName, kSetupVariableGuid, nullptr, &Size, Features.Bytes)))
    Features = CpuFeatureBytes{};
  return Features;
}

VOID InsertLink(const FeatureLink& Link, EFI_HII_HANDLE HiiHandle, EFI_HII_PROTOCOL* Hii) {
  (void)InsertGotoAtLabel(Link.FormId, Link.Prompt, Link.Help, Link.Label, HiiHandle, Hii);  // not reported
}

}  // namespace
