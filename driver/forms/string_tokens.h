// Writing and copying the string tokens of registered form sets. Every
// write goes to all languages at once (NewString with the language "   ").
// The results of NewString are not examined: a failed write leaves the
// token's old text.
#pragma once

#include "services/hii.h"

// The language name that makes NewString write every language.
inline constexpr CHAR16 kAllLanguages[] = u"   ";

inline constexpr UINTN kPrintBufferSize = 2048;  // bytes, terminator included
inline constexpr UINTN kEqualsTextLimit = 256;   // characters, terminator included
inline constexpr UINTN kAsciiToUcsLimit = 255;   // characters copied at most

// Writes Text into Token of the form set HiiHandle, in every language.
VOID WriteTokenText(EFI_HII_PROTOCOL* Hii, EFI_HII_HANDLE HiiHandle, STRING_REF Token,
                    const CHAR16* Text);

// Formats the arguments (one 64-bit slot each, see format/format.h) into a
// 2048-byte buffer on the stack and writes the text into Token through the
// core's HII pointer (CoreHii). Does nothing while that pointer is not set;
// allocates nothing. A text longer than 1023 characters is cut there (the
// buffer always ends with a terminator).
VOID PrintToToken(EFI_HII_HANDLE HiiHandle, STRING_REF Token, const CHAR16* Format, ...);

// Reads the raw text of SourceToken (size query, then a pool buffer of that
// size) and writes it into TargetToken. Does nothing if the size query
// reports no size or the buffer cannot be allocated.
VOID CopyToken(STRING_REF SourceToken, STRING_REF TargetToken, EFI_HII_HANDLE HiiHandle,
               EFI_HII_PROTOCOL* Hii);

// Writes "= " followed by Text into Token. The combined text, terminator
// included, may hold at most 256 characters (Text at most 253); a longer
// Text leaves the token unchanged. The text is built on the stack; nothing
// is allocated.
VOID SetEqualsText(EFI_HII_HANDLE HiiHandle, EFI_HII_PROTOCOL* Hii, STRING_REF Token,
                   const CHAR16* Text);

// Copies an 8-bit text into Target, each byte zero-extended, then a
// terminator; returns Target. At most 255 characters are copied: a longer
// Source is cut there, so Target never needs more than 256 characters.
CHAR16* AsciiToUcs(const CHAR8* Source, CHAR16* Target);

// The same for a Source of Count bytes that need not hold a terminator: the
// copy stops at the first zero byte or after Count bytes, then a terminator;
// Target holds at least Count + 1 characters. Count is at most 255.
CHAR16* AsciiToUcsN(const CHAR8* Source, UINTN Count, CHAR16* Target);
