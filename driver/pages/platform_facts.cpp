#include "pages/platform_facts.h"

#include "setup/dispatch.h"
#include "services/platform_protocols.h"
#include "services/services.h"
#include "format/text_helpers.h"
#include "forms/string_tokens.h"
#include "pages/identity_tags.h"

namespace {


constexpr STRING_REF kRevisionToken = 74;
constexpr CHAR8 kRevisionText[] = "A04";
constexpr UINTN kRevisionBuffer = 10;  // characters

constexpr UINT16 kHiiHandleSetting = 50749;

// The main page's tag lines, in the order they are written.
struct TagLine {
  STRING_REF Token;
  UINT32 Record;
};
constexpr TagLine kTagLines[] = {{76, 1}, {78, 2}, {80, 3}};

constexpr UINTN kTagLineRoom = 65;        // bytes of a tag record the line shows
constexpr UINTN kTagLineCharacters = 72;  // the widened line's buffer
constexpr STRING_REF kNotSetToken = 1111;
constexpr UINTN kNotSetLength = 130;  // bytes of token 1111 read at most

// The dates, in the order they are written.
struct DateLine {
  STRING_REF Token;
  DateSourceMember DateSourceProtocol::*Member;
};
constexpr DateLine kDateLines[] = {
    {1110, &DateSourceProtocol::ManufactureDate},  // member 19
    {1108, &DateSourceProtocol::FirstUseDate},     // member 17
};

constexpr UINTN kDateTextLength = 10;  // MM/DD/YYYY
constexpr CHAR8 kNoDateText[] = " ";

// "MM/DD/YYYY" from bytes 4-5 (month), 6-7 (day) and 0-3 (year) of an
// answer YYYYMMDD; the bytes are taken as they are.
VOID DateFromAnswer(const UINT8 (&Answer)[kDateBufferSize], CHAR8 (&Text)[kDateTextLength + 1]) {
  constexpr UINT8 kSourceByte[kDateTextLength] = {4, 5, 0xFF, 6, 7, 0xFF, 0, 1, 2, 3};
  for (UINTN i = 0; i < kDateTextLength; ++i)
    Text[i] = kSourceByte[i] == 0xFF ? '/' : CHAR8(Answer[kSourceByte[i]]);
  Text[kDateTextLength] = 0;
}

}  // namespace

VOID PlatformFactsInit(EFI_HII_HANDLE HiiHandle, PageClass Class) {
  if (Class != kMainPageClass) return;
  EFI_HII_PROTOCOL* Hii = Locate<EFI_HII_PROTOCOL>();
  if (Hii == nullptr) return;
  TagStoreProtocol* Store = Locate<TagStoreProtocol>();
  SettingStoreProtocol* Settings = Locate<SettingStoreProtocol>();
  if (Settings == nullptr) return;

  const UINT16 Handle = HiiHandle;
  (void)Settings->Set(Settings, kHiiHandleSetting, &kSettingNamespaceGuid, sizeof Handle, &Handle);  // not examined

  CHAR16 Revision[kRevisionBuffer] = {};
  SetEqualsText(HiiHandle, Hii, kRevisionToken, AsciiToUcs(kRevisionText, Revision));

  for (const TagLine& Line : kTagLines) TagLineText(HiiHandle, Hii, Store, Line.Token, Line.Record);
  for (const DateLine& Line : kDateLines) PlatformDateText(HiiHandle, Hii, Line.Token, Line.Member);

  (void)AttachKeyRangeDispatcher(HiiHandle);  // without it the main page has no key-range callbacks; nothing to report
}

VOID TagLineText(EFI_HII_HANDLE HiiHandle, EFI_HII_PROTOCOL* Hii, TagStoreProtocol* Store, STRING_REF Token,
                 UINT32 Index) {
  CHAR8 Tag[kTagLineRoom] = {};
  if (Store != nullptr) (void)FetchTagRecord(Store, Index, Tag, 0, UINT8(kTagLineRoom));  // the buffer is taken as it is
  CHAR16 Text[kTagLineCharacters] = {};
  AsciiToUcsN(Tag, kTagLineRoom, Text);
  if (Text[0] == 0) {
    UINTN Length = kNotSetLength;
    // A text that does not fit, or none, leaves the line "= " alone.
    if (IsError(Hii->GetString(Hii, HiiHandle, kNotSetToken, kTrue, nullptr, &Length, Text))) Text[0] = 0;
    Text[kNotSetLength / sizeof(CHAR16)] = 0;  // the read fills at most these bytes
  }
  SetEqualsText(HiiHandle, Hii, Token, Text);
}

VOID PlatformDateText(EFI_HII_HANDLE HiiHandle, EFI_HII_PROTOCOL* Hii, STRING_REF Token,
                      DateSourceMember DateSourceProtocol::*Member) {
  DateSourceProtocol* Source = Locate<DateSourceProtocol>();
  if (Source == nullptr) return;
  UINT8 Answer[kDateBufferSize];
  for (UINTN i = 0; i < kDateBufferSize; ++i) Answer[i] = UINT8(kDateRequestPattern[i % sizeof kDateRequestPattern]);

  CHAR8 Date[kDateTextLength + 1] = {};
  if (IsError((Source->*Member)(Answer))) {
    AsciiCopy(Date, kNoDateText);
  } else {
    DateFromAnswer(Answer, Date);
  }
  CHAR16 Text[kDateTextLength + 1] = {};
  SetEqualsText(HiiHandle, Hii, Token, AsciiToUcs(Date, Text));
}
