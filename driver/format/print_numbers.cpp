// Number conversions of the second format engine. Both write their
// characters from the end of a scratch buffer, least significant first, so
// that the text is in order when done: digits (and commas), sign, fill.
#include "format/digits.h"
#include "format/scalar_loop.h"
#include "format/print_ucs.h"

namespace {

// The characters of a conversion, the last one first.
struct Backwards {
  CHAR16 Characters[kPrintNumberBufferSize];
  CHAR16* Start = Characters + kPrintNumberBufferSize;
  UINTN Count() const { return static_cast<UINTN>(Characters + kPrintNumberBufferSize - Start); }
  VOID Add(CHAR16 Character) { *--Start = Character; }
};

UINTN CappedWidth(UINTN Width) { return Width < kPrintWidthCap ? Width : kPrintWidthCap; }

// Adds the fill up to the width (unless NoFill), then writes the text, at
// most Width characters of it (its most significant ones) when Width is
// not 0, and a terminator.
UINTN Finish(Backwards& Text, CHAR16* Destination, UINT32 Flags, UINTN Width) {
  if ((Flags & PrintFlag::NoFill) == 0) {
    const CHAR16 Fill = (Flags & PrintFlag::ZeroFill) != 0 ? u'0' : u' ';
    FORMAT_SCALAR_LOOP
    while (Text.Count() < Width) Text.Add(Fill);
  }
  const UINTN Count = Width != 0 && Text.Count() > Width ? Width : Text.Count();
  FORMAT_SCALAR_LOOP
  for (UINTN i = 0; i < Count; ++i) Destination[i] = Text.Start[i];
  Destination[Count] = 0;
  return Count;
}

}  // namespace

UINTN HexToUcs(CHAR16* Destination, UINT64 Value, UINT32 Flags, UINTN Width) {
  Width = CappedWidth(Width);
  if (Width != 0 && (Flags & (PrintFlag::NoFill | PrintFlag::ZeroFill)) == PrintFlag::ZeroFill) {
    // Filled with "0" to the width: always Width characters, the value's
    // low nibbles, written in order ("%X": 16 of them).
    FORMAT_SCALAR_LOOP
    for (UINTN i = 0; i < Width; ++i) {
      const UINTN Nibble = Width - 1 - i;
      Destination[i] = Nibble < 16 ? static_cast<CHAR16>(kUpperHex[(Value >> (4 * Nibble)) & 0xF]) : u'0';
    }
    Destination[Width] = 0;
    return Width;
  }
  Backwards Text;
  FORMAT_SCALAR_LOOP
  do {
    Text.Add(static_cast<CHAR16>(kUpperHex[Value & 0xF]));
    Value >>= 4;
  } while (Value != 0 && (Width == 0 || Text.Count() < Width));
  return Finish(Text, Destination, Flags, Width);
}

// The minus sign counts as one character of the width and stands between
// the fill and the digits: ("%05d", -42) -> "00-42", ("%1d", -5) -> "-". A
// comma follows every third digit while digits are left: 1234567 ->
// "1,234,567". The digits themselves come from the engines' shared
// DecimalDigits.
UINTN DecimalToUcs(CHAR16* Destination, INT64 Value, UINT32 Flags, UINTN Width) {
  Width = CappedWidth(Width);
  const bool Negative = Value < 0;
  const UINT64 Magnitude = Negative ? 0 - static_cast<UINT64>(Value) : static_cast<UINT64>(Value);
  const UINTN Sign = Negative ? 1 : 0;
  const bool Commas = (Flags & PrintFlag::Comma) != 0;

  CHAR8 Digits[kMaxDigits];
  CHAR8* const End = Digits + kMaxDigits;
  const CHAR8* const First = DecimalDigits(Magnitude, End);

  if (Width == 0) {  // no width: the sign and every digit, a comma before each group of three
    UINTN Count = 0;
    if (Negative) Destination[Count++] = u'-';
    // Digits left before the next comma: the first group holds what is
    // left over from the groups of three.
    UINTN Group = Commas ? static_cast<UINTN>(End - First) % 3 : 0;
    if (Group == 0) Group = Commas ? 3 : kMaxDigits;
    FORMAT_SCALAR_LOOP
    for (const CHAR8* D = First; D != End; ++D) {
      if (Group-- == 0) {
        Destination[Count++] = u',';
        Group = 2;
      }
      Destination[Count++] = static_cast<CHAR16>(*D);
    }
    Destination[Count] = 0;
    return Count;
  }

  // Least significant first, as far as the width lets them.
  Backwards Text;
  UINTN Count = 0;
  for (const CHAR8* D = End; D != First;) {
    Text.Add(static_cast<CHAR16>(*--D));
    ++Count;
    if (D == First || (Width != 0 && Text.Count() + Sign >= Width)) break;
    if (Commas && Count % 3 == 0) {
      Text.Add(u',');
      if (Width != 0 && Text.Count() + Sign >= Width) break;
    }
  }

  if (Negative) Text.Add(u'-');
  return Finish(Text, Destination, Flags, Width);
}
