/*
 * Lays the blocks out in a growable byte vector, addressing them by offset because each resize may
 * move the bytes, then copies them into storage_ and only there fills in the end block's address.
 * That address points into the object's own storage, which is why a HobList cannot be copied.
 * WalkHobs reads such a list back by stepping from length to length.
 */
#include "sim/hob_list.h"

#include <cstring>

namespace sim {

HobList::HobList(const Profile::Hobs& hobs, const Profile::MemoryMap& memory) {
  std::vector<uint8_t> bytes;
  auto append = [&](uint16_t type, const EFI_GUID* guid, const std::vector<uint8_t>& body) {
    const size_t header = guid ? sizeof(EFI_HOB_GUID_TYPE) : sizeof(EFI_HOB_GENERIC_HEADER);
    // Rounds up to a multiple of 8: a 24-byte GUID header with a 5-byte body makes 29, stored as
    // 32. HobLength includes the zeroed padding, so adding it leads straight to the next block.
    const size_t length = (header + body.size() + 7) & ~size_t(7);
    const size_t at = bytes.size();
    bytes.resize(at + length, 0);
    EFI_HOB_GENERIC_HEADER h{type, uint16_t(length), 0};
    std::memcpy(&bytes[at], &h, sizeof h);
    if (guid) std::memcpy(&bytes[at + sizeof h], guid, sizeof *guid);
    if (!body.empty()) std::memcpy(&bytes[at + header], body.data(), body.size());
  };

  // The hand-off block describes the largest conventional region below 4 GiB.
  HobHandoffInfoTable phit{};
  phit.Header = {EFI_HOB_TYPE_HANDOFF, uint16_t(sizeof phit), 0};
  phit.Version = kHobHandoffVersion;
  phit.BootMode = hobs.boot_mode;
  uint64_t best = 0;
  for (const auto& r : memory.regions) {
    if (r.type != EfiConventionalMemory || r.start >= (1ull << 32)) continue;
    // On a tie the earlier region stays. With no matching region both bounds remain 0.
    if (r.pages > best) {
      best = r.pages;
      phit.EfiMemoryBottom = r.start;
      phit.EfiMemoryTop = r.start + r.pages * 4096;
    }
  }
  phit.EfiFreeMemoryBottom = phit.EfiMemoryBottom;
  phit.EfiFreeMemoryTop = phit.EfiMemoryTop;

  // The hand-off block first, unless the profile puts it among the others.
  size_t phit_at = 0;
  // Runs one step past the last block, so that handoff_at equal to the block count puts the
  // hand-off block just before the end block.
  for (size_t i = 0; i <= hobs.blocks.size(); ++i) {
    if (i == hobs.handoff_at) {
      phit_at = bytes.size();
      bytes.resize(phit_at + sizeof phit);
      std::memcpy(&bytes[phit_at], &phit, sizeof phit);
    }
    if (i == hobs.blocks.size()) break;
    const auto& b = hobs.blocks[i];
    append(b.type, b.guid ? &*b.guid : nullptr, b.data);
  }
  const size_t end_at = bytes.size();
  append(EFI_HOB_TYPE_END_OF_HOB_LIST, nullptr, {});

  // Nothing is lost in the division, as each appended block and the 56-byte hand-off block are
  // multiples of 8.
  storage_.resize(bytes.size() / 8);
  std::memcpy(storage_.data(), bytes.data(), bytes.size());
  auto* start = reinterpret_cast<uint8_t*>(storage_.data());
  auto* head = reinterpret_cast<HobHandoffInfoTable*>(start + phit_at);
  head->EfiEndOfHobList = reinterpret_cast<uintptr_t>(start + end_at);
}

std::vector<const EFI_HOB_GENERIC_HEADER*> WalkHobs(const void* list) {
  std::vector<const EFI_HOB_GENERIC_HEADER*> out;
  const auto* p = static_cast<const uint8_t*>(list);
  // A null list gives an empty result. The length test is needed because a block of length 0 would
  // never move p on.
  for (int i = 0; p && i < 100000; ++i) {
    const auto* h = reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(p);
    out.push_back(h);
    if (h->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || h->HobLength == 0) break;
    p += h->HobLength;
  }
  return out;
}

}  // namespace sim
