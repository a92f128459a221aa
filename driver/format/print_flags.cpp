// The directive reader of the second format engine.
#include "format/print_ucs.h"

namespace {

// The flag a character sets, or 0 when it is no flag. "0" is a flag only
// where a width does not continue: "%08x" is ZeroFill and width 8.
constexpr UINT32 FlagOf(CHAR16 Character) {
  switch (Character) {
    case '-': return PrintFlag::NoFill;
    case '+': return PrintFlag::Plus;
    case ' ': return PrintFlag::Blank;
    case ',': return PrintFlag::Comma;
    case 'l':
    case 'L': return PrintFlag::Long;
    case '0': return PrintFlag::ZeroFill;
    default: return 0;
  }
}

constexpr bool IsDigit(CHAR16 Character) { return Character >= '0' && Character <= '9'; }

// A decimal width; saturates instead of wrapping on absurd digit strings.
constexpr UINTN kWidthLimit = ~UINTN(0) / 10 - 10;

}  // namespace

BOOLEAN PrintTakesArgument(CHAR16 Conversion) {
  switch (Conversion) {
    case 's':
    case 'S':
    case 'a':
    case 'c':
    case 'd':
    case 'x':
    case 'X':
    case 'g':
    case 't':
    case 'r': return kTrue;
    default: return kFalse;
  }
}

const CHAR16* PrintReadFlags(const CHAR16* Format, UINT32* Flags, UINTN* Width,
                             PrintArguments* Arguments) {
  UINT32 F = 0;
  UINTN W = 0;
  bool WidthSlot = false;
  const CHAR16* P = Format + 1;
  for (;; ++P) {
    if (*P == '*') {
      WidthSlot = true;
    } else if (IsDigit(*P) && *P != '0') {
      W = 0;
      for (; IsDigit(*P); ++P) W = W < kWidthLimit ? W * 10 + UINTN(*P - '0') : W;
      WidthSlot = false;
      --P;
    } else if (const UINT32 Flag = FlagOf(*P); Flag != 0) {
      F |= Flag;
    } else {
      break;
    }
  }
  if (WidthSlot) W = PrintTakesArgument(*P) ? UINTN(Arguments->Next()) : 0;
  *Flags = F;
  *Width = W;
  return P;
}
