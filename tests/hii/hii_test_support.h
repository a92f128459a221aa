// Shared pieces of the HII database and firmware-volume tests: a pool that
// counts its blocks and knows their extents, memory that ends at an
// unreadable page, a package-list builder and a small form set.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/guid_text.h"
#include "services/hii.h"
#include "sim/hii/hii_database.h"
#include "sim/hii/pack_builder.h"
#include "sim/hii/pool_hooks.h"

namespace hii_test {

inline constexpr EFI_GUID kFormSetGuid = GuidFromText("EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9");
inline constexpr EFI_GUID kListGuid = GuidFromText("0F0B1735-87A0-4193-B266-538C38AF48CE");

// A pool that records every block, so that tests can tell what is
// outstanding and how far a pointer may be read.
class CountingPool {
 public:
  ~CountingPool() {
    for (auto& [p, size] : live_) std::free(p);
  }
  sim::PoolHooks Hooks(bool with_extents = true) {
    sim::PoolHooks h;
    h.allocate = [this](size_t size) -> void* {
      ++allocations;
      void* p = std::malloc(size ? size : 1);
      live_[p] = size;
      return p;
    };
    h.free = [this](void* p) {
      ++frees;
      ASSERT_EQ(live_.erase(p), 1u) << "free of a pointer the pool did not hand out";
      std::free(p);
    };
    if (with_extents)
      h.readable = [this](const void* p) -> size_t {
        const auto at = reinterpret_cast<uintptr_t>(p);
        for (auto& [base, size] : live_) {
          const auto b = reinterpret_cast<uintptr_t>(base);
          if (at >= b && at < b + size) return b + size - at;
        }
        return sim::kUnknownExtent;
      };
    return h;
  }
  // A pool block holding `bytes`, for data the driver would allocate.
  void* Copy(const std::vector<uint8_t>& bytes) {
    void* p = std::malloc(bytes.size() ? bytes.size() : 1);
    if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
    live_[p] = bytes.size();
    ++allocations;
    return p;
  }
  void Free(void* p) {
    ++frees;
    live_.erase(p);
    std::free(p);
  }
  size_t Outstanding() const { return live_.size(); }

  int allocations = 0;
  int frees = 0;

 private:
  std::map<void*, size_t> live_;
};

// Bytes placed so that they end exactly where an unreadable page begins:
// any read past them faults.
class GuardedBytes {
 public:
  explicit GuardedBytes(const std::vector<uint8_t>& bytes) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    span_ = ((bytes.size() + page - 1) / page) * page;
    if (span_ == 0) span_ = page;
    base_ = static_cast<uint8_t*>(
        mmap(nullptr, span_ + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (base_ == MAP_FAILED) std::abort();
    mprotect(base_ + span_, page, PROT_NONE);
    data_ = base_ + span_ - bytes.size();
    if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
    page_ = page;
  }
  ~GuardedBytes() { munmap(base_, span_ + page_); }
  GuardedBytes(const GuardedBytes&) = delete;
  uint8_t* data() { return data_; }

 private:
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
  size_t span_ = 0, page_ = 0;
};

// An EFI_HII_PACKAGES list {count, GuidId, pointers}.
class PackageList {
 public:
  PackageList(const EFI_GUID* guid, std::vector<const void*> packs) {
    words_.push_back(packs.size());
    words_.push_back(reinterpret_cast<uintptr_t>(guid));
    for (const void* p : packs) words_.push_back(reinterpret_cast<uintptr_t>(p));
  }
  EFI_HII_PACKAGES* get() { return reinterpret_cast<EFI_HII_PACKAGES*>(words_.data()); }

 private:
  std::vector<uintptr_t> words_;
};

// Labels of the test form set.
inline constexpr EFI_FORM_LABEL kLabelA = 0x1000;
inline constexpr EFI_FORM_LABEL kLabelB = 0x2000;

// FORM_SET, FORM 1, SUBTITLE, LABEL A, TEXT, LABEL B, END_FORM, END_FORM_SET.
inline std::vector<uint8_t> SmallFormSetOps(UINT16 form_class = 1, UINT64 callback = 0x55) {
  using sim::MakeOpCode;
  std::vector<uint8_t> ops = sim::MakeFormSetOpCode(kFormSetGuid, form_class, 0, callback, 1, 2, 16);
  sim::Append(ops, MakeOpCode(ifr::FORM, {{"form_id", 1}, {"form_title", 3}}));
  sim::Append(ops, MakeOpCode(ifr::SUBTITLE, {{"sub_title", 4}}));
  sim::Append(ops, MakeOpCode(ifr::LABEL, {{"label_id", kLabelA}}));
  sim::Append(ops, MakeOpCode(ifr::TEXT, {{"help", 5}, {"text", 6}, {"text_two", 7}}));
  sim::Append(ops, MakeOpCode(ifr::LABEL, {{"label_id", kLabelB}}));
  sim::Append(ops, MakeOpCode(ifr::END_FORM));
  sim::Append(ops, MakeOpCode(ifr::END_FORM_SET));
  return ops;
}

inline std::vector<sim::StringPackContents> EngFra() {
  return {{u"eng", u"English", {u"eng", u"Title", u"Help", u"Form", u"Sub", u"TextHelp", u"Text", u"Two"}},
          {u"fra", u"Francais", {u"fra", u"Titre", u"Aide", u"Page", u"Sous", u"Aide2", u"Texte", u"Deux"}}};
}

inline std::vector<uint8_t> TextOp(UINT16 text, UINT16 key = 0) {
  return sim::MakeOpCode(ifr::TEXT, {{"text", text}, {"key", key}});
}

// A 14-byte update header followed by op-codes.
inline std::vector<uint8_t> UpdateBlock(std::vector<std::vector<uint8_t>> ops, UINT8 form_set_update = 0,
                                        UINT64 callback = 0, std::optional<UINT16> data_count = {}) {
  std::vector<uint8_t> block(sizeof(EFI_HII_UPDATE_DATA), 0);
  auto* h = reinterpret_cast<EFI_HII_UPDATE_DATA*>(block.data());
  h->FormSetUpdate = form_set_update;
  h->FormCallbackHandle = callback;
  h->DataCount = data_count ? *data_count : UINT16(ops.size());
  for (auto& op : ops) sim::Append(block, op);
  return block;
}

inline std::u16string Text(const CHAR16* p) { return p ? std::u16string(p) : std::u16string(u"<null>"); }

}  // namespace hii_test
