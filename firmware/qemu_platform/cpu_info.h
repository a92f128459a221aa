// The processor information record of the QEMU machine, from CPUID alone
// (what the machine was given with -cpu): no model-specific register is
// read, so no processor QEMU emulates can fault here.
#pragma once

#include "services/processor_protocols.h"

namespace qemu_platform {

// The speed shown when neither CPUID leaf 0x16 nor the brand string names
// one (MHz).
inline constexpr UINT32 kFallbackSpeedMhz = 1000;
// Brand text room: the 48 bytes of leaves 0x80000002 to 0x80000004 and a
// terminator.
inline constexpr UINTN kBrandRoom = 49;

// Where the answers come from: the processor's CPUID instruction
// (CpuidInstruction), or another source (the simulator's processor model)
// that answers Leaf and SubLeaf into Out (EAX, EBX, ECX, EDX).
struct CpuidSource {
  VOID* Context;
  VOID (*Answer)(VOID* Context, UINT32 Leaf, UINT32 SubLeaf, UINT32 (&Out)[4]);
};
CpuidSource CpuidInstruction();

// Fills Record (and Brand, which Record->BrandText points to):
// - Identifier: leaf 1 EAX (the signature).
// - BrandText: leaves 0x80000002 to 0x80000004 up to the first NUL, as the
//   processor reports it; empty when the processor has no such leaves.
// - CapabilityA: leaf 1 ECX bit 5 (virtual-machine extensions).
// - CoreCount: cores per package, leaf 4 EAX bits 31-26 plus 1 on a
//   processor with leaf 4 that is not AMD's, else leaf 0x80000008 ECX bits
//   7-0 plus 1 where that leaf exists, else 1.
// - Speed: leaf 0x16 EAX (base frequency, MHz) when the processor has leaf
//   0x16 and it is not 0; else the frequency the brand string ends with
//   ("@ 2.40GHz" gives 2400, "1600MHz" 1600); else kFallbackSpeedMhz.
// - BusClock: leaf 0x16 ECX (bus frequency, MHz) where it exists, else 0.
// - SecondIdentifier: 0 (the microcode revision is a register QEMU's
//   processors do not carry).
void ReadCpuInfo(CpuInfoRecord* Record, CHAR8 (&Brand)[kBrandRoom], const CpuidSource& Source = CpuidInstruction());

// The frequency a brand string ends with, in MHz, or 0 when it ends with
// none: a number with "GHz" (decimals past the third dropped) or "MHz",
// blanks after it allowed.
UINT32 BrandSpeedMhz(const CHAR8* Brand);

}  // namespace qemu_platform
