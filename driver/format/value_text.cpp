/*
 * Converts numbers to digit text and back, and upper-cases text. Each number writer calls one
 * template that produces the digits backwards and reverses them in place. The reader works on raw
 * bytes with a stride, so a single routine serves both character widths. No state is kept between
 * calls.
 */
#include "format/value_text.h"

#include "format/arith64.h"

namespace {

template <class C>
UINTN ValueToText(INT64 Value, C* Destination, UINTN Base, BOOLEAN Long) {
  UINT64 Magnitude = static_cast<UINT64>(Value);
  bool Minus = false;
  if (Value < 0) {
    if (Base == 10) {
      Minus = true;
      // Unsigned negation is also defined for the most negative value, whose magnitude
      // 9223372036854775808 does not fit INT64.
      Magnitude = 0 - Magnitude;
    } else if (!Long) {
      Magnitude &= 0xFFFFFFFFull;
    }
  }

  // Least significant digit first, then reversed in place.
  UINTN Length = 0;
  // The body runs at least once, so 0 becomes "0" and Length - 1 below cannot wrap.
  do {
    UINT64 Digit = 0;
    Magnitude = DivRem64(Magnitude, Base, &Digit);
    Destination[Length++] = static_cast<C>(Digit < 10 ? '0' + Digit : 'a' + (Digit - 10));
  } while (Magnitude != 0);
  // The sign goes last because the reversal brings it to the front: -42 is built as "24-".
  if (Minus) Destination[Length++] = static_cast<C>('-');

  for (UINTN Low = 0, High = Length - 1; Low < High; ++Low, --High) {
    const C Swap = Destination[Low];
    Destination[Low] = Destination[High];
    Destination[High] = Swap;
  }
  Destination[Length] = 0;
  return Length;
}

template <class C>
C* ToUpper(C* Text) {
  for (C* P = Text; *P != 0; ++P)
    if (*P >= 'a' && *P <= 'z') *P = static_cast<C>(*P - 'a' + 'A');
  return Text;
}

constexpr UINTN kHighestBase = 36;

// 0-9 and A-Z/a-z as 0 to 35; anything else as 36, above every base.
UINT32 DigitValue(UINT8 Character) {
  if (Character >= '0' && Character <= '9') return Character - '0';
  if (Character >= 'A' && Character <= 'Z') return Character - 'A' + 10;
  if (Character >= 'a' && Character <= 'z') return Character - 'a' + 10;
  return 36;
}

}  // namespace

UINTN AsciiValueToText(INT64 Value, CHAR8* Destination, UINTN Base, BOOLEAN Long) {
  return ValueToText(Value, Destination, Base, Long);
}

UINTN UcsValueToText(INT64 Value, CHAR16* Destination, UINTN Base, BOOLEAN Long) {
  return ValueToText(Value, Destination, Base, Long);
}

INT32 TextToInt32(const VOID* Text, const VOID** End, UINTN Base, UINTN Stride) {
  const UINT8* P = static_cast<const UINT8*>(Text);
  // Every character, the terminator included, has a value below 37: a
  // larger base would read past the end of the text.
  if (Base > kHighestBase) {
    if (End != nullptr) *End = P;
    return 0;
  }
  while (*P == ' ' || *P == '\t') P += Stride;

  bool Minus = false;
  if (*P == '-') {
    Minus = true;
    P += Stride;
  }
  if (*P == '+') P += Stride;

  if (Base == 0) {
    // The second character is read only after a '0', so the read goes no further than the
    // terminator.
    if (*P == '0' && (P[Stride] == 'x' || P[Stride] == 'X')) {
      Base = 16;
      P += 2 * Stride;
    } else {
      // The leading 0 stays unread and counts as an octal digit, so "0" alone gives 0 with End
      // after it.
      Base = (*P == '0') ? 8 : 10;
    }
  }

  constexpr UINT64 kMax = 0x7FFFFFFF;
  UINT64 Accumulated = 0;
  bool Overflow = false;
  for (UINT32 Digit = DigitValue(*P); Digit < Base; Digit = DigitValue(*P)) {
    // Accumulation stops at the first overflow, so 64 bits cannot wrap, but the remaining digits
    // are still skipped and End lands after the whole number.
    if (!Overflow) {
      Accumulated = Accumulated * Base + Digit;
      Overflow = Accumulated > kMax;
    }
    P += Stride;
  }
  if (End != nullptr) *End = P;

  // "-2147483648" also comes through here, since its magnitude is one above kMax, and gets its
  // exact value.
  if (Overflow) return Minus ? static_cast<INT32>(0x80000000u) : static_cast<INT32>(kMax);
  const INT32 Result = static_cast<INT32>(Accumulated);
  return Minus ? -Result : Result;
}

CHAR8* AsciiToUpper(CHAR8* Text) { return ToUpper(Text); }

CHAR16* UcsToUpper(CHAR16* Text) { return ToUpper(Text); }
