// Number conversions of the second format engine. Both produce their
// characters least significant first into a scratch buffer, then write them
// out in reverse: fill, sign, digits.
#include "format/arith64.h"
#include "format/print_ucs.h"

namespace {

constexpr CHAR16 kHexDigits[] = u"0123456789ABCDEF";

// The characters of a conversion, least significant first.
struct Reversed {
  CHAR16 Characters[kPrintNumberBufferSize];
  UINTN Count = 0;
  VOID Add(CHAR16 Character) { Characters[Count++] = Character; }
};

UINTN CappedWidth(UINTN Width) { return Width < kPrintWidthCap ? Width : kPrintWidthCap; }

// Adds the fill up to the width (unless NoFill), then writes the text most
// significant first, at most Width characters of it when Width is not 0,
// and a terminator.
UINTN Finish(Reversed& Text, CHAR16* Destination, UINT32 Flags, UINTN Width) {
  if ((Flags & PrintFlag::NoFill) == 0) {
    const CHAR16 Fill = (Flags & PrintFlag::ZeroFill) != 0 ? u'0' : u' ';
    while (Text.Count < Width) Text.Add(Fill);
  }
  const UINTN Count = Width != 0 && Text.Count > Width ? Width : Text.Count;
  for (UINTN i = 0; i < Count; ++i) Destination[i] = Text.Characters[Text.Count - 1 - i];
  Destination[Count] = 0;
  return Count;
}

}  // namespace

UINTN HexToUcs(CHAR16* Destination, UINT64 Value, UINT32 Flags, UINTN Width) {
  Width = CappedWidth(Width);
  Reversed Text;
  do {
    Text.Add(kHexDigits[Value & 0xF]);
    Value = ShiftRight64(Value, 4);
  } while (Value != 0 && (Width == 0 || Text.Count < Width));
  return Finish(Text, Destination, Flags, Width);
}

// The minus sign counts as one character of the width and stands between
// the fill and the digits: ("%05d", -42) -> "00-42", ("%1d", -5) -> "-". A
// comma follows every third digit while digits are left: 1234567 ->
// "1,234,567".
UINTN DecimalToUcs(CHAR16* Destination, INT64 Value, UINT32 Flags, UINTN Width) {
  Width = CappedWidth(Width);
  const bool Negative = Value < 0;
  UINT64 Magnitude = Negative ? 0 - static_cast<UINT64>(Value) : static_cast<UINT64>(Value);
  const UINTN Sign = Negative ? 1 : 0;

  Reversed Text;
  UINTN Digits = 0;
  for (;;) {
    UINT64 Digit = 0;
    Magnitude = DivRem64(Magnitude, 10, &Digit);
    Text.Add(static_cast<CHAR16>(u'0' + Digit));
    ++Digits;
    if (Magnitude == 0 || (Width != 0 && Text.Count + Sign >= Width)) break;
    if ((Flags & PrintFlag::Comma) != 0 && Digits % 3 == 0) {
      Text.Add(u',');
      if (Width != 0 && Text.Count + Sign >= Width) break;
    }
  }

  if (Negative) Text.Add(u'-');
  return Finish(Text, Destination, Flags, Width);
}
