// The main loop of the second format engine and its output.
#include "format/print_ucs.h"

namespace {

constexpr CHAR16 kNullString[] = u"<null string>";

// The output: BufferSize / 2 places, the last one kept for the terminator.
// The output alone decides when writing stops.
class PrintOutput {
 public:
  PrintOutput(CHAR16* Buffer, UINTN BufferSize)
      : Buffer(Buffer), Size(BufferSize), Last(BufferSize / 2 - 1) {}

  bool Full() const { return Index >= Last; }
  UINTN Room() const { return Last - Index; }  // characters before the terminator's place

  // Writes Character unless the output is full.
  bool Put(CHAR16 Character) {
    if (Full()) return false;
    Buffer[Index++] = Character;
    return true;
  }

  // A field formatted straight into the output: it gets the bytes left and
  // reports back how many characters it wrote.
  CHAR16* Here() const { return Buffer + Index; }
  UINTN BytesLeft() const { return Size - 2 * Index; }
  VOID Advance(UINTN Count) { Index = Count < Room() ? Index + Count : Last; }

  UINTN Finish() {
    Buffer[Index] = 0;
    return Index + 1;
  }

 private:
  CHAR16* const Buffer;
  const UINTN Size;
  const UINTN Last;
  UINTN Index = 0;
};

// UCS-2 text, or 8-bit text with each byte widened, then blanks up to
// Width (the text is left-justified).
template <class C>
VOID PutText(PrintOutput& Out, const C* Text, UINTN Width) {
  if (Text == nullptr) {
    PutText(Out, kNullString, Width);
    return;
  }
  UINTN Written = 0;
  for (; *Text != 0 && Out.Put(static_cast<CHAR16>(*Text)); ++Text) ++Written;
  for (; Written < Width && Out.Put(u' '); ++Written) {
  }
}

VOID PutNumber(PrintOutput& Out, CHAR16 Conversion, UINT64 Slot, UINT32 Flags, UINTN Width) {
  const UINT64 Value = (Flags & PrintFlag::Long) != 0 ? Slot : static_cast<UINT32>(Slot);
  CHAR16 Digits[kPrintNumberBufferSize];
  if (Conversion == 'd') {
    (void)DecimalToUcs(Digits, static_cast<INT64>(Value), Flags, Width);
  } else if (Conversion == 'X') {
    (void)HexToUcs(Digits, Value, Flags | PrintFlag::ZeroFill, 16);
  } else {
    (void)HexToUcs(Digits, Value, Flags, Width);
  }
  for (const CHAR16* D = Digits; *D != 0 && Out.Put(*D); ++D) {
  }
}

// Writes one directive whose conversion character is C; false ends the
// output (a format that ends in a lone "%").
bool Convert(PrintOutput& Out, CHAR16 C, UINT32 Flags, UINTN Width, PrintArguments& Arguments) {
  if (C == 0) return false;
  if (!PrintTakesArgument(C)) {
    (void)Out.Put(C);  // "%%" and any unknown conversion: the character itself
    return true;
  }
  const UINT64 Slot = Arguments.Next();
  const VOID* Pointer = reinterpret_cast<const VOID*>(static_cast<UINTN>(Slot));
  switch (C) {
    case 's':
    case 'S': PutText(Out, static_cast<const CHAR16*>(Pointer), Width); break;
    case 'a': PutText(Out, static_cast<const UINT8*>(Pointer), Width); break;
    case 'c': (void)Out.Put(static_cast<CHAR16>(Slot)); break;
    case 'g':
      if (Pointer != nullptr)
        Out.Advance(PrintGuid(static_cast<const EFI_GUID*>(Pointer), Out.Here(), Out.BytesLeft()));
      break;
    case 't':
      // A null time is written as nothing, like a null GUID.
      if (Pointer != nullptr)
        Out.Advance(PrintTime(static_cast<const EFI_TIME*>(Pointer), Out.Here(), Out.BytesLeft()));
      break;
    case 'r': Out.Advance(PrintStatus(Slot, Out.Here(), Out.BytesLeft())); break;
    default: PutNumber(Out, C, Slot, Flags, Width); break;
  }
  return true;
}

}  // namespace

UINTN PrintUcsCore(CHAR16* Buffer, UINTN BufferSize, const CHAR16* Format, va_list Args) {
  if (Buffer == nullptr || BufferSize < 2) return 0;
  PrintOutput Out(Buffer, BufferSize);
  PrintArguments Arguments;
  va_copy(Arguments.List, Args);

  for (const CHAR16* F = Format; F != nullptr && *F != 0 && !Out.Full(); ++F) {
    if (*F == '%') {
      UINT32 Flags = 0;
      UINTN Width = 0;
      F = PrintReadFlags(F, &Flags, &Width, &Arguments);
      if (!Convert(Out, *F, Flags, Width, Arguments)) break;
    } else if (*F == '\n' && Out.Room() >= 2) {
      (void)Out.Put(u'\r');
      (void)Out.Put(u'\n');
    } else {
      (void)Out.Put(*F);
    }
  }

  va_end(Arguments.List);
  return Out.Finish();
}

UINTN PrintUcs(CHAR16* Buffer, UINTN BufferSize, const CHAR16* Format, ...) {
  va_list Args;
  va_start(Args, Format);
  const UINTN Count = PrintUcsCore(Buffer, BufferSize, Format, Args);
  va_end(Args);
  return Count;
}
