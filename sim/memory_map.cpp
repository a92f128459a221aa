/*
 * Answers memory map queries from a region list that can grow between a size query and the fetch
 * after it. A too-small buffer arms the map; the next NoteAllocation disarms it and may split
 * pages off free memory, so the size just reported can be too small and the caller has to ask
 * again. A large enough buffer or a Replace also disarms it.
 */
#include "sim/memory_map.h"

#include <cstring>

namespace sim {

MemoryMap::MemoryMap(const Profile::MemoryMap& profile)
    : regions_(profile.regions),
      descriptor_size_(profile.descriptor_size),
      reported_descriptor_size_(profile.reported_descriptor_size.value_or(profile.descriptor_size)),
      grow_on_allocation_(profile.grow_on_allocation),
      grow_times_(profile.grow_times) {}

EFI_STATUS MemoryMap::Get(UINTN* map_size, EFI_MEMORY_DESCRIPTOR* map, UINTN* map_key,
                          UINTN* descriptor_size, UINT32* descriptor_version) {
  ++calls_;
  if (!map_size) return EFI_INVALID_PARAMETER;
  if (descriptor_size) *descriptor_size = reported_descriptor_size_;
  if (descriptor_version) *descriptor_version = 1;
  // Uses the real spacing, not the reported descriptor size, which may differ.
  const UINTN needed = SizeNeeded();
  if (*map_size < needed) {
    *map_size = needed;
    armed_ = true;
    return EFI_BUFFER_TOO_SMALL;
  }
  armed_ = false;
  if (!map) return EFI_INVALID_PARAMETER;
  auto* out = reinterpret_cast<uint8_t*>(map);
  for (const auto& r : regions_) {
    EFI_MEMORY_DESCRIPTOR d{};
    d.Type = r.type;
    d.PhysicalStart = r.start;
    d.VirtualStart = 0;
    d.NumberOfPages = r.pages;
    d.Attribute = r.attribute;
    std::memset(out, 0, descriptor_size_);
    std::memcpy(out, &d, sizeof d);
    out += descriptor_size_;
  }
  *map_size = needed;
  if (map_key) *map_key = map_key_;
  return EFI_SUCCESS;
}

void MemoryMap::NoteAllocation() {
  if (!armed_) return;
  armed_ = false;
  // A grow_times_ of 0 sets no limit; with 2, the map stops growing after the second round.
  if (grow_on_allocation_ == 0 || (grow_times_ != 0 && growths_ >= grow_times_)) return;
  for (uint32_t i = 0; i < grow_on_allocation_; ++i) Split();
  ++growths_;
  ++map_key_;
}

void MemoryMap::Split() {
  MemoryRegion* free_region = nullptr;
  for (auto& r : regions_)
    if (r.type == EfiConventionalMemory && r.pages >= 2 && (!free_region || r.start > free_region->start))
      free_region = &r;
  if (!free_region) return;
  free_region->pages -= 1;
  // A region at 0x100000 with 16 pages shrinks to 15, and the taken page starts at 0x100000 + 15 *
  // 4096 = 0x10F000.
  const MemoryRegion taken{EfiBootServicesData, free_region->start + free_region->pages * 4096, 1,
                           free_region->attribute};
  // push_back may reallocate and leave free_region dangling, so `taken` is completed first.
  regions_.push_back(taken);
}

void MemoryMap::Replace(std::vector<MemoryRegion> regions, UINTN descriptor_size,
                        UINTN reported_descriptor_size) {
  regions_ = std::move(regions);
  descriptor_size_ = descriptor_size;
  reported_descriptor_size_ = reported_descriptor_size;
  armed_ = false;
  ++map_key_;
}

}  // namespace sim
