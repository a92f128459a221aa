#include "forms/string_tokens.h"

#include <stdarg.h>

#include "format/format.h"
#include "format/text_helpers.h"
#include "services/core_hii.h"
#include "services/pool_buffer.h"

namespace {

constexpr CHAR16 kEqualsPrefix[] = u"= ";
constexpr UINTN kEqualsPrefixLength = 2;

}  // namespace

VOID WriteTokenText(EFI_HII_PROTOCOL* Hii, EFI_HII_HANDLE HiiHandle, STRING_REF Token,
                    const CHAR16* Text) {
  STRING_REF Reference = Token;
  (void)Hii->NewString(Hii, kAllLanguages, HiiHandle, &Reference, Text);  // not examined
}

// The texts are built on the stack, not in pool memory: a text write costs
// no allocation and cannot fail for want of memory, and a write made while
// another is under way (a notify function run from inside the firmware)
// has a buffer of its own.
VOID PrintToToken(EFI_HII_HANDLE HiiHandle, STRING_REF Token, const CHAR16* Format, ...) {
  EFI_HII_PROTOCOL* Hii = CoreHii();
  if (Hii == nullptr) return;
  CHAR16 Text[kPrintBufferSize / sizeof(CHAR16)];
  va_list Args;
  va_start(Args, Format);
  // Bounded by the buffer: an overlong text is cut rather than written past
  // it, and always terminated.
  (void)FormatUcsCore(Text, kPrintBufferSize / sizeof(CHAR16), Format, Args);
  va_end(Args);
  WriteTokenText(Hii, HiiHandle, Token, Text);
}

VOID CopyToken(STRING_REF SourceToken, STRING_REF TargetToken, EFI_HII_HANDLE HiiHandle,
               EFI_HII_PROTOCOL* Hii) {
  // Starts at 0 so that the query, given no buffer, can only report a size; if it reports none,
  // the 0 ends the copy.
  UINTN Length = 0;
  (void)Hii->GetString(Hii, HiiHandle, SourceToken, kTrue, nullptr, &Length, nullptr);
  if (Length == 0) return;
  const PoolBuffer Text(Length);
  if (Text.IsNull()) return;
  // A read that fails after the size query leaves the buffer undefined.
  if (IsError(Hii->GetString(Hii, HiiHandle, SourceToken, kTrue, nullptr, &Length,
                             Text.Get<CHAR16>())))
    return;
  WriteTokenText(Hii, HiiHandle, TargetToken, Text.Get<CHAR16>());
}

VOID SetEqualsText(EFI_HII_HANDLE HiiHandle, EFI_HII_PROTOCOL* Hii, STRING_REF Token,
                   const CHAR16* Text) {
  const UINTN TextLength = UcsLength(Text);
  const UINTN Characters = kEqualsPrefixLength + TextLength + 1;
  if (Characters > kEqualsTextLimit) return;
  CHAR16 Out[kEqualsTextLimit];
  UcsCopy(Out, kEqualsPrefix);
  UcsCopy(Out + kEqualsPrefixLength, Text);
  WriteTokenText(Hii, HiiHandle, Token, Out);
}

CHAR16* AsciiToUcs(const CHAR8* Source, CHAR16* Target) { return AsciiToUcsN(Source, kAsciiToUcsLimit, Target); }

CHAR16* AsciiToUcsN(const CHAR8* Source, UINTN Count, CHAR16* Target) {
  if (Count > kAsciiToUcsLimit) Count = kAsciiToUcsLimit;
  UINTN i = 0;
  // The UINT8 step keeps byte 0xE9 at 0x00E9, where a signed CHAR8 would extend to 0xFFE9.
  for (; i < Count && Source[i] != '\0'; ++i) Target[i] = CHAR16(UINT8(Source[i]));
  Target[i] = 0;
  return Target;
}
