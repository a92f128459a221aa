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

template <class C>
struct Directive {
  C Fill = ' ';
  UINT32 Width = 0;
  BOOLEAN Long = kFalse;
  Conversion Kind = Conversion::None;
};

namespace format_parser_detail {

inline Conversion PlainConversion(UINT32 Character) {
  switch (Character) {
    case 's': return Conversion::Text;
    case 'a': return Conversion::AsciiText;
    case 'S': return Conversion::OtherText;
    case 'c': return Conversion::Character;
    case 'g': return Conversion::Guid;
    case 'G': return Conversion::GuidUpper;
    case 'r': return Conversion::Status;
    default: return Conversion::None;
  }
}

inline Conversion NumberConversion(UINT32 Character) {
  switch (Character) {
    case 'd':
    case 'i': return Conversion::Decimal;
    case 'x': return Conversion::Hex;
    case 'X': return Conversion::HexUpper;
    default: return Conversion::None;
  }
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
template <class C>
const C* ParseDirective(const C* P, FormatArguments& Arguments, Directive<C>* Out) {
  using namespace format_parser_detail;
  Directive<C> D;
  if (*P == '0') {
    D.Fill = '0';
    ++P;
  }

  INT32 Width = 0;
  const bool WidthSlot = *P == '*';
  if (WidthSlot) {
    ++P;
  } else {
    const VOID* End = P;
    Width = TextToInt32(P, &End, 10, sizeof(C));
    P = static_cast<const C*>(End);
  }

  D.Kind = PlainConversion(*P);
  if (D.Kind == Conversion::None && *P == 'l') {
    D.Long = kTrue;
    ++P;
    D.Kind = NumberConversion(*P);
  } else if (D.Kind == Conversion::None) {
    D.Kind = NumberConversion(*P);
  }

  if (D.Kind != Conversion::None) {
    ++P;
    if (WidthSlot) Width = static_cast<INT32>(static_cast<UINT32>(Arguments.Next()));
  }
  // No left justification: a negative width means no fill.
  D.Width = Width < 0 ? 0 : static_cast<UINT32>(Width);
  *Out = D;
  return P;
}
