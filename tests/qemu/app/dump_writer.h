// Sectioned little-endian files the real-firmware boot writes to its FAT
// volume (the dump, firmware/shared/boot_dump.h, and the machine probe,
// machine_probe.h): each section a u32 tag, u32 bytes, the bytes. Every
// file is written twice over the same code, first only counting its bytes
// (Out null), then into a block of that size (Room bytes: what would go
// past it is not written, and Overflow says so).
#pragma once

#include "services/efi.h"

struct DumpWriter {
  UINT8* Out;
  UINTN At;
  UINTN Room = ~UINTN(0);
  bool Overflow = false;

  VOID Bytes(const VOID* From, UINTN N) {
    if (Out != nullptr && N != 0) {
      if (N <= Room && At <= Room - N)
        __builtin_memcpy(Out + At, From, N);
      else
        Overflow = true;
    }
    At += N;
  }
  // Puts V at an earlier place (a count known only later).
  VOID Patch32(UINTN Where, UINT32 V) {
    if (Out != nullptr && Where <= Room - 4 && Where + 4 <= At) __builtin_memcpy(Out + Where, &V, 4);
  }
  VOID U16(UINT16 V) { Bytes(&V, 2); }
  VOID U32(UINT32 V) { Bytes(&V, 4); }
  VOID U64(UINT64 V) { Bytes(&V, 8); }
  VOID Section(UINT32 Tag, UINTN Size) {
    U32(Tag);
    U32(UINT32(Size));
  }
  // A section whose size is known only once its body is written: Open
  // writes the header, Close puts the body's size into it.
  UINTN Open(UINT32 Tag) {
    const UINTN HeaderAt = At;
    Section(Tag, 0);
    return HeaderAt;
  }
  VOID Close(UINTN HeaderAt) { Patch32(HeaderAt + 4, UINT32(At - HeaderAt - 8)); }
};
