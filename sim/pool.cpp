/*
 * Hands out host memory with guard bytes on both sides of each pool block and tracks the blocks by
 * address. Free checks the guards, overwrites the contents and moves the block from live_ to
 * freed_; the oldest freed blocks return to the host once their total size exceeds a limit. Misuse
 * found by Free ends the process through Die. Allocate and AllocateFirmware draw their numbers
 * from one attempt counter, and injected failures are matched against it. Under AddressSanitizer,
 * guards and freed blocks must be unpoisoned before code here reads or releases them.
 */
#include "sim/pool.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SIM_POOL_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
// If both tests hold, the macro is defined twice with the same text, which the language allows.
#define SIM_POOL_ASAN 1
#endif
#ifdef SIM_POOL_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace sim {
namespace {

// In an AddressSanitizer build the guard bytes around every block and the
// bytes of freed blocks are poisoned, so a read or write just outside a
// block, or into a freed one, is reported where it happens.
void Poison(const void* p, size_t n) {
#ifdef SIM_POOL_ASAN
  ASAN_POISON_MEMORY_REGION(p, n);
#else
  (void)p, (void)n;
#endif
}
void Unpoison(const void* p, size_t n) {
#ifdef SIM_POOL_ASAN
  ASAN_UNPOISON_MEMORY_REGION(p, n);
#else
  (void)p, (void)n;
#endif
}

constexpr size_t kHeaderSize = 32;  // keeps the caller's pointer 16-byte aligned
constexpr size_t kTrailerSize = 16;
constexpr uint8_t kGuardByte = 0xFD;
// 256 MiB, counted in the bytes callers asked for; guards are left out, so a block of size 0 adds
// nothing.
constexpr uint64_t kQuarantineLimit = 256ull << 20;

std::string Hex(uintptr_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

}  // namespace

Pool::Pool() = default;

// Releases live and quarantined blocks alike. Firmware blocks are not tracked by address, so their
// owner has to return them through FreeFirmware.
Pool::~Pool() {
  for (auto* blocks : {&live_, &freed_})
    for (auto& [addr, b] : *blocks) {
      Unpoison(b.base, kHeaderSize + b.info.size + kTrailerSize);
      std::free(b.base);
    }
}

void Pool::Die(const std::string& what) const {
  std::fprintf(stderr, "sim pool: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

EFI_STATUS Pool::Allocate(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer) {
  // Counted before any check, so a call refused for its arguments uses up a number too.
  ++stats_.attempts;
  const uint64_t serial = stats_.attempts;
  if (!buffer) return EFI_INVALID_PARAMETER;
  // Types from EfiMaxMemoryType up to 0x6FFFFFFF are reserved.
  if (uint32_t(type) >= EfiMaxMemoryType && uint32_t(type) < 0x70000000u)
    return EFI_INVALID_PARAMETER;
  // Serials start at 1, which leaves 0 in fail_from_ free to mean that no such fault is set.
  const bool injected = fail_at_.count(serial) || (fail_from_ && serial >= fail_from_);
  // The size limit also keeps the sum passed to malloc from wrapping round.
  if (injected || size > (UINTN(1) << 32)) {
    ++stats_.failed_allocations;
    *buffer = nullptr;
    return EFI_OUT_OF_RESOURCES;
  }
  auto* base = static_cast<uint8_t*>(std::malloc(kHeaderSize + size + kTrailerSize));
  if (!base) {
    ++stats_.failed_allocations;
    *buffer = nullptr;
    return EFI_OUT_OF_RESOURCES;
  }
  // The three fills have to come before the poisoning, as writing to poisoned bytes would itself
  // be reported.
  std::memset(base, kGuardByte, kHeaderSize);
  std::memset(base + kHeaderSize, kFillByte, size);
  std::memset(base + kHeaderSize + size, kGuardByte, kTrailerSize);
  Poison(base, kHeaderSize);
  Poison(base + kHeaderSize + size, kTrailerSize);
  Block b;
  b.base = base;
  b.info.address = base + kHeaderSize;
  b.info.size = size;
  b.info.serial = serial;
  b.info.type = type;
  const auto key = reinterpret_cast<uintptr_t>(b.info.address);
  // A quarantined block released to the host may have left its address behind.
  freed_.erase(key);
  live_.emplace(key, b);
  ++stats_.allocations;
  ++stats_.outstanding_blocks;
  stats_.outstanding_bytes += size;
  if (stats_.outstanding_bytes > stats_.peak_bytes) stats_.peak_bytes = stats_.outstanding_bytes;
  if (type != EfiBootServicesData) ++stats_.other_pool_types;
  *buffer = b.info.address;
  return EFI_SUCCESS;
}

// Finds the block whose bytes include the address. Only the last block starting at or before it
// can qualify: with blocks at 0x100 (size 0x20) and 0x200, 0x110 steps back from 0x200 to 0x100
// and matches, while 0x120 does not. A block of size 0 counts as one byte, so its own start still
// matches.
const Pool::Block* Pool::Containing(uintptr_t address,
                                    const std::map<uintptr_t, Block>& blocks) const {
  auto it = blocks.upper_bound(address);
  if (it == blocks.begin()) return nullptr;
  --it;
  if (address < it->first + std::max<size_t>(it->second.info.size, 1)) return &it->second;
  return nullptr;
}

// Leaves the guards unpoisoned, so it suits only a block about to be freed, which Free poisons
// again as a whole. An overwrite shows up here only if it changed a guard byte's value.
void Pool::CheckGuards(const Block& b) const {
  Unpoison(b.base, kHeaderSize);
  Unpoison(b.base + kHeaderSize + b.info.size, kTrailerSize);
  for (size_t i = 0; i < kHeaderSize; ++i)
    if (b.base[i] != kGuardByte)
      Die("FreePool(" + Hex(uintptr_t(b.info.address)) + "): the bytes before block #" +
          std::to_string(b.info.serial) + " (" + std::to_string(b.info.size) +
          " bytes) were overwritten");
  const uint8_t* end = b.base + kHeaderSize + b.info.size;
  for (size_t i = 0; i < kTrailerSize; ++i)
    if (end[i] != kGuardByte)
      Die("FreePool(" + Hex(uintptr_t(b.info.address)) + "): write past the end of block #" +
          std::to_string(b.info.serial) + " (" + std::to_string(b.info.size) + " bytes)");
}

EFI_STATUS Pool::Free(VOID* buffer) {
  if (!buffer) return EFI_INVALID_PARAMETER;
  const auto key = reinterpret_cast<uintptr_t>(buffer);
  auto it = live_.find(key);
  if (it == live_.end()) {
    // Looked up before the search for an enclosing block, so that a repeated free is named as one.
    // This map knows only blocks still in quarantine.
    if (auto f = freed_.find(key); f != freed_.end())
      Die("FreePool(" + Hex(key) + "): double free of block #" +
          std::to_string(f->second.info.serial) + " (" + std::to_string(f->second.info.size) +
          " bytes), which was freed before");
    if (const Block* b = Containing(key, live_))
      Die("FreePool(" + Hex(key) + "): pointer into block #" + std::to_string(b->info.serial) +
          " at offset " + std::to_string(key - uintptr_t(b->info.address)) +
          ", not the start of a block");
    Die("FreePool(" + Hex(key) + "): pointer was never handed out by AllocatePool");
  }
  // A copy, because erasing the map entry below would leave a reference dangling.
  Block b = it->second;
  CheckGuards(b);
  live_.erase(it);
  ++stats_.frees;
  --stats_.outstanding_blocks;
  stats_.outstanding_bytes -= b.info.size;
  // Has to precede the poisoning, which covers these bytes as well.
  std::memset(b.info.address, kPoisonByte, b.info.size);
  Poison(b.base, kHeaderSize + b.info.size + kTrailerSize);
  freed_.emplace(key, b);
  freed_order_.push_back(key);
  quarantined_bytes_ += b.info.size;
  // With 200 MiB held, freeing another 100 MiB releases blocks from the oldest on until at most
  // 256 MiB remain. A single block above the limit pushes out all older ones and then goes itself.
  while (quarantined_bytes_ > kQuarantineLimit && !freed_order_.empty()) {
    auto old = freed_.find(freed_order_.front());
    freed_order_.pop_front();
    if (old == freed_.end()) continue;
    quarantined_bytes_ -= old->second.info.size;
    Unpoison(old->second.base, kHeaderSize + old->second.info.size + kTrailerSize);
    std::free(old->second.base);
    freed_.erase(old);
  }
  return EFI_SUCCESS;
}

void* Pool::AllocateFirmware(size_t size) {
  // Numbering is shared with Allocate: in the sequence Allocate, AllocateFirmware, Allocate,
  // FailAllocation(2) hits the firmware's request.
  const uint64_t serial = ++stats_.attempts;
  ++stats_.firmware_attempts;
  if (fail_at_.count(serial) || (fail_from_ && serial >= fail_from_)) {
    ++stats_.firmware_failures;
    return nullptr;
  }
  // malloc(0) may return null, which the caller could not tell from a failure.
  void* p = std::malloc(size ? size : 1);
  if (p) ++stats_.firmware_outstanding;
  return p;
}

// Takes only pointers from AllocateFirmware. A pool block's address lies kHeaderSize bytes inside
// its host allocation and must not reach this free.
void Pool::FreeFirmware(void* block) {
  if (!block) return;
  --stats_.firmware_outstanding;
  std::free(block);
}

void Pool::FailAllocation(uint64_t nth) { fail_at_.insert(nth); }
// Replaces the earlier threshold, whereas FailAllocation adds to a set. A number already passed
// takes effect from the next attempt.
void Pool::FailAllocationsFrom(uint64_t nth) { fail_from_ = nth; }
// The attempt counter runs on, so numbers given later still count from the pool's creation.
void Pool::ClearFaults() {
  fail_at_.clear();
  fail_from_ = 0;
}

std::vector<PoolBlock> Pool::OutstandingBlocks() const {
  std::vector<PoolBlock> out;
  for (const auto& [addr, b] : live_) out.push_back(b.info);
  // The map is ordered by address, so allocation order has to be restored by serial.
  std::sort(out.begin(), out.end(),
            [](const PoolBlock& a, const PoolBlock& b) { return a.serial < b.serial; });
  return out;
}

bool Pool::IsOutstanding(const void* address) const {
  return live_.count(reinterpret_cast<uintptr_t>(address)) != 0;
}

// A live block of size 0 also gives 0; IsOutstanding tells the two cases apart. Both match only
// the exact start of a block.
size_t Pool::BlockSize(const void* address) const {
  auto it = live_.find(reinterpret_cast<uintptr_t>(address));
  return it == live_.end() ? 0 : it->second.info.size;
}

}  // namespace sim
