#include "format/field_text.h"

#include "format/scalar_loop.h"
#include "format/status_names.h"
#include "format/value_text.h"

VOID GuidFieldText(const VOID* Guid, BOOLEAN Upper, CHAR8* Out) {
  GuidText(Guid, Out, Upper ? kUpperHex : kLowerHex);
}

const CHAR8* StatusFieldText(UINT64 Status, CHAR8* Buffer) {
  UINT64 FallbackValue = 0;
  if (const CHAR8* Name = StatusName(Status, &FallbackValue); Name != nullptr) return Name;

  // "%s(%08x)": the label, then the low 32 bits in eight digits.
  CHAR8* Out = Buffer;
  FORMAT_SCALAR_LOOP
  for (const CHAR8* Label = StatusNameTable.Fallback; *Label != 0; ++Label) *Out++ = *Label;
  *Out++ = '(';
  CHAR8* const DigitsEnd = Out + 8;
  FORMAT_SCALAR_LOOP
  for (CHAR8* Start = HexDigits(static_cast<UINT32>(FallbackValue), DigitsEnd, kLowerHex); Out < Start;)
    *Out++ = '0';
  Out = DigitsEnd;
  *Out++ = ')';
  *Out = 0;
  return Buffer;
}

// The fill precedes the whole text, minus sign included: "%04d" of -42 is "0-42".
ConvertedText ConvertDirective(const Directive& D, UINT64 Slot, CHAR8 (&Buffer)[kConvertedTextSize]) {
  switch (D.Kind) {
    case Conversion::Guid:
    case Conversion::GuidUpper:
      GuidFieldText(reinterpret_cast<const VOID*>(static_cast<UINTN>(Slot)),
                    D.Kind == Conversion::GuidUpper ? kTrue : kFalse, Buffer);
      return {Buffer, kGuidTextLength, 0};
    case Conversion::Status: {
      const CHAR8* Text = StatusFieldText(Slot, Buffer);
      UINTN Length = 0;
      while (Text[Length] != 0) ++Length;
      return {Text, Length, 0};
    }
    default: break;
  }
  CHAR8* const End = Buffer + kConvertedTextSize;
  const CHAR8* Text =
      D.Kind == Conversion::Decimal
          ? ValueDigits(D.Long ? static_cast<INT64>(Slot) : static_cast<INT32>(Slot), 10, D.Long,
                        kLowerHex, End)
          : ValueDigits(static_cast<INT64>(D.Long ? Slot : static_cast<UINT32>(Slot)), 16, D.Long,
                        D.Kind == Conversion::HexUpper ? kUpperHex : kLowerHex, End);
  const UINTN Length = static_cast<UINTN>(End - Text);
  return {Text, Length, Length < D.Width ? D.Width - Length : 0};
}
