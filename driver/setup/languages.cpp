#include "setup/languages.h"

#include "format/text_helpers.h"
#include "services/core_hii.h"
#include "services/pool_buffer.h"
#include "services/guids.h"
#include "services/services.h"

namespace {

constexpr CHAR16 kLangCodesName[] = u"LangCodes";
constexpr CHAR16 kLastLangCodesName[] = u"LastLangCodes";
constexpr CHAR16 kLangName[] = u"Lang";
constexpr UINT32 kLangCodesAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 kLastLangCodesAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32 kLangAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

constexpr CHAR8 kEnglishOnly[] = {'e', 'n', 'g'};
constexpr UINTN kCodeLength = 3;

// A language text the HII database returned (pool, the caller frees), or
// none when its call failed.
struct LanguageText {
  PoolBuffer Owner;
  const CHAR16* Text = nullptr;
  UINTN Length = 0;

  VOID Take(EFI_STATUS Status, CHAR16* Returned) {
    if (IsError(Status) || Returned == nullptr) return;
    Owner.Reset(Returned);
    Text = Returned;
    Length = UcsLength(Returned);
  }
};

// Appends the low byte of every character.
CHAR8* AppendLowBytes(CHAR8* Out, const LanguageText& Language) {
  for (UINTN i = 0; i < Language.Length; ++i) *Out++ = CHAR8(UINT8(Language.Text[i]));
  return Out;
}

}  // namespace

VOID PublishLanguageCodes(EFI_HII_HANDLE HiiHandle) {
  EFI_HII_PROTOCOL* Hii = CoreHii();
  if (Hii == nullptr) return;

  LanguageText Primary;
  LanguageText Secondary;
  {
    CHAR16* Returned = nullptr;
    const EFI_STATUS Status = Hii->GetPrimaryLanguages(Hii, HiiHandle, &Returned);
    Primary.Take(Status, Returned);
  }
  {
    // Asked also when the primary call failed, then with a null primary text.
    CHAR16* Returned = nullptr;
    const EFI_STATUS Status = Hii->GetSecondaryLanguages(Hii, HiiHandle, Primary.Text, &Returned);
    Secondary.Take(Status, Returned);
  }

  const CHAR8* Codes = kEnglishOnly;
  UINTN Count = Primary.Length + Secondary.Length;
  PoolBuffer List;
  if (Count != 0) {
    // At least three bytes, so that "Lang" below always reads inside the
    // list, also when the form set reports fewer than three characters.
    List.Reset(PoolAllocZero(Count < kCodeLength ? kCodeLength : Count));
    if (List.IsNull()) {
      // No room for the list: publish English alone, as when the form set
      // reports no language at all.
      Count = 0;
    } else {
      AppendLowBytes(AppendLowBytes(List.Get<CHAR8>(), Primary), Secondary);
      Codes = List.Get<CHAR8>();
    }
  }
  if (Count == 0) Count = sizeof(kEnglishOnly);

  (void)SetVariable(kLangCodesName, kGlobalVariableGuid, kLangCodesAttributes, Count, Codes);
  (void)SetVariable(kLastLangCodesName, kSetupVariableGuid, kLastLangCodesAttributes, Count, Codes);

  UINTN LangSize = 0;
  if (GetVariable(kLangName, kGlobalVariableGuid, nullptr, &LangSize, nullptr) == EFI_NOT_FOUND)
    (void)SetVariable(kLangName, kGlobalVariableGuid, kLangAttributes, kCodeLength, Codes);
}
