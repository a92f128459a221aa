#include "format/debug_record.h"

#include "services/guids.h"
#include "format/format.h"
#include "format/memory_helpers.h"

namespace {

constexpr UINT16 kHeaderSize = 20;
constexpr UINT16 kDataSize = 12;
constexpr UINT32 kAsciiStringType = 0;
// In a smaller buffer the marker would start inside the head: with 61 bytes, at offset 31, the
// pointer's last byte.
constexpr UINTN kMinimumMarkedSize = kDebugRecordHeadSize + kDebugOverflowMarkerSize;  // 62

// Little-endian stores; the record may lie at any alignment.
void Store(UINT8* At, UINT64 Value, UINTN Width) {
  for (UINTN I = 0; I < Width; ++I) At[I] = static_cast<UINT8>(Value >> (8 * I));
}

}  // namespace

VOID DebugFormat(VOID* Record, UINTN BufferSize, const CHAR8* Format, va_list Args) {
  if (Record == nullptr || BufferSize <= kDebugRecordHeadSize) return;

  UINT8* Bytes = static_cast<UINT8*>(Record);
  CHAR8* Text = reinterpret_cast<CHAR8*>(Bytes + kDebugRecordHeadSize);
  Store(Bytes + 0, kHeaderSize, 2);
  Store(Bytes + 2, kDataSize, 2);
  MoveBytes(Bytes + 4, &kStatusCodeStringDataGuid, sizeof(EFI_GUID));
  Store(Bytes + 20, kAsciiStringType, 4);
  Store(Bytes + kDebugRecordTextPointerOffset, reinterpret_cast<UINTN>(Text), sizeof(VOID*));

  // The engine writes nothing for a null format; keep the text terminated.
  Text[0] = 0;
  const UINTN Count = FormatAsciiCore(Text, BufferSize - kDebugRecordHeadSize, Format, Args);

  // For 2048 bytes the text area is 2016, so a count of 2015 or more puts the marker at offsets
  // 2018 to 2047. Its own NUL ends the text.
  if (Count >= BufferSize - kDebugRecordHeadSize - 1 && BufferSize >= kMinimumMarkedSize)
    MoveBytes(Bytes + BufferSize - kDebugOverflowMarkerSize, kDebugOverflowMarker,
              kDebugOverflowMarkerSize);
}
