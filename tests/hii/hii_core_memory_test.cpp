// The database's own storage failing: every member that grows the database
// ends with OUT_OF_RESOURCES and leaves the database as it was (its whole
// image byte for byte the same) at each of its allocations, and succeeds
// once the storage holds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "firmware/shared/hii/db_image.h"
#include "hii_test_support.h"

using namespace hii_test;

namespace {

// Storage that fails its nth allocation from when it is armed.
struct FailingStore {
  uint64_t count = 0;
  uint64_t fail_at = 0;  // 0: never

  sim::PoolHooks Hooks() {
    sim::PoolHooks h = sim::PoolHooks::Malloc();
    h.store_allocate = [this](size_t size) -> void* {
      if (fail_at != 0 && ++count == fail_at) return nullptr;
      return std::malloc(size ? size : 1);
    };
    h.store_free = [](void* p) { std::free(p); };
    return h;
  }
  void Arm(uint64_t nth) {
    count = 0;
    fail_at = nth;
  }
};

std::vector<uint8_t> ImageOf(const sim::HiiDatabase& db) {
  UINT8* image = nullptr;
  size_t size = 0;
  EXPECT_EQ(hii_core::WriteImage(&db.Core(), &image, &size), EFI_SUCCESS);
  std::vector<uint8_t> out(image, image + size);
  std::free(image);
  return out;
}

// A database with the small form set, a written text and an insertion.
struct Fixture {
  FailingStore store;
  sim::HiiDatabase db{store.Hooks()};
  std::vector<uint8_t> strings = sim::BuildStringGroup(EngFra());
  std::vector<uint8_t> form = sim::BuildIfrPack(SmallFormSetOps());
  EFI_HII_HANDLE h = 0;

  Fixture() {
    PackageList list(&kListGuid, {form.data(), strings.data()});
    EXPECT_EQ(db.NewPack(list.get(), &h), EFI_SUCCESS);
    STRING_REF token = 6;
    EXPECT_EQ(db.NewString(u"   ", h, &token, u"short"), EFI_SUCCESS);
    auto add = UpdateBlock({TextOp(1, 1)});
    EXPECT_EQ(db.UpdateForm(h, kLabelA, true, reinterpret_cast<EFI_HII_UPDATE_DATA*>(add.data())), EFI_SUCCESS);
  }
};

struct Growth {
  const char* what;
  std::function<EFI_STATUS(Fixture&)> call;
};

std::vector<Growth> Growths() {
  return {
      {"NewPack of a second list",
       [](Fixture& f) {
         PackageList list(nullptr, {f.form.data(), f.strings.data()});
         EFI_HII_HANDLE h = 0;
         return f.db.NewPack(list.get(), &h);
       }},
      {"NewString of a new token in every language",
       [](Fixture& f) {
         STRING_REF token = 0;
         return f.db.NewString(u"   ", f.h, &token, u"a new text");
       }},
      {"NewString far past the last token",
       [](Fixture& f) {
         STRING_REF token = 4000;
         return f.db.NewString(u"fra", f.h, &token, u"loin");
       }},
      {"NewString longer than the written text",
       [](Fixture& f) {
         STRING_REF token = 6;
         return f.db.NewString(u"   ", f.h, &token, u"a text longer than the one written before");
       }},
      {"UpdateForm inserting op-codes",
       [](Fixture& f) {
         std::vector<std::vector<uint8_t>> ops;
         for (UINT16 k = 0; k < 40; ++k) ops.push_back(TextOp(1, k));
         auto add = UpdateBlock(ops);
         return f.db.UpdateForm(f.h, kLabelA, true, reinterpret_cast<EFI_HII_UPDATE_DATA*>(add.data()));
       }},
  };
}

TEST(HiiCoreMemory, EveryFailingAllocationLeavesTheDatabaseAsItWas) {
  for (const Growth& g : Growths()) {
    SCOPED_TRACE(g.what);
    uint64_t failures = 0;
    for (uint64_t nth = 1;; ++nth) {
      Fixture f;
      const std::vector<uint8_t> before = ImageOf(f.db);
      f.store.Arm(nth);
      const EFI_STATUS status = g.call(f);
      f.store.Arm(0);
      if (status == EFI_SUCCESS) break;
      ++failures;
      ASSERT_EQ(status, EFI_OUT_OF_RESOURCES) << "allocation " << nth;
      ASSERT_EQ(ImageOf(f.db), before) << "allocation " << nth << " changed the database";
      ASSERT_LT(nth, 1000u);
    }
    EXPECT_GT(failures, 0u) << "the call allocates nothing: the case tests nothing";
  }
}

TEST(HiiCoreMemory, ARewriteThatFitsTakesNoStorage) {
  Fixture f;
  f.store.Arm(1);
  STRING_REF token = 6;
  EXPECT_EQ(f.db.NewString(u"   ", f.h, &token, u"tiny"), EFI_SUCCESS);
  EXPECT_EQ(f.store.count, 0u);
  EXPECT_EQ(f.db.String(f.h, 6, u"fra"), u"tiny");
}

}  // namespace
