// How the simulated HII database and firmware volume reach the boot's pool:
// whatever they hand to the driver for it to free (language texts, default
// images, section data) is allocated here, so that the driver's FreePool
// releases it; and the database keeps its own storage here too, apart from
// the driver's blocks.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <functional>

#include "firmware/shared/hii/core_memory.h"
#include "services/efi_tables.h"

namespace sim {

class Pool;

// What PoolHooks::readable answers for memory it knows nothing about.
inline constexpr size_t kUnknownExtent = hii_core::kUnknownExtent;

struct PoolHooks {
  // Boot-services data; null on failure.
  std::function<void*(size_t size)> allocate;
  std::function<void(void* buffer)> free;
  // Optional: the number of bytes that may be read from `p` up to the end
  // of the allocation holding it, or kUnknownExtent. When set, the database
  // refuses packs and update data that would run past their allocation
  // instead of trusting their length fields.
  std::function<size_t(const void* p)> readable;
  // Optional: the database's own storage (host malloc when not set). The
  // boot's pool keeps it out of the driver's blocks but counts its
  // attempts, so that the allocation-failure faults reach it.
  std::function<void*(size_t size)> store_allocate;
  std::function<void(void* block)> store_free;

  // Allocation through the boot's AllocatePool (EfiBootServicesData) and
  // FreePool. The table is read at every call, not at construction.
  static PoolHooks FromBootServices(EFI_BOOT_SERVICES* boot_services);
  // Allocation straight from a boot's Pool object. `readable` knows the
  // blocks by their start: a pointer to the start of an outstanding block
  // may be read to its end; any other pointer is kUnknownExtent. The
  // database's storage is the pool's firmware memory (Pool::AllocateFirmware).
  static PoolHooks FromPool(Pool& pool);
  // Host malloc and free, for tests that run without a boot.
  static PoolHooks Malloc();

  void* Allocate(size_t size) const { return allocate ? allocate(size) : nullptr; }
  void Free(void* buffer) const {
    if (free && buffer) free(buffer);
  }
  size_t Readable(const void* p) const { return readable ? readable(p) : kUnknownExtent; }
  void* StoreAllocate(size_t size) const { return store_allocate ? store_allocate(size) : std::malloc(size ? size : 1); }
  void StoreFree(void* block) const {
    if (!block) return;
    if (store_free) store_free(block);
    else std::free(block);
  }
};

}  // namespace sim
