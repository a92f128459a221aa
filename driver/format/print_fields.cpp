// The "g", "t" and "r" fields of the second format engine, each formatted
// by the engine itself through PrintUcs.
#include "format/print_status_words.h"
#include "format/print_ucs.h"

namespace {

// PrintUcs counts the terminator; a field's count does not.
UINTN WithoutTerminator(UINTN Count) { return Count == 0 ? 0 : Count - 1; }

// Fields are read byte by byte: the records may lie at any alignment.
UINT64 Little16(const UINT8* B) { return UINT64(B[0]) | UINT64(B[1]) << 8; }
UINT64 Little32(const UINT8* B) { return Little16(B) | Little16(B + 2) << 16; }

// EFI_TIME: Year (UINT16) at 0, Month at 2, Day at 3, Hour at 4, Minute at 5.
constexpr UINTN kTimeYear = 0;
constexpr UINTN kTimeMonth = 2;
constexpr UINTN kTimeDay = 3;
constexpr UINTN kTimeHour = 4;
constexpr UINTN kTimeMinute = 5;

}  // namespace

UINTN PrintGuid(const EFI_GUID* Guid, CHAR16* Destination, UINTN BytesLeft) {
  const UINT8* B = reinterpret_cast<const UINT8*>(Guid);
  return WithoutTerminator(PrintUcs(Destination, BytesLeft,
                                    u"%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                                    Little32(B), Little16(B + 4), Little16(B + 6), UINT64(B[8]),
                                    UINT64(B[9]), UINT64(B[10]), UINT64(B[11]), UINT64(B[12]),
                                    UINT64(B[13]), UINT64(B[14]), UINT64(B[15])));
}

UINTN PrintTime(const EFI_TIME* Time, CHAR16* Destination, UINTN BytesLeft) {
  const UINT8* B = reinterpret_cast<const UINT8*>(Time);
  return WithoutTerminator(PrintUcs(Destination, BytesLeft, u"%02d/%02d/%04d  %02d:%02d",
                                    UINT64(B[kTimeMonth]), UINT64(B[kTimeDay]),
                                    Little16(B + kTimeYear), UINT64(B[kTimeHour]),
                                    UINT64(B[kTimeMinute])));
}

UINTN PrintStatus(EFI_STATUS Status, CHAR16* Destination, UINTN BytesLeft) {
  if (const CHAR8* Word = StatusWord(Status); Word != nullptr)
    return WithoutTerminator(PrintUcs(Destination, BytesLeft, u"%a", Word));
  return WithoutTerminator(PrintUcs(Destination, BytesLeft, u"%X", Status));
}
