// Processor primitives of the firmware image: the x86-64 instructions
// themselves. The host build has its own versions in cpu_host.cpp.
#include "services/cpu.h"

VOID Cpuid(UINT32 Leaf, UINT32* Eax, UINT32* Ebx, UINT32* Ecx, UINT32* Edx) {
  UINT32 A = Leaf;
  UINT32 B = 0;
  UINT32 C = Ecx != nullptr ? *Ecx : 0;  // the sub-leaf
  UINT32 D = 0;
  __asm__ volatile("cpuid" : "+a"(A), "=b"(B), "+c"(C), "=d"(D));
  if (Eax != nullptr) *Eax = A;
  if (Ebx != nullptr) *Ebx = B;
  if (Ecx != nullptr) *Ecx = C;
  if (Edx != nullptr) *Edx = D;
}

UINT64 ReadMsr(UINT32 Index) {
  UINT32 Low;
  UINT32 High;
  __asm__ volatile("rdmsr" : "=a"(Low), "=d"(High) : "c"(Index));
  return (UINT64(High) << 32) | Low;
}

UINT8 IoRead8(UINT16 Port) {
  UINT8 Value;
  __asm__ volatile("inb %w1, %b0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

VOID IoWrite8(UINT16 Port, UINT8 Value) {
  __asm__ volatile("outb %b0, %w1" : : "a"(Value), "Nd"(Port));
}

// Device registers: one access of exactly the named width, never merged,
// split or cached in a register by the compiler.
UINT8 MmioRead8(UINT64 Address) {
  return *reinterpret_cast<volatile const UINT8*>(static_cast<UINTN>(Address));
}

UINT16 MmioRead16(UINT64 Address) {
  return *reinterpret_cast<volatile const UINT16*>(static_cast<UINTN>(Address));
}

UINT32 MmioRead32(UINT64 Address) {
  return *reinterpret_cast<volatile const UINT32*>(static_cast<UINTN>(Address));
}
