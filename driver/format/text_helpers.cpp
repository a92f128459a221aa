/*
 * Text primitives for two character widths: the UCS-2 and 8-bit forms of length, copy and append
 * share the Length and Copy templates, and append looks for the end of Destination before copying
 * there.
 */
#include "format/text_helpers.h"

namespace {

template <class C>
UINTN Length(const C* Text) {
  UINTN Count = 0;
  while (Text[Count] != 0) ++Count;
  return Count;
}

template <class C>
C* Copy(C* Destination, const C* Source) {
  UINTN I = 0;
  // The test comes after the store, so the terminator is copied too and an empty Source still
  // writes it.
  do {
    Destination[I] = Source[I];
  } while (Source[I++] != 0);
  return Destination;
}

}  // namespace

UINTN UcsLength(const CHAR16* Text) { return Length(Text); }

UINTN UcsLengthUpTo(const CHAR16* Text, UINTN Limit) {
  UINTN Count = 0;
  while (Count <= Limit && Text[Count] != 0) ++Count;
  return Count;
}

CHAR16* UcsCopy(CHAR16* Destination, const CHAR16* Source) { return Copy(Destination, Source); }

CHAR16* UcsAppend(CHAR16* Destination, const CHAR16* Source) {
  Copy(Destination + Length(Destination), Source);
  return Destination;
}

INTN UcsCompare(const CHAR16* A, const CHAR16* B) {
  // Testing A alone is enough: if B ends first, its 0 differs from A's character and stops the
  // loop.
  while (*A != 0 && *A == *B) {
    ++A;
    ++B;
  }
  return static_cast<INTN>(*A) - static_cast<INTN>(*B);
}

UINTN AsciiLength(const CHAR8* Text) { return Length(Text); }

CHAR8* AsciiCopy(CHAR8* Destination, const CHAR8* Source) { return Copy(Destination, Source); }

CHAR8* AsciiAppend(CHAR8* Destination, const CHAR8* Source) {
  Copy(Destination + Length(Destination), Source);
  return Destination;
}

CHAR8* AsciiCopyN(CHAR8* Destination, const CHAR8* Source, UINTN Count) {
  for (UINTN I = 0; I < Count; ++I) Destination[I] = Source[I];
  Destination[Count] = 0;
  return Destination;
}

CHAR8* NarrowText(CHAR8* Destination, UINT8 Count, const CHAR16* Source) {
  for (UINTN I = 0; I < Count; ++I) Destination[I] = static_cast<CHAR8>(Source[I] & 0xFF);
  Destination[Count] = 0;
  return Destination;
}

const CHAR8* AsciiFind(const CHAR8* Text, const CHAR8* Pattern) {
  for (const CHAR8* Start = Text;; ++Start) {
    UINTN I = 0;
    while (Pattern[I] != 0 && Start[I] == Pattern[I]) ++I;
    // Tested before the end of Text, so a match that ends exactly at the terminator is still
    // found.
    if (Pattern[I] == 0) return Start;
    if (Start[I] == 0) return nullptr;  // the text ended before the pattern did
  }
}
