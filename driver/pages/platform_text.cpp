#include "pages/platform_text.h"

#include "services/device_interfaces.h"
#include "services/services.h"
#include "format/text_helpers.h"
#include "forms/string_tokens.h"
#include "forms/token_text.h"

namespace {

constexpr PageClass kPlatformTextPageClass = 1;
constexpr STRING_REF kFirstTextToken = 1248;
constexpr STRING_REF kSecondTextToken = 1250;
constexpr STRING_REF kNoSecondTextToken = 1111;
constexpr CHAR8 kNoFirstText[] = "{none}";
constexpr UINTN kWideRoom = 128;  // bytes of the UCS-2 buffers

// One text as the platform hands it over: 64 bytes, cut at the last one
// when the platform left out the terminator, so that the 63 characters
// and their terminator fill the 128-byte UCS-2 buffer exactly.
struct PlatformText {
  CHAR8 Narrow[kPlatformTextSize];
  CHAR16 Wide[kWideRoom / sizeof(CHAR16) + 1];
};

using GetText = EFI_STATUS(EFIAPI*)(CHAR8* Buffer, UINT8 Size);
EFI_STATUS ReadPlatformText(GetText Get, PlatformText* Text);

}  // namespace

VOID PlatformTextInit(EFI_HII_HANDLE HiiHandle, PageClass Class) {
  if (Class != kPlatformTextPageClass) return;
  EFI_HII_PROTOCOL* Hii = Locate<EFI_HII_PROTOCOL>();
  if (Hii == nullptr) return;
  auto* Texts = Locate<PlatformTextProtocol>();
  if (Texts == nullptr || Texts->LengthLimit > kPlatformTextSize) return;

  PlatformText First{};
  if (IsError(ReadPlatformText(Texts->GetFirstText, &First))) {
    (void)AsciiCopy(First.Narrow, kNoFirstText);
    (void)AsciiToUcs(First.Narrow, First.Wide);
  }
  SetEqualsText(HiiHandle, Hii, kFirstTextToken, First.Wide);

  // A second text that the platform announces but cannot hand over shows
  // the form set's text, as when it has none.
  PlatformText Second{};
  if (Texts->SecondTextFlag == 0 || IsError(ReadPlatformText(Texts->GetSecondText, &Second)))
    (void)ReadTokenText(Hii, HiiHandle, kNoSecondTextToken, kTrue, Second.Wide, kWideRoom);
  SetEqualsText(HiiHandle, Hii, kSecondTextToken, Second.Wide);
}

namespace {

EFI_STATUS ReadPlatformText(GetText Get, PlatformText* Text) {
  *Text = PlatformText{};
  const EFI_STATUS Status = Get(Text->Narrow, kPlatformTextSize);
  if (IsError(Status)) return Status;
  Text->Narrow[kPlatformTextSize - 1] = 0;
  (void)AsciiToUcs(Text->Narrow, Text->Wide);
  return Status;
}

}  // namespace
