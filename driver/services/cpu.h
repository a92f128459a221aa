// Processor primitives. The firmware image uses the real instructions; the
// host build forwards to the simulated processor (HostCpuAttach).
#pragma once

#include "services/efi.h"
#include "services/platform_constants.h"  // the ports IoRead8 and IoWrite8 are used with

// *Ecx is the sub-leaf on input; all four receive the results.
VOID Cpuid(UINT32 Leaf, UINT32* Eax, UINT32* Ebx, UINT32* Ecx, UINT32* Edx);
UINT64 ReadMsr(UINT32 Index);
UINT8 IoRead8(UINT16 Port);
VOID IoWrite8(UINT16 Port, UINT8 Value);

// Memory-mapped registers at physical addresses (memory controller, PCI
// Express configuration space).
UINT8 MmioRead8(UINT64 Address);
UINT16 MmioRead16(UINT64 Address);
UINT32 MmioRead32(UINT64 Address);
