// GetMemoryMap over the memory regions of the profile.
#pragma once

#include "core/services/efi_tables.h"
#include "sim/profile.h"

namespace sim {

class MemoryMap {
 public:
  explicit MemoryMap(const Profile::MemoryMap& profile);

  // The GetMemoryMap service: with *MapSize below the map's size it stores
  // the size needed and returns BUFFER_TOO_SMALL; DescriptorSize and
  // DescriptorVersion are stored in either case. Descriptors are
  // descriptor_size bytes apart, their tails cleared.
  EFI_STATUS Get(UINTN* map_size, EFI_MEMORY_DESCRIPTOR* map, UINTN* map_key,
                 UINTN* descriptor_size, UINT32* descriptor_version);

  UINTN SizeNeeded() const { return regions_.size() * descriptor_size_; }
  UINTN DescriptorSize() const { return descriptor_size_; }
  UINTN MapKey() const { return map_key_; }
  uint64_t Calls() const { return calls_; }

 private:
  std::vector<MemoryRegion> regions_;
  UINTN descriptor_size_;
  UINTN map_key_ = 0x1000;
  uint64_t calls_ = 0;
};

}  // namespace sim
