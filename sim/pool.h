// Pool memory of one boot: AllocatePool and FreePool with accounting of
// every block. Freeing a pointer twice or a pointer the pool never handed out
// is a hard failure: the pool prints what happened to stderr and aborts, so
// a test asserts it with a death test. Freed blocks stay quarantined (and
// poisoned) for the rest of the boot, so an address is never handed out
// twice and a double free is always recognised as one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "services/efi.h"

namespace sim {

struct PoolStats {
  uint64_t attempts = 0;            // AllocatePool calls, failed ones included
  uint64_t allocations = 0;         // blocks handed out
  uint64_t failed_allocations = 0;  // OUT_OF_RESOURCES, injected or not
  uint64_t frees = 0;
  uint64_t outstanding_blocks = 0;
  uint64_t outstanding_bytes = 0;
  uint64_t peak_bytes = 0;           // highest outstanding_bytes so far
  uint64_t other_pool_types = 0;     // allocations not of EfiBootServicesData
  // The firmware's own memory (AllocateFirmware): counted among the
  // attempts above, apart from everything else.
  uint64_t firmware_attempts = 0;
  uint64_t firmware_failures = 0;
  uint64_t firmware_outstanding = 0;  // blocks
};

struct PoolBlock {
  void* address = nullptr;
  size_t size = 0;
  uint64_t serial = 0;  // 1-based number of the AllocatePool call that made it
  EFI_MEMORY_TYPE type = EfiBootServicesData;
};

class Pool {
 public:
  // Fresh blocks are filled with this byte (firmware pool is not cleared);
  // freed blocks with the poison byte.
  static constexpr uint8_t kFillByte = 0xAF;
  static constexpr uint8_t kPoisonByte = 0xDF;

  Pool();
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // The AllocatePool service. INVALID_PARAMETER for a null Buffer or a pool
  // type that is no memory type; OUT_OF_RESOURCES (with *Buffer null) when
  // the call is one that FailAllocation named.
  EFI_STATUS Allocate(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer);
  // The FreePool service. INVALID_PARAMETER for null; aborts on a double
  // free, an unknown pointer and a block whose guard bytes were overwritten.
  EFI_STATUS Free(VOID* buffer);

  // Memory the simulated firmware takes for itself (the HII database's own
  // storage). Its attempts are numbered with AllocatePool's, so that
  // FailAllocation and FailAllocationsFrom reach it, and a named attempt
  // returns null; otherwise the blocks stay out of the driver's accounting
  // (allocations, outstanding blocks and bytes, the peak): host memory,
  // which the sanitizers watch, released with FreeFirmware.
  void* AllocateFirmware(size_t size);
  void FreeFirmware(void* block);

  // Makes the nth allocation attempt of this pool (1-based, counted from
  // the pool's creation, failed calls included; AllocatePool calls and the
  // firmware's own) fail: AllocatePool with OUT_OF_RESOURCES,
  // AllocateFirmware with null. May be called for several n.
  void FailAllocation(uint64_t nth);
  // Makes every call from the nth on fail.
  void FailAllocationsFrom(uint64_t nth);
  void ClearFaults();

  const PoolStats& Stats() const { return stats_; }
  std::vector<PoolBlock> OutstandingBlocks() const;  // in allocation order
  bool IsOutstanding(const void* address) const;
  // Size of the outstanding block at address, or 0.
  size_t BlockSize(const void* address) const;

 private:
  struct Block {
    PoolBlock info;
    uint8_t* base = nullptr;  // the host allocation (guards included)
  };
  [[noreturn]] void Die(const std::string& what) const;
  void CheckGuards(const Block& b) const;
  const Block* Containing(uintptr_t address, const std::map<uintptr_t, Block>& blocks) const;

  PoolStats stats_;
  std::map<uintptr_t, Block> live_;
  std::map<uintptr_t, Block> freed_;  // quarantine
  std::deque<uintptr_t> freed_order_;
  uint64_t quarantined_bytes_ = 0;
  std::set<uint64_t> fail_at_;
  uint64_t fail_from_ = 0;
};

}  // namespace sim
