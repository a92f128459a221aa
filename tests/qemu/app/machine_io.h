// The processor and chipset as the boot test application reads them
// directly: CPUID, model-specific registers, port I/O (the CMOS, PCI
// configuration through ports 0xCF8/0xCFC) and memory-mapped registers.
#pragma once

#include "services/efi.h"

namespace machine_io {

struct Regs {
  UINT32 A, B, C, D;
};

inline Regs Cpuid(UINT32 Leaf, UINT32 SubLeaf = 0) {
  Regs R;
  __asm__ volatile("cpuid" : "=a"(R.A), "=b"(R.B), "=c"(R.C), "=d"(R.D) : "a"(Leaf), "c"(SubLeaf));
  return R;
}

inline UINT64 ReadMsr(UINT32 Index) {
  UINT32 Low, High;
  __asm__ volatile("rdmsr" : "=a"(Low), "=d"(High) : "c"(Index));
  return (UINT64(High) << 32) | Low;
}

inline VOID OutByte(UINT16 Port, UINT8 Value) { __asm__ volatile("outb %b0, %w1" : : "a"(Value), "Nd"(Port)); }
inline UINT8 InByte(UINT16 Port) {
  UINT8 Value;
  __asm__ volatile("inb %w1, %b0" : "=a"(Value) : "Nd"(Port));
  return Value;
}
inline VOID OutDword(UINT16 Port, UINT32 Value) { __asm__ volatile("outl %0, %w1" : : "a"(Value), "Nd"(Port)); }
inline UINT32 InDword(UINT16 Port) {
  UINT32 Value;
  __asm__ volatile("inl %w1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

inline UINT8 CmosRead(UINT8 Register) {
  OutByte(0x70, Register);
  return InByte(0x71);
}
inline VOID CmosWrite(UINT8 Register, UINT8 Value) {
  OutByte(0x70, Register);
  OutByte(0x71, Value);
}

// A register of bus 0's configuration space, through the legacy ports.
inline UINT32 PciRead32(UINT8 Device, UINT8 Function, UINT8 Offset) {
  OutDword(0xCF8, 0x80000000u | (UINT32(Device) << 11) | (UINT32(Function) << 8) | Offset);
  return InDword(0xCFC);
}
inline VOID PciWrite32(UINT8 Device, UINT8 Function, UINT8 Offset, UINT32 Value) {
  OutDword(0xCF8, 0x80000000u | (UINT32(Device) << 11) | (UINT32(Function) << 8) | Offset);
  OutDword(0xCFC, Value);
}

inline UINT16 MmioRead16(UINT64 Address) { return *reinterpret_cast<volatile const UINT16*>(Address); }

}  // namespace machine_io
