// Pool memory: accounting, the hard failures on bad frees, fault injection.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "services/guids.h"
#include "sim/pool.h"
#include "sim_test_support.h"

namespace {

using ::testing::KilledBySignal;

void* Alloc(sim::Pool& pool, size_t size, EFI_MEMORY_TYPE type = EfiBootServicesData) {
  void* p = nullptr;
  EXPECT_EQ(pool.Allocate(type, size, &p), EFI_SUCCESS);
  return p;
}

TEST(Pool, AccountsForEveryBlock) {
  sim::Pool pool;
  void* a = Alloc(pool, 10);
  void* b = Alloc(pool, 20);
  void* c = Alloc(pool, 30);
  EXPECT_EQ(pool.Stats().outstanding_blocks, 3u);
  EXPECT_EQ(pool.Stats().outstanding_bytes, 60u);
  EXPECT_EQ(pool.Stats().peak_bytes, 60u);
  ASSERT_EQ(pool.Free(b), EFI_SUCCESS);
  void* d = Alloc(pool, 5);
  EXPECT_EQ(pool.Stats().outstanding_blocks, 3u);
  EXPECT_EQ(pool.Stats().outstanding_bytes, 45u);
  EXPECT_EQ(pool.Stats().peak_bytes, 60u) << "the peak stays";
  EXPECT_EQ(pool.Stats().allocations, 4u);
  EXPECT_EQ(pool.Stats().frees, 1u);
  const auto blocks = pool.OutstandingBlocks();
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].address, a);
  EXPECT_EQ(blocks[1].address, c);
  EXPECT_EQ(blocks[2].address, d);
  EXPECT_EQ(blocks[2].serial, 4u);
  EXPECT_EQ(pool.BlockSize(c), 30u);
  EXPECT_FALSE(pool.IsOutstanding(b));
  EXPECT_NE(a, d) << "freed addresses are not handed out again";
}

TEST(Pool, FreshBlocksAreNotClearedAndAreAligned) {
  sim::Pool pool;
  auto* p = static_cast<uint8_t*>(Alloc(pool, 16));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(p[i], sim::Pool::kFillByte);
}

TEST(Pool, ArgumentErrorsAndOtherPoolTypes) {
  sim::Pool pool;
  EXPECT_EQ(pool.Allocate(EfiBootServicesData, 8, nullptr), EFI_INVALID_PARAMETER);
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(pool.Allocate(EfiMaxMemoryType, 8, &p), EFI_INVALID_PARAMETER);
  EXPECT_EQ(pool.Free(nullptr), EFI_INVALID_PARAMETER);
  void* rt = Alloc(pool, 8, EfiRuntimeServicesData);
  EXPECT_EQ(pool.Stats().other_pool_types, 1u);
  EXPECT_EQ(pool.Free(rt), EFI_SUCCESS);
}

TEST(Pool, InjectedFailuresHitTheNamedCalls) {
  sim::Pool pool;
  pool.FailAllocation(2);
  pool.FailAllocationsFrom(4);
  std::vector<EFI_STATUS> results;
  for (int i = 0; i < 5; ++i) {
    void* p = reinterpret_cast<void*>(1);
    results.push_back(pool.Allocate(EfiBootServicesData, 8, &p));
    if (IsError(results.back())) EXPECT_EQ(p, nullptr);
  }
  EXPECT_EQ(results, (std::vector<EFI_STATUS>{EFI_SUCCESS, EFI_OUT_OF_RESOURCES, EFI_SUCCESS,
                                               EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES}));
  EXPECT_EQ(pool.Stats().attempts, 5u);
  EXPECT_EQ(pool.Stats().failed_allocations, 3u);
  EXPECT_EQ(pool.Stats().outstanding_blocks, 2u);
  pool.ClearFaults();
  Alloc(pool, 8);
}

