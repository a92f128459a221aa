// The main loop of the second format engine and its output.
#include "format/print_ucs.h"
#include "format/scalar_loop.h"

namespace {

constexpr CHAR16 kNullString[] = u"<null string>";

// The output: BufferSize / 2 places, the last one kept for the terminator.
// The output alone decides when writing stops. Runs of characters are
// copied in blocks, their room computed once.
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

  // Copies Text (UCS-2, or 8-bit widened by its byte values) up to its
  // terminator or the first Stop character, as far as the room allows;
  // returns the number of characters copied.
  template <class C>
  UINTN Copy(const C* Text, C StopA = 0, C StopB = 0) {
    const UINTN Count = Room();
    CHAR16* const Out = Here();
    UINTN I = 0;
    FORMAT_SCALAR_LOOP
    for (; I < Count; ++I) {
      const C Character = Text[I];
      if (Character == 0 || Character == StopA || Character == StopB) break;
      Out[I] = static_cast<CHAR16>(Character);
    }
    Index += I;
    return I;
  }

  // Writes Count characters of Text, or Character Count times, as far as
  // the room allows.
  VOID Write(const CHAR16* Text, UINTN Count) {
    const UINTN Taken = Count < Room() ? Count : Room();
    FORMAT_SCALAR_LOOP
    for (UINTN I = 0; I < Taken; ++I) Buffer[Index + I] = Text[I];
    Index += Taken;
  }
  VOID Fill(CHAR16 Character, UINTN Count) {
    const UINTN Taken = Count < Room() ? Count : Room();
    FORMAT_SCALAR_LOOP
    for (UINTN I = 0; I < Taken; ++I) Buffer[Index + I] = Character;
    Index += Taken;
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

// The conversions below are kept out of the main loop (noinline): inlined,
// each would add its copy loops to the loop's code for no gain in speed.

// UCS-2 text, or 8-bit text with each byte widened, then blanks up to
// Width (the text is left-justified).
template <class C>
[[gnu::noinline]] VOID PutText(PrintOutput& Out, const C* Text, UINTN Width) {
  if (Text == nullptr) {
    PutText(Out, kNullString, Width);
    return;
  }
  const UINTN Written = Out.Copy(Text);
  if (Written < Width) Out.Fill(u' ', Width - Written);
}

// A number is converted straight into the output when the output has room
// for the longest conversion, else into a scratch buffer and copied as far
// as the room allows.
[[gnu::noinline]] VOID PutNumber(PrintOutput& Out, CHAR16 Conversion, UINT64 Slot, UINT32 Flags, UINTN Width) {
  const UINT64 Value = (Flags & PrintFlag::Long) != 0 ? Slot : static_cast<UINT32>(Slot);
  CHAR16 Scratch[kPrintNumberBufferSize];
  // A conversion writes at most kPrintNumberBufferSize characters, its
  // terminator included; the output may take Room() + 1 with its own.
  const bool Direct = Out.Room() + 1 >= kPrintNumberBufferSize;
  CHAR16* const Digits = Direct ? Out.Here() : Scratch;
  UINTN Length = 0;
  if (Conversion == 'd') {
    Length = DecimalToUcs(Digits, static_cast<INT64>(Value), Flags, Width);
  } else if (Conversion == 'X') {
    Length = HexToUcs(Digits, Value, Flags | PrintFlag::ZeroFill, 16);
  } else {
    Length = HexToUcs(Digits, Value, Flags, Width);
  }
  if (Direct) {
    Out.Advance(Length);
  } else {
    Out.Write(Digits, Length);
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
  PrintArguments Arguments(Args);

  for (const CHAR16* F = Format; F != nullptr && *F != 0 && !Out.Full();) {
    if (*F == '%') {
      UINT32 Flags = 0;
      UINTN Width = 0;
      F = PrintReadFlags(F, &Flags, &Width, &Arguments);
      if (!Convert(Out, *F, Flags, Width, Arguments)) break;
      ++F;
    } else if (*F == '\n') {
      if (Out.Room() >= 2) (void)Out.Put(u'\r');
      (void)Out.Put(u'\n');
      ++F;
    } else {
      F += Out.Copy(F, u'%', u'\n');  // the ordinary run up to the next directive or line feed
    }
  }

  return Out.Finish();
}

UINTN PrintUcs(CHAR16* Buffer, UINTN BufferSize, const CHAR16* Format, ...) {
  va_list Args;
  va_start(Args, Format);
  const UINTN Count = PrintUcsCore(Buffer, BufferSize, Format, Args);
  va_end(Args);
  return Count;
}
