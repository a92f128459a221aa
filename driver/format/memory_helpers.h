// Byte fill, byte move and GUID comparison on caller memory.
#pragma once

#include "services/efi.h"

// TRUE when all 16 bytes are equal. The GUIDs may lie at any alignment.
BOOLEAN GuidEqual(const EFI_GUID* A, const EFI_GUID* B);
inline BOOLEAN GuidEqual(const EFI_GUID& A, const EFI_GUID& B) { return GuidEqual(&A, &B); }

// Sets Count bytes to 0, one byte at a time.
VOID ZeroBytes(VOID* Buffer, UINTN Count);

// Sets Count bytes to 0 in a way the compiler may not drop, also when the
// buffer is never read again: for secrets (typed passwords and their
// copies) that must not outlive their use.
VOID WipeBytes(VOID* Buffer, UINTN Count);

// Copies Count bytes, correctly also when the areas overlap: backwards when
// the destination lies above an overlapping source, forwards otherwise.
VOID MoveBytes(VOID* Destination, const VOID* Source, UINTN Count);
