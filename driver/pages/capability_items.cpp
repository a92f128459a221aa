#include "pages/capability_items.h"

#include "setup/form_sets.h"
#include "services/platform_protocols.h"
#include "services/services.h"
#include "setup/setup_data.h"
#include "services/ifr_opcodes.h"
#include "forms/opcodes.h"
#include "forms/string_tokens.h"

namespace {

struct CapabilityModule {
  EFI_HII_PROTOCOL* Hii;
  EFI_HII_HANDLE HiiHandle;
};
constinit CapabilityModule gCapability{};

struct ChoiceList {
  const OneOfChoice* Choices;
  UINTN Count;
  STRING_REF Prompt;
  STRING_REF Help;
};

// A known combination of the feature word's bits and the text it picks.
struct FeatureRow {
  UINT16 Mask;
  UINT16 Bits;
  STRING_REF Token;
};

// The tables are defined at the end; the bound of kFeatureRows must be the same here and there.
extern const ChoiceList kFullChoiceList;
extern const ChoiceList kBasicChoiceList;
extern const FeatureRow kFeatureRows[4];

constexpr UINT16 kCapabilityFullChoice = 0x20;
constexpr UINT16 kChoiceQuestion = SetupField::CapabilityChoice;  // byte 1807 of SETUP_DATA
constexpr STRING_REF kChoiceTitle = 1091;
constexpr STRING_REF kChoiceTitleHelp = 1092;
constexpr EFI_FORM_LABEL kChoiceLabel = 0xC000;
constexpr EFI_FORM_LABEL kHiddenKeysLabel = 0xC001;
constexpr UINT16 kHiddenKey = 1144;
constexpr STRING_REF kFeatureText = 1303;

// Folds a missing protocol and a missing record into one null, so callers need a single test.
const UINT8* InformationRecord(const PlatformInfoProtocol* PlatformInfo) {
  return PlatformInfo != nullptr ? PlatformInfo->InformationRecord : nullptr;
}

}  // namespace

VOID CapabilityChoiceInit(EFI_HII_HANDLE HiiHandle, PageClass Class) {
  if (Class != kMainPageClass) return;
  gCapability.Hii = Locate<EFI_HII_PROTOCOL>();
  if (gCapability.Hii == nullptr) return;
  gCapability.HiiHandle = HiiHandle;
  const UINT8* Info = InformationRecord(Locate<PlatformInfoProtocol>());
  if (Info == nullptr) return;

  const UINT16 Capabilities = PlatformRecordU16(Info, PlatformInfoField::CapabilityWord);
  // A word of 0x0021 has bit 0x20 set and gets the four full choices; 0x0001 gets the two basic
  // ones.
  const ChoiceList& List = (Capabilities & kCapabilityFullChoice) != 0 ? kFullChoiceList : kBasicChoiceList;
  // Prompt and help come from the same list as the choices, so the titles agree with the question
  // inserted below.
  CopyToken(List.Prompt, kChoiceTitle, HiiHandle, gCapability.Hii);
  CopyToken(List.Help, kChoiceTitleHelp, HiiHandle, gCapability.Hii);
  (void)ClearLabel(kChoiceLabel, HiiHandle, gCapability.Hii);  // not examined
  (void)InsertOneOfAtLabel(kChoiceQuestion, List.Prompt, List.Help, kChoiceLabel, List.Choices, List.Count,
                           HiiHandle, gCapability.Hii);                              // not examined
  (void)InsertHiddenKeysAtLabel(kHiddenKey, kHiddenKeysLabel, HiiHandle, gCapability.Hii);  // not examined
}

VOID FeatureTextInit(EFI_HII_HANDLE HiiHandle, PageClass Class) {
  if (Class != kMainPageClass) return;
  gCapability.Hii = Locate<EFI_HII_PROTOCOL>();
  gCapability.HiiHandle = HiiHandle;
  const UINT8* Info = InformationRecord(Locate<PlatformInfoProtocol>());
  if (gCapability.Hii == nullptr || Info == nullptr) return;

  const UINT16 Features = PlatformRecordU16(Info, PlatformInfoField::FeatureWord);
  // Stays 0 when no row matches, and that 0 is stored too, replacing a 1 written earlier.
  UINT8 Known = 0;
  for (const FeatureRow& Row : kFeatureRows) {
    // 0x6 fails the first two rows (it is neither 0x7 nor 0x3) and matches the third, token 1261.
    // Bits above 0x4 are masked off, so 0x16 gives the same.
    if (Features == 0 || (Features & Row.Mask) != Row.Bits) continue;
    CopyToken(Row.Token, kFeatureText, HiiHandle, gCapability.Hii);
    Known = 1;
    break;
  }
  // A record that could not be read is not written back.
  (void)UpdateSetupData([&](SETUP_DATA& Record) { Record.Bytes[SetupField::FeatureComboKnown] = Known; });
}

namespace {

// Only the first choice of each list carries the default flag; every choice asks for a reset.
constexpr UINT8 kDefaultChoice = ifr::FLAG_DEFAULT | ifr::FLAG_RESET_REQUIRED;
constexpr UINT8 kOtherChoice = ifr::FLAG_RESET_REQUIRED;

constexpr OneOfChoice kFullChoices[] = {
    {nullptr, 204, 0, kDefaultChoice, 0},
    {nullptr, 1080, 5, kOtherChoice, 0},
    {nullptr, 1081, 6, kOtherChoice, 0},
    {nullptr, 1082, 4, kOtherChoice, 0},
};
constexpr OneOfChoice kBasicChoices[] = {
    {nullptr, 204, 0, kDefaultChoice, 0},
    {nullptr, 1080, 5, kOtherChoice, 0},
};

constexpr ChoiceList kFullChoiceList = {kFullChoices, sizeof kFullChoices / sizeof kFullChoices[0], 1095, 1096};
constexpr ChoiceList kBasicChoiceList = {kBasicChoices, sizeof kBasicChoices / sizeof kBasicChoices[0], 1093, 1094};

// Tested in this order; the first match wins.
constexpr FeatureRow kFeatureRows[4] = {
    {0x7, 0x7, 1253},  // 0x1, 0x2 and 0x4
    {0x7, 0x3, 1263},  // 0x1 and 0x2, 0x4 clear
    {0x7, 0x6, 1261},  // 0x2 and 0x4, 0x1 clear
    {0x6, 0x4, 1265},  // 0x4, 0x2 clear
};

}  // namespace
