/*
 * Maps a status to its name by checking the range before each table index; a status outside the
 * named ranges yields null and a number to print.
 */
#include "format/status_names.h"

const CHAR8* StatusName(UINT64 Status, UINT64* FallbackValue) {
  if (Status == 0) return StatusNameTable.Success;

  if (!IsError(Status)) {
    if (Status <= kWarningNameCount) return StatusNameTable.Warnings[Status];
    *FallbackValue = Status;
    return nullptr;
  }

  const UINT64 Code = Status & ~kEfiErrorBit;
  if (Code <= kUpperRangeBase) {
    if (Code >= 1 && Code <= kErrorNameCount) return StatusNameTable.Errors[Code];
    *FallbackValue = Code;  // also the bare error bit: Status Code(00000000)
    return nullptr;
  }

  // Reduced is at least 1 here, since codes up to the base returned above: 0xC0000002 gives 2,
  // EFI_DBE_BOF.
  const UINT64 Reduced = Code - kUpperRangeBase;
  if (Reduced <= kUpperErrorNameCount) return StatusNameTable.UpperErrors[Reduced];
  *FallbackValue = Reduced;
  return nullptr;
}
