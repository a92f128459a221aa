#include "format/memory_helpers.h"

// The loops below stay byte loops: the driver is built freestanding, so the
// compiler does not turn them into calls to a C library.

BOOLEAN GuidEqual(const EFI_GUID* A, const EFI_GUID* B) {
  const UINT8* X = reinterpret_cast<const UINT8*>(A);
  const UINT8* Y = reinterpret_cast<const UINT8*>(B);
  for (UINTN I = 0; I < sizeof(EFI_GUID); ++I)
    if (X[I] != Y[I]) return kFalse;
  return kTrue;
}

VOID ZeroBytes(VOID* Buffer, UINTN Count) {
  UINT8* P = static_cast<UINT8*>(Buffer);
  for (UINTN I = 0; I < Count; ++I) P[I] = 0;
}

VOID WipeBytes(VOID* Buffer, UINTN Count) {
  volatile UINT8* P = static_cast<volatile UINT8*>(Buffer);
  for (UINTN I = 0; I < Count; ++I) P[I] = 0;
  // The stores above are volatile; the barrier also keeps them from being
  // moved past a later free or return of the buffer.
  __asm__ __volatile__("" : : "r"(Buffer) : "memory");
}

VOID MoveBytes(VOID* Destination, const VOID* Source, UINTN Count) {
  UINT8* To = static_cast<UINT8*>(Destination);
  const UINT8* From = static_cast<const UINT8*>(Source);
  // Addresses compared as integers: the two areas need not belong to one object.
  const UINTN ToAddress = reinterpret_cast<UINTN>(To);
  const UINTN FromAddress = reinterpret_cast<UINTN>(From);
  const bool DestinationAboveOverlappingSource =
      ToAddress > FromAddress && ToAddress - FromAddress < Count;
  if (DestinationAboveOverlappingSource) {
    for (UINTN I = Count; I > 0; --I) To[I - 1] = From[I - 1];
  } else {
    for (UINTN I = 0; I < Count; ++I) To[I] = From[I];
  }
}
