// Length, copy, append, compare and search on terminated UCS-2 and 8-bit
// texts. Destinations are the caller's buffers, large enough by contract.
#pragma once

#include "services/efi.h"

UINTN UcsLength(const CHAR16* Text);
// The length of Text when it is at most Limit, else Limit + 1; reads at most
// Limit + 1 characters, so a text typed far too long is not walked to its end.
UINTN UcsLengthUpTo(const CHAR16* Text, UINTN Limit);
CHAR16* UcsCopy(CHAR16* Destination, const CHAR16* Source);    // returns Destination
CHAR16* UcsAppend(CHAR16* Destination, const CHAR16* Source);  // returns Destination

// Walks both texts while A's character is not the terminator and equals B's,
// and returns the difference of the two characters where it stopped:
// ("Setup", "Setup") -> 0, ("Set", "Setup") -> -'u'.
INTN UcsCompare(const CHAR16* A, const CHAR16* B);

UINTN AsciiLength(const CHAR8* Text);
CHAR8* AsciiCopy(CHAR8* Destination, const CHAR8* Source);    // returns Destination
CHAR8* AsciiAppend(CHAR8* Destination, const CHAR8* Source);  // returns Destination

// Copies exactly Count bytes (a NUL among them does not stop the copy), then
// writes a NUL at Destination[Count]. Returns Destination.
CHAR8* AsciiCopyN(CHAR8* Destination, const CHAR8* Source, UINTN Count);

// Copies Count characters (0 to 255; the NUL does not stop the copy), keeping
// the low byte of each, then writes a NUL at Destination[Count]. Returns
// Destination.
CHAR8* NarrowText(CHAR8* Destination, UINT8 Count, const CHAR16* Source);

// First occurrence of Pattern in Text; Text itself for an empty pattern;
// null when there is none.
const CHAR8* AsciiFind(const CHAR8* Text, const CHAR8* Pattern);
inline CHAR8* AsciiFind(CHAR8* Text, const CHAR8* Pattern) {
  return const_cast<CHAR8*>(AsciiFind(static_cast<const CHAR8*>(Text), Pattern));
}
