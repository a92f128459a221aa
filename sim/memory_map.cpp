#include "sim/memory_map.h"

#include <cstring>

namespace sim {

MemoryMap::MemoryMap(const Profile::MemoryMap& profile)
    : regions_(profile.regions), descriptor_size_(profile.descriptor_size) {}

EFI_STATUS MemoryMap::Get(UINTN* map_size, EFI_MEMORY_DESCRIPTOR* map, UINTN* map_key,
                          UINTN* descriptor_size, UINT32* descriptor_version) {
  ++calls_;
  if (!map_size) return EFI_INVALID_PARAMETER;
  if (descriptor_size) *descriptor_size = descriptor_size_;
  if (descriptor_version) *descriptor_version = 1;
  const UINTN needed = SizeNeeded();
  if (*map_size < needed) {
    *map_size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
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

}  // namespace sim