// The firmware's own memory shares the numbering of attempts (a fault
// named for the driver's calls can land on it) but none of the driver's
// accounting.
TEST(Pool, TheFirmwaresOwnMemoryIsNumberedWithTheDriversButNotCounted) {
  sim::Pool pool;
  pool.FailAllocation(2);
  void* driver = Alloc(pool, 8);
  EXPECT_EQ(pool.AllocateFirmware(16), nullptr) << "attempt 2";
  void* firmware = pool.AllocateFirmware(16);
  ASSERT_NE(firmware, nullptr);
  EXPECT_EQ(pool.Stats().attempts, 3u);
  EXPECT_EQ(pool.Stats().firmware_attempts, 2u);
  EXPECT_EQ(pool.Stats().firmware_failures, 1u);
  EXPECT_EQ(pool.Stats().allocations, 1u);
  EXPECT_EQ(pool.Stats().outstanding_blocks, 1u);
  EXPECT_EQ(pool.Stats().outstanding_bytes, 8u);
  EXPECT_FALSE(pool.IsOutstanding(firmware));
  EXPECT_EQ(pool.OutstandingBlocks().size(), 1u);
  pool.FreeFirmware(firmware);
  EXPECT_EQ(pool.Stats().firmware_outstanding, 0u);
  EXPECT_EQ(pool.Free(driver), EFI_SUCCESS);
}

struct BadFree {
  const char* what;
  void (*act)(sim::Pool&);
  const char* message;
};

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define POOL_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define POOL_TEST_ASAN 1
#endif

const BadFree kBadFrees[] = {
    {"double free",
     [](sim::Pool& pool) {
       void* p = Alloc(pool, 24);
       (void)pool.Free(p);
       (void)pool.Free(p);
     },
     "double free of block #1 \\(24 bytes\\)"},
    {"pointer never handed out",
     [](sim::Pool& pool) {
       static int not_pool;
       (void)pool.Free(&not_pool);
     },
     "never handed out by AllocatePool"},
    {"pointer into a block",
     [](sim::Pool& pool) {
       auto* p = static_cast<uint8_t*>(Alloc(pool, 24));
       (void)pool.Free(p + 8);
     },
     "pointer into block #1 at offset 8"},
    {"write past the end",
     [](sim::Pool& pool) {
       auto* p = static_cast<uint8_t*>(Alloc(pool, 24));
       p[24] = 0;
       (void)pool.Free(p);
     },
#ifdef POOL_TEST_ASAN
     // The guard bytes are poisoned: the sanitizer stops the write itself.
     "AddressSanitizer: use-after-poison"},
#else
     "write past the end of block #1"},
#endif
};

void PrintTo(const BadFree& c, std::ostream* os) { *os << c.what; }

class PoolDeath : public ::testing::TestWithParam<BadFree> {};

TEST_P(PoolDeath, AbortsWithAClearMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        sim::Pool pool;
        GetParam().act(pool);
      },
      [](int status) { return WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0); },
      GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Cases, PoolDeath, ::testing::ValuesIn(kBadFrees),
                         [](const auto& info) { return simtest::CaseName(info.param.what); });

// Through the boot-service table, as the driver reaches it.
class BootPool : public simtest::FirmwareTest {};

TEST_F(BootPool, ServicesUseTheBootsPool) {
  void* p = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 40, &p), EFI_SUCCESS);
  EXPECT_TRUE(boot.pool().IsOutstanding(p));
  EXPECT_EQ(bs->FreePool(p), EFI_SUCCESS);
  EXPECT_FALSE(boot.pool().IsOutstanding(p));
}

TEST_F(BootPool, BuffersReturnedByServicesComeFromThePool) {
  EFI_HANDLE h = nullptr;
  ASSERT_EQ(bs->InstallProtocolInterface(&h, &simtest::kGuidA, EFI_NATIVE_INTERFACE, nullptr),
            EFI_SUCCESS);
  const uint64_t before = boot.pool().Stats().outstanding_blocks;
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  ASSERT_EQ(bs->LocateHandleBuffer(ByProtocol, &simtest::kGuidA, nullptr, &count, &handles),
            EFI_SUCCESS);
  EXPECT_EQ(boot.pool().Stats().outstanding_blocks, before + 1);
  EXPECT_EQ(boot.pool().BlockSize(handles), sizeof(EFI_HANDLE));
  EXPECT_EQ(bs->FreePool(handles), EFI_SUCCESS);

  // An allocation failure inside the service is the service's failure.
  boot.pool().FailAllocation(boot.pool().Stats().attempts + 1);
  EXPECT_EQ(bs->LocateHandleBuffer(ByProtocol, &simtest::kGuidA, nullptr, &count, &handles),
            EFI_OUT_OF_RESOURCES);
}

TEST_F(BootPool, EachBootHasAFreshPool) {
  void* p = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 40, &p), EFI_SUCCESS);
  sim::Boot& next = machine.PowerOn();
  EXPECT_EQ(next.pool().Stats().allocations, 0u);
  EXPECT_EQ(next.pool().Stats().outstanding_bytes, 0u);
}

}  // namespace
