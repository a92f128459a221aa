/*
 * Works out the RAM size from the memory map and splits it into module sizes. ReadInstalledMemory
 * fetches the map and InstalledMemory sums its RAM pages; MemoryInfoFor then spreads such a total
 * over four modules. A total of 0 means the map gave nothing usable, and leaves every module size
 * 0.
 */
#include "firmware/qemu_platform/memory_layout.h"

namespace qemu_platform {

namespace {

bool IsRam(UINT32 Type) {
  switch (Type) {
    case EfiLoaderCode:
    case EfiLoaderData:
    case EfiBootServicesCode:
    case EfiBootServicesData:
    case EfiRuntimeServicesCode:
    case EfiRuntimeServicesData:
    case EfiConventionalMemory:
    case EfiUnusableMemory:
    case EfiACPIReclaimMemory:
    case EfiACPIMemoryNVS: return true;
    default: return false;
  }
}

}  // namespace

UINT64 InstalledMemory(const UINT8* Map, UINTN Count, UINTN DescriptorSize) {
  if (DescriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR)) return 0;
  UINT64 Pages = 0;
  for (UINTN I = 0; I < Count; ++I) {
    EFI_MEMORY_DESCRIPTOR D;
    __builtin_memcpy(&D, Map + I * DescriptorSize, sizeof D);  // descriptors at any stride
    // Skips a descriptor of 2^40 pages (4 PiB) or more, so one absurd count cannot swamp the
    // total.
    if (IsRam(D.Type) && D.NumberOfPages < (1ull << 40)) Pages += D.NumberOfPages;
  }
  const UINT64 Bytes = Pages * 4096;
  // 510 MiB becomes 8 units, 512 MiB; an exact multiple, 0 included, stays as it is.
  return (Bytes + kModuleUnit - 1) / kModuleUnit * kModuleUnit;
}

UINT64 ReadInstalledMemory(EFI_BOOT_SERVICES* Bs) {
  UINTN Size = 0, Key = 0, DescriptorSize = 0;
  UINT32 Version = 0;
  // The empty call is meant to fail: BUFFER_TOO_SMALL is the answer that fills in Size and
  // DescriptorSize.
  if (Bs->GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version) != EFI_BUFFER_TOO_SMALL) return 0;
  // Room for the descriptors the allocation itself may add.
  Size += 4 * DescriptorSize;
  VOID* Map = nullptr;
  if (IsError(Bs->AllocatePool(EfiBootServicesData, Size, &Map))) return 0;
  UINT64 Installed = 0;
  // Size now holds the bytes written, not the room allocated, so the division counts real
  // descriptors.
  if (!IsError(Bs->GetMemoryMap(&Size, static_cast<EFI_MEMORY_DESCRIPTOR*>(Map), &Key, &DescriptorSize, &Version)) &&
      DescriptorSize != 0)
    Installed = InstalledMemory(static_cast<const UINT8*>(Map), Size / DescriptorSize, DescriptorSize);
  (void)Bs->FreePool(Map);  // a block of our own
  return Installed;
}

MemoryInfoProtocol MemoryInfoFor(UINT64 Installed) {
  MemoryInfoProtocol Block{};
  Block.ClockCode = kClockUnknown;
  // Channel 0's first module, channel 1's first, channel 0's second,
  // channel 1's second.
  constexpr UINTN kOrder[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  UINT64 Left = Installed / kModuleUnit;
  for (UINTN I = 0; I < 4 && Left != 0; ++I) {
    // 40 GiB is 640 units, filled as 256, 256 and 128. The fourth module has no 16 GiB limit, only
    // the cap below.
    UINT64 Units = I < 3 ? (Left < kModuleMost / kModuleUnit ? Left : kModuleMost / kModuleUnit) : Left;
    if (Units > kModuleMostUnits) Units = kModuleMostUnits;
    Block.ModuleSize[kOrder[I][0]][kOrder[I][1]] = UINT16(Units);
    Left -= Units;
  }
  return Block;
}

}  // namespace qemu_platform
