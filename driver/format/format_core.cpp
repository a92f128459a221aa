// The grammar shared by both forms of the format engine, and its two cores.
//
// Literal runs and texts are copied in blocks as far as the room allows;
// numbers and fields are converted into 8-bit text by code both forms
// share (ValueDigits, GuidFieldText, StatusFieldText) and written as one
// block after their fill.
#include "format/field_text.h"
#include "format/format.h"
#include "format/format_form.h"
#include "format/format_parser.h"
#include "format/format_writer.h"

namespace {

// A terminated text; false when the output is full. The text is read no
// further than it is copied: a text longer than the room need not be
// terminated within it (its next character is not looked at).
template <class C, class S>
bool PutText(FormatWriter<C>& Writer, const S* Text) {
  (void)Writer.Copy(Text, S(0));  // stops at the terminator or when the room is used up
  return !Writer.Full();
}

// The fill precedes the whole text, minus sign included: "%04d" of -42 is "0-42".
template <class C>
bool PutNumber(FormatWriter<C>& Writer, const Directive& D, UINT64 Slot) {
  CHAR8 Digits[kDigitBufferSize];
  CHAR8* const End = Digits + kDigitBufferSize;
  const CHAR8* Text =
      D.Kind == Conversion::Decimal
          ? ValueDigits(D.Long ? static_cast<INT64>(Slot) : static_cast<INT32>(Slot), 10, D.Long,
                        kLowerHex, End)
          : ValueDigits(static_cast<INT64>(D.Long ? Slot : static_cast<UINT32>(Slot)), 16, D.Long,
                        D.Kind == Conversion::HexUpper ? kUpperHex : kLowerHex, End);
  const UINTN Length = static_cast<UINTN>(End - Text);
  if (Length < D.Width && !Writer.Fill(static_cast<C>(D.Fill), D.Width - Length)) return false;
  return Writer.Write(Text, Length);
}

// Writes one recognised directive; false when the output has reached its limit.
template <class C>
bool Convert(FormatWriter<C>& Writer, const Directive& D, FormatArguments& Arguments) {
  using Other = typename FormatForm<C>::OtherChar;
  const UINT64 Slot = Arguments.Next();
  const VOID* Pointer = reinterpret_cast<const VOID*>(static_cast<UINTN>(Slot));
  switch (D.Kind) {
    case Conversion::Text: return PutText(Writer, static_cast<const C*>(Pointer));
    case Conversion::AsciiText: return PutText(Writer, static_cast<const CHAR8*>(Pointer));
    case Conversion::OtherText: return PutText(Writer, static_cast<const Other*>(Pointer));
    case Conversion::Character: return Writer.Put(static_cast<C>(Slot));
    case Conversion::Decimal:
    case Conversion::Hex:
    case Conversion::HexUpper: return PutNumber(Writer, D, Slot);
    case Conversion::Guid:
    case Conversion::GuidUpper: {
      CHAR8 Text[kGuidTextLength];
      GuidFieldText(Pointer, D.Kind == Conversion::GuidUpper ? kTrue : kFalse, Text);
      return Writer.Write(Text, kGuidTextLength);
    }
    case Conversion::Status: {
      CHAR8 Buffer[kStatusFieldSize];
      return PutText(Writer, StatusFieldText(Slot, Buffer));
    }
    case Conversion::None: break;
  }
  return true;
}

template <class C>
UINTN RunFormat(C* Buffer, UINTN Limit, const C* Format, va_list Args) {
  if (Buffer == nullptr || Format == nullptr) return kFormatFailed;

  FormatWriter<C> Writer(Buffer, Limit);
  FormatArguments Arguments(Args);

  const C* F = Format;
  bool Room = true;
  while (Room && !Writer.Full() && *F != 0) {
    if (*F != '%') {
      F = Writer.Copy(F, C('%'));  // the literal run up to the next directive
    } else if (F[1] == '%') {
      Room = Writer.Put(*F);
      F += 2;
    } else {
      Directive D;
      F = ParseDirective(F + 1, Arguments, &D);
      // An unrecognised directive leaves F on its last character, which is
      // then read as ordinary format text.
      if (D.Kind != Conversion::None) Room = Convert(Writer, D, Arguments);
    }
  }

  return Writer.Finish();
}

}  // namespace

UINTN FormatUcsCore(CHAR16* Buffer, UINTN Limit, const CHAR16* Format, va_list Args) {
  return RunFormat(Buffer, Limit, Format, Args);
}

UINTN FormatAsciiCore(CHAR8* Buffer, UINTN Limit, const CHAR8* Format, va_list Args) {
  return RunFormat(Buffer, Limit, Format, Args);
}
