// The hand-off block list that the pre-boot phase leaves for the driver
// phase, built from the profile: a hand-off information block first (or at
// the place among the blocks the profile gives), the profile's blocks in
// order, then the end-of-list block (type 0xFFFF).
// Every block is padded to a multiple of 8 bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "services/efi_tables.h"
#include "sim/profile.h"

namespace sim {

// The hand-off information block.
struct HobHandoffInfoTable {
  EFI_HOB_GENERIC_HEADER Header;
  UINT32 Version;
  UINT32 BootMode;
  EFI_PHYSICAL_ADDRESS EfiMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiEndOfHobList;  // address of the end block
};
static_assert(sizeof(HobHandoffInfoTable) == 56, "");

constexpr UINT32 kHobHandoffVersion = 9;

class HobList {
 public:
  HobList(const Profile::Hobs& hobs, const Profile::MemoryMap& memory);
  HobList(const HobList&) = delete;
  HobList& operator=(const HobList&) = delete;

  void* Start() { return storage_.data(); }
  size_t Size() const { return storage_.size() * sizeof(uint64_t); }

 private:
  std::vector<uint64_t> storage_;  // 8-byte aligned
};

// The blocks of a list, end block included; stops after 100000 blocks or at
// a block of length 0.
std::vector<const EFI_HOB_GENERIC_HEADER*> WalkHobs(const void* list);

}  // namespace sim
