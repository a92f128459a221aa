// What the QEMU machine's memory map says about its memory: how much RAM it
// was given (-m), as the memory-information block's module sizes and as the
// data hub's memory-array record.
//
// The RAM is every page the map describes as system memory, whatever holds
// it now: loader, boot-services and runtime code and data, conventional,
// unusable, ACPI reclaim and ACPI NVS memory. Reserved ranges, memory-mapped
// I/O and firmware code are not RAM. The sum misses what the map leaves
// out (the legacy video hole below 1 MiB, ranges the firmware keeps for
// itself), so it is rounded up to whole 64 MiB, the unit of the block's
// module sizes: a machine started with -m 512 has 512 MiB.
//
// QEMU describes its memory as modules of at most 16 GiB (its SMBIOS
// tables name one "DIMM" per 16 GiB), so the modules are filled in that
// order: channel 0's first module, channel 1's first, channel 0's second,
// channel 1's second, each up to 16 GiB, the last taking what is left, up
// to the most a module size can say once doubled into 32 MiB units.
#pragma once

#include "services/efi_tables.h"
#include "services/memory_info.h"

namespace qemu_platform {

inline constexpr UINT64 kModuleUnit = 64ull << 20;    // bytes per unit of a module size
inline constexpr UINT64 kModuleMost = 16ull << 30;    // bytes QEMU puts in one module
inline constexpr UINT16 kModuleMostUnits = 0x7FFF;    // doubled, still 16 bits
// The memory clock is not something QEMU has: a code the driver shows as 0.
inline constexpr UINT8 kClockUnknown = 0xFF;

// The RAM the map describes, rounded up to whole 64 MiB (bytes). Map holds
// Count descriptors, DescriptorSize bytes apart.
UINT64 InstalledMemory(const UINT8* Map, UINTN Count, UINTN DescriptorSize);

// The same of the map GetMemoryMap gives now (a pool block of the driver's
// own holds it while it is read), or 0 when it cannot be read.
UINT64 ReadInstalledMemory(EFI_BOOT_SERVICES* Bs);

// The memory-information block for that much RAM.
MemoryInfoProtocol MemoryInfoFor(UINT64 Installed);

}  // namespace qemu_platform
