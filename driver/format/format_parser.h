// Reads one directive of the format engine: "%[0][width|*]conversion".
#pragma once

#include "format/format_writer.h"
#include "format/value_text.h"

enum class Conversion : UINT8 {
  None,       // not a conversion: the character is ordinary text
  Text,       // "s": text of the form's own type
  AsciiText,  // "a": 8-bit text
  OtherText,  // "S": text of the other form's type
  Character,  // "c"
  Guid,       // "g"
  GuidUpper,  // "G"
  Status,     // "r"
  Decimal,    // "d", "i", "ld", "li"
  Hex,        // "x", "lx"
  HexUpper,   // "X", "lX"
};

struct Directive {
  CHAR8 Fill = ' ';
  UINT32 Width = 0;
  BOOLEAN Long = kFalse;
  Conversion Kind = Conversion::None;
};

namespace format_parser_detail {

struct ConversionCharacter {
  CHAR8 Character;
  Conversion Kind;
};

// The conversions by character code, from a list of (character, kind).
struct ConversionTable {
  Conversion Of[128];
  template <UINTN N>
  constexpr explicit ConversionTable(const ConversionCharacter (&Entries)[N]) : Of() {
    for (const ConversionCharacter& E : Entries) Of[static_cast<UINT8>(E.Character)] = E.Kind;
  }
  Conversion Find(UINT32 Character) const { return Character < 128 ? Of[Character] : Conversion::None; }
};

// Matched first; "l" is looked for only when none of these is the character.
inline constexpr ConversionCharacter kPlainConversions[] = {
    {'s', Conversion::Text},      {'a', Conversion::AsciiText}, {'S', Conversion::OtherText},
    {'c', Conversion::Character}, {'g', Conversion::Guid},      {'G', Conversion::GuidUpper},
    {'r', Conversion::Status},
};
// With or without a leading "l".
inline constexpr ConversionCharacter kNumberConversions[] = {
    {'d', Conversion::Decimal}, {'i', Conversion::Decimal}, {'x', Conversion::Hex},
    {'X', Conversion::HexUpper},
};
inline constexpr ConversionTable kPlainTable(kPlainConversions);
inline constexpr ConversionTable kNumberTable(kNumberConversions);

constexpr bool IsDigit(UINT8 Character) { return Character >= '0' && Character <= '9'; }

// A written width, read as TextToInt32 reads it in base 10, looking only at
// each character's low byte. Digits, the case every format of the system
// has, are read right here; blanks or a sign before them are left to
// TextToInt32. No digits: width 0, nothing read.
//   "12d" -> 12   "d" -> 0   " 5d", "-5d" -> TextToInt32
template <class C>
const C* ReadWidth(const C* P, INT32* Width) {
  constexpr UINT64 kMax = 0x7FFFFFFF;  // a longer number saturates here
  const UINT8 First = static_cast<UINT8>(*P);
  if (IsDigit(First)) {
    UINT64 Value = 0;
    for (UINT8 Low = First; IsDigit(Low); Low = static_cast<UINT8>(*++P))
      if (Value <= kMax) Value = Value * 10 + (Low - '0');
    *Width = static_cast<INT32>(Value <= kMax ? Value : kMax);
    return P;
  }
  if (First == ' ' || First == '\t' || First == '-' || First == '+') {
    const VOID* End = P;
    *Width = TextToInt32(P, &End, 10, sizeof(C));
    return static_cast<const C*>(End);
  }
  *Width = 0;
  return P;
}

}  // namespace format_parser_detail

// P points just after the "%". Returns the character after the directive, or,
// when the directive is not recognised, the character that ended it (which,
// with the rest, is then ordinary format text). A "*" width takes its slot
// from Arguments only once the directive is recognised: an unrecognised
// directive neither consumes nor reads an argument, since its caller need
// not have passed one ("%*u" with no argument reads nothing).
//   "04d" -> Fill '0', Width 4, Decimal      "lx" -> Long, Hex
//   ".2d" -> None, returns ".2d"             "lu" -> None, returns "u"
// Inlined into the engine's main loop: a directive is read on every "%".
template <class C>
[[gnu::always_inline]] inline const C* ParseDirective(const C* P, FormatArguments& Arguments, Directive* Out) {
  using namespace format_parser_detail;
  Directive D;
  if (*P == '0') {
    D.Fill = '0';
    ++P;
  }

  INT32 Width = 0;
  const bool WidthSlot = *P == '*';
  if (WidthSlot) {
    ++P;
  } else {
    P = ReadWidth(P, &Width);
  }

  D.Kind = kPlainTable.Find(*P);
  if (D.Kind == Conversion::None && *P == 'l') {
    D.Long = kTrue;
    ++P;
  }
  if (D.Kind == Conversion::None) D.Kind = kNumberTable.Find(*P);

  if (D.Kind != Conversion::None) {
    ++P;
    if (WidthSlot) Width = static_cast<INT32>(static_cast<UINT32>(Arguments.Next()));
  }
  // No left justification: a negative width means no fill.
  D.Width = Width < 0 ? 0 : static_cast<UINT32>(Width);
  *Out = D;
  return P;
}
