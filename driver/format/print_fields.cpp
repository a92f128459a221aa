// The "g", "t" and "r" fields of the second format engine. Each builds its
// text and writes it the way PrintUcs writes a result into BytesLeft bytes:
// at most BytesLeft / 2 - 1 characters and a terminator (nothing below 2
// bytes); the count returned leaves out the terminator.
#include "format/digits.h"
#include "format/scalar_loop.h"
#include "format/print_status_words.h"
#include "format/print_ucs.h"

namespace {

UINTN PutField(CHAR16* Destination, UINTN BytesLeft, const CHAR16* Text, UINTN Length) {
  if (BytesLeft < 2) return 0;
  const UINTN Room = BytesLeft / 2 - 1;
  const UINTN Count = Length < Room ? Length : Room;
  FORMAT_SCALAR_LOOP
  for (UINTN i = 0; i < Count; ++i) Destination[i] = Text[i];
  Destination[Count] = 0;
  return Count;
}

// Fields are read byte by byte: the records may lie at any alignment.
UINT64 Little16(const UINT8* B) { return UINT64(B[0]) | UINT64(B[1]) << 8; }

// EFI_TIME: Year (UINT16) at 0, Month at 2, Day at 3, Hour at 4, Minute at 5.
constexpr UINTN kTimeYear = 0;
constexpr UINTN kTimeMonth = 2;
constexpr UINTN kTimeDay = 3;
constexpr UINTN kTimeHour = 4;
constexpr UINTN kTimeMinute = 5;

}  // namespace

UINTN PrintGuid(const EFI_GUID* Guid, CHAR16* Destination, UINTN BytesLeft) {
  CHAR8 Digits[kGuidTextLength];
  GuidText(Guid, Digits, kUpperHex);
  CHAR16 Text[kGuidTextLength];
  FORMAT_SCALAR_LOOP
  for (UINTN i = 0; i < kGuidTextLength; ++i) Text[i] = static_cast<UINT8>(Digits[i]);
  return PutField(Destination, BytesLeft, Text, kGuidTextLength);
}

// "%02d/%02d/%04d  %02d:%02d": month, day, year, hour, minute, each a
// decimal with "0" fill that keeps the low digits of its width.
UINTN PrintTime(const EFI_TIME* Time, CHAR16* Destination, UINTN BytesLeft) {
  struct Part {
    UINTN Offset;
    UINTN Width;
    const CHAR16* After;
  };
  constexpr Part kParts[] = {{kTimeMonth, 2, u"/"}, {kTimeDay, 2, u"/"}, {kTimeYear, 4, u"  "},
                             {kTimeHour, 2, u":"}, {kTimeMinute, 2, u""}};
  const UINT8* B = reinterpret_cast<const UINT8*>(Time);
  CHAR16 Text[kPrintNumberBufferSize * 2];
  UINTN Length = 0;
  FORMAT_SCALAR_LOOP
  for (const Part& P : kParts) {
    const UINT64 Value = P.Offset == kTimeYear ? Little16(B + P.Offset) : B[P.Offset];
    Length += DecimalToUcs(Text + Length, static_cast<INT64>(Value), PrintFlag::ZeroFill, P.Width);
    FORMAT_SCALAR_LOOP
    for (const CHAR16* A = P.After; *A != 0; ++A) Text[Length++] = *A;
  }
  return PutField(Destination, BytesLeft, Text, Length);
}

// The status word, or "%X" of the status (its low 32 bits in sixteen digits).
UINTN PrintStatus(EFI_STATUS Status, CHAR16* Destination, UINTN BytesLeft) {
  CHAR16 Text[kPrintNumberBufferSize];
  UINTN Length = 0;
  if (const CHAR8* Word = StatusWord(Status); Word != nullptr) {
    FORMAT_SCALAR_LOOP
    while (Word[Length] != 0) {
      Text[Length] = static_cast<UINT8>(Word[Length]);
      ++Length;
    }
  } else {
    Length = HexToUcs(Text, static_cast<UINT32>(Status), PrintFlag::ZeroFill, 16);
  }
  return PutField(Destination, BytesLeft, Text, Length);
}
