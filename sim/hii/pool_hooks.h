// How the simulated HII database and firmware volume reach the boot's pool:
// whatever they hand to the driver for it to free (language texts, default
// images, section data) is allocated here, so that the driver's FreePool
// releases it.
#pragma once

#include <cstddef>
#include <functional>

#include "services/efi_tables.h"

namespace sim {

class Pool;

// What PoolHooks::readable answers for memory it knows nothing about.
inline constexpr size_t kUnknownExtent = static_cast<size_t>(-1);

struct PoolHooks {
  // Boot-services data; null on failure.
  std::function<void*(size_t size)> allocate;
  std::function<void(void* buffer)> free;
  // Optional: the number of bytes that may be read from `p` up to the end
  // of the allocation holding it, or kUnknownExtent. When set, the database
  // refuses packs and update data that would run past their allocation
  // instead of trusting their length fields.
  std::function<size_t(const void* p)> readable;

  // Allocation through the boot's AllocatePool (EfiBootServicesData) and
  // FreePool. The table is read at every call, not at construction.
  static PoolHooks FromBootServices(EFI_BOOT_SERVICES* boot_services);
  // Allocation straight from a boot's Pool object. `readable` knows the
  // blocks by their start: a pointer to the start of an outstanding block
  // may be read to its end; any other pointer is kUnknownExtent.
  static PoolHooks FromPool(Pool& pool);
  // Host malloc and free, for tests that run without a boot.
  static PoolHooks Malloc();

  void* Allocate(size_t size) const { return allocate ? allocate(size) : nullptr; }
  void Free(void* buffer) const {
    if (free && buffer) free(buffer);
  }
  size_t Readable(const void* p) const { return readable ? readable(p) : kUnknownExtent; }
};

}  // namespace sim
