// The grammar shared by both forms of the format engine, and its two cores.
#include "format/field_text.h"
#include "format/format.h"
#include "format/format_form.h"
#include "format/format_parser.h"
#include "format/format_writer.h"

namespace {

template <class C, class S>
bool PutText(FormatWriter<C>& Writer, const S* Text) {
  for (; *Text != 0; ++Text)
    if (!Writer.Put(static_cast<C>(CharacterCode(*Text)))) return false;
  return true;
}

// The fill precedes the whole text, minus sign included: "%04d" of -42 is "0-42".
template <class C>
bool PutNumber(FormatWriter<C>& Writer, const Directive<C>& D, UINT64 Slot) {
  INT64 Value = 0;
  UINTN Base = 16;
  if (D.Kind == Conversion::Decimal) {
    Value = D.Long ? static_cast<INT64>(Slot) : static_cast<INT64>(static_cast<INT32>(Slot));
    Base = 10;
  } else {
    Value = static_cast<INT64>(D.Long ? Slot : static_cast<UINT32>(Slot));
  }

  C Digits[kDigitBufferSize];
  const UINTN Length = FormatForm<C>::ValueToText(Value, Digits, Base, D.Long);
  if (D.Kind == Conversion::HexUpper) FormatForm<C>::ToUpper(Digits);

  for (UINTN Fill = Length; Fill < D.Width; ++Fill)
    if (!Writer.Put(D.Fill)) return false;
  return PutText(Writer, Digits);
}

// Writes one recognised directive; false when the output has reached its limit.
template <class C>
bool Convert(FormatWriter<C>& Writer, const Directive<C>& D, FormatArguments& Arguments) {
  using Other = typename FormatForm<C>::OtherChar;
  const UINT64 Slot = Arguments.Next();
  const VOID* Pointer = reinterpret_cast<const VOID*>(static_cast<UINTN>(Slot));
  UINTN Count = 0;
  switch (D.Kind) {
    case Conversion::Text: return PutText(Writer, static_cast<const C*>(Pointer));
    case Conversion::AsciiText: return PutText(Writer, static_cast<const CHAR8*>(Pointer));
    case Conversion::OtherText: return PutText(Writer, static_cast<const Other*>(Pointer));
    case Conversion::Character: return Writer.Put(static_cast<C>(Slot));
    case Conversion::Guid:
    case Conversion::GuidUpper:
      Count = GuidFieldText(Writer.FieldStart(), Writer.FieldLimit(), Pointer,
                            D.Kind == Conversion::GuidUpper ? kTrue : kFalse);
      Writer.Advance(Count);
      return true;
    case Conversion::Status:
      Count = StatusFieldText(Writer.FieldStart(), Writer.FieldLimit(), Slot);
      Writer.Advance(Count);
      return true;
    case Conversion::Decimal:
    case Conversion::Hex:
    case Conversion::HexUpper: return PutNumber(Writer, D, Slot);
    case Conversion::None: break;
  }
  return true;
}

template <class C>
UINTN RunFormat(C* Buffer, UINTN Limit, const C* Format, va_list Args) {
  if (Buffer == nullptr || Format == nullptr) return kFormatFailed;

  FormatWriter<C> Writer(Buffer, Limit);
  FormatArguments Arguments;
  va_copy(Arguments.List, Args);

  const C* F = Format;
  bool Room = true;
  while (Room && !Writer.Full() && *F != 0) {
    if (*F != '%') {
      Room = Writer.Put(*F++);
    } else if (F[1] == '%') {
      Room = Writer.Put(*F);
      F += 2;
    } else {
      Directive<C> D;
      F = ParseDirective(F + 1, Arguments, &D);
      // An unrecognised directive leaves F on its last character, which is
      // then read as ordinary format text.
      if (D.Kind != Conversion::None) Room = Convert(Writer, D, Arguments);
    }
  }

  va_end(Arguments.List);
  return Writer.Finish();
}

}  // namespace

UINTN FormatUcsCore(CHAR16* Buffer, UINTN Limit, const CHAR16* Format, va_list Args) {
  return RunFormat(Buffer, Limit, Format, Args);
}

UINTN FormatAsciiCore(CHAR8* Buffer, UINTN Limit, const CHAR8* Format, va_list Args) {
  return RunFormat(Buffer, Limit, Format, Args);
}
