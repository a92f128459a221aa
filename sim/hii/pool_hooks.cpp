/*
 * Fills in the PoolHooks callbacks for three sources of memory. The callbacks keep a pointer or
 * reference to the boot services table or Pool, so that object must outlive the hooks and their
 * copies; callbacks left unset fall back to the defaults in PoolHooks.
 */
#include "sim/hii/pool_hooks.h"

#include <cstdlib>

#include <string>  // before sim/pool.h, which uses std::string

#include "sim/pool.h"

namespace sim {

PoolHooks PoolHooks::FromBootServices(EFI_BOOT_SERVICES* bs) {
  PoolHooks hooks;
  hooks.allocate = [bs](size_t size) -> void* {
    VOID* p = nullptr;
    // A null table or entry makes allocation fail, and the matching free does nothing.
    if (!bs || !bs->AllocatePool) return nullptr;
    if (IsError(bs->AllocatePool(EfiBootServicesData, size, &p))) return nullptr;
    return p;
  };
  hooks.free = [bs](void* p) {
    if (bs && bs->FreePool) (void)bs->FreePool(p);  // a bad pointer is the pool's to report
  };
  return hooks;
}

PoolHooks PoolHooks::FromPool(Pool& pool) {
  PoolHooks hooks;
  hooks.allocate = [&pool](size_t size) -> void* {
    VOID* p = nullptr;
    if (IsError(pool.Allocate(EfiBootServicesData, size, &p))) return nullptr;
    return p;
  };
  hooks.free = [&pool](void* p) { (void)pool.Free(p); };  // the pool aborts on a bad pointer
  hooks.readable = [&pool](const void* p) -> size_t {
    return pool.IsOutstanding(p) ? pool.BlockSize(p) : kUnknownExtent;
  };
  hooks.store_allocate = [&pool](size_t size) { return pool.AllocateFirmware(size); };
  hooks.store_free = [&pool](void* p) { pool.FreeFirmware(p); };
  return hooks;
}

PoolHooks PoolHooks::Malloc() {
  PoolHooks hooks;
  // malloc(0) may return null, which callers would take for a failure, so one byte is asked for
  // instead.
  hooks.allocate = [](size_t size) -> void* { return std::malloc(size ? size : 1); };
  hooks.free = [](void* p) { std::free(p); };
  return hooks;
}

}  // namespace sim
