// GetMemoryMap over the memory regions of the profile.
#pragma once

#include "services/efi_tables.h"
#include "sim/profile.h"

namespace sim {

class MemoryMap {
 public:
  explicit MemoryMap(const Profile::MemoryMap& profile);

  // The GetMemoryMap service: with *MapSize below the map's size it stores
  // the size needed and returns BUFFER_TOO_SMALL; DescriptorSize and
  // DescriptorVersion are stored in either case. Descriptors are
  // descriptor_size bytes apart, their tails cleared; the descriptor size
  // reported is the profile's reported_descriptor_size when it has one.
  EFI_STATUS Get(UINTN* map_size, EFI_MEMORY_DESCRIPTOR* map, UINTN* map_key,
                 UINTN* descriptor_size, UINT32* descriptor_version);

  UINTN SizeNeeded() const { return regions_.size() * descriptor_size_; }
  UINTN DescriptorSize() const { return descriptor_size_; }
  UINTN MapKey() const { return map_key_; }
  uint64_t Calls() const { return calls_; }
  const std::vector<MemoryRegion>& Regions() const { return regions_; }

  // Called by AllocatePool after every block it hands out. After a size
  // query that was answered BUFFER_TOO_SMALL, the profile's
  // grow_on_allocation descriptors are added (each splits one page off the
  // end of the highest free region as boot-services data), as firmware
  // does when the pool takes fresh pages; the map key changes.
  void NoteAllocation();
  uint64_t Growths() const { return growths_; }

  // Replaces the map, for tests and fuzz targets that describe another one.
  void Replace(std::vector<MemoryRegion> regions, UINTN descriptor_size, UINTN reported_descriptor_size);

 private:
  void Split();

  std::vector<MemoryRegion> regions_;
  UINTN descriptor_size_;
  UINTN reported_descriptor_size_;
  uint32_t grow_on_allocation_;
  uint32_t grow_times_;
  bool armed_ = false;  // the last answer was BUFFER_TOO_SMALL
  uint64_t growths_ = 0;
  UINTN map_key_ = 0x1000;
  uint64_t calls_ = 0;
};

}  // namespace sim
