// The QEMU machine's platform driver, its parts on the host: the speed a
// brand string ends with, the RAM a memory map describes and the module
// sizes made of it, the data hub's records and counts, and the processor
// record of the host's own processor.
#include <gtest/gtest.h>

#include <cpuid.h>

#include <cstring>
#include <string>
#include <vector>

#include "firmware/qemu_platform/cpu_info.h"
#include "firmware/qemu_platform/data_hub.h"
#include "firmware/qemu_platform/memory_layout.h"
#include "sim/machine.h"
#include "sim/platform/firmware_components.h"

namespace {

// The speed is read from the end of the string, in MHz, and 0 means that none was found.
TEST(QemuPlatform, TheSpeedABrandStringEndsWith) {
  struct Case {
    const char* brand;
    UINT32 mhz;
  };
  // The rows expecting 0 are the edges: no unit at the end, a unit without digits, a point without
  // digits, two points, an unknown unit, and a number whose MHz value does not fit 32 bits.
  const Case cases[] = {
      {"QEMU Westmere Test Processor @ 2.40GHz", 2400},
      {"Intel(R) Core(TM) i5 CPU M 520 @ 2.4GHz", 2400},
      {"Some CPU @ 3.333GHz  ", 3333},
      {"Some CPU @ 1.23456GHz", 1234},  // decimals past the third dropped
      {"Embedded 1600MHz", 1600},
      {"Some CPU @ 3GHz", 3000},
      {"QEMU Virtual CPU version 2.5+", 0},
      {"", 0},
      {"GHz", 0},
      {"@ .GHz", 0},
      {"@ 1.2.3GHz", 0},
      {"@ 2.40THz", 0},
      {"@ 99999999999GHz", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(qemu_platform::BrandSpeedMhz(c.brand), c.mhz) << c.brand;
}

TEST(QemuPlatform, TheHostProcessorsRecord) {
  CpuInfoRecord record;
  // The record does not hold the text itself: BrandText points into this buffer, which must live
  // as long as the record is used.
  CHAR8 brand[qemu_platform::kBrandRoom];
  qemu_platform::ReadCpuInfo(&record, brand);
  // The expected values are read from the processor the test runs on, so the test holds on any x86
  // host.
  unsigned a = 0, b = 0, c = 0, d = 0;
  __get_cpuid(1, &a, &b, &c, &d);
  EXPECT_EQ(record.Identifier, a);
  // Bit 5 of ECX, shifted down to give 0 or 1.
  EXPECT_EQ(record.CapabilityA, (c >> 5) & 1);
  EXPECT_EQ(record.BrandText, brand);
  EXPECT_LT(std::strlen(brand), sizeof brand);
  // Core count and speed depend on the host, so only their lower bounds can be checked.
  EXPECT_GE(record.CoreCount, 1);
  EXPECT_GT(record.Speed, 0u);
  EXPECT_EQ(record.SecondIdentifier, 0u);
}

// A memory map of 48-byte descriptors, as the firmware strides them.
std::vector<uint8_t> Map(std::initializer_list<EFI_MEMORY_DESCRIPTOR> descriptors) {
  // A descriptor has 40 bytes, so each stride leaves 8 bytes of 0xCC. Code that stepped by the
  // descriptor's own size would read this filler as the start of the second entry.
  constexpr size_t kStride = 48;
  std::vector<uint8_t> map(descriptors.size() * kStride, 0xCC);
  size_t at = 0;
  for (const EFI_MEMORY_DESCRIPTOR& d : descriptors) {
    std::memcpy(map.data() + at, &d, sizeof d);
    at += kStride;
  }
  return map;
}

// The map counts 4096-byte pages: 1 MiB becomes 256. Sizes should be multiples of 4096, since the
// division drops the rest.
EFI_MEMORY_DESCRIPTOR Range(UINT32 type, UINT64 start, UINT64 bytes) { return {type, 0, start, 0, bytes / 4096, 0}; }

TEST(QemuPlatform, TheRamAMemoryMapDescribes) {
  constexpr UINT64 kMiB = 1ull << 20;
  // -m 512: RAM below the legacy video hole and from 1 MiB, partly in use,
  // a reserved range and the flash's memory-mapped I/O that are no RAM.
  const auto small = Map({Range(EfiConventionalMemory, 0, 0xA0000), Range(EfiBootServicesData, kMiB, 100 * kMiB),
                          Range(EfiConventionalMemory, 101 * kMiB, 400 * kMiB),
                          Range(EfiACPIMemoryNVS, 501 * kMiB, 1 * kMiB),
                          Range(EfiRuntimeServicesData, 502 * kMiB, 9 * kMiB),
                          Range(EfiReservedMemoryType, 511 * kMiB, 1 * kMiB),
                          Range(EfiMemoryMappedIO, 0xFFC00000, 4 * kMiB)});
  // The RAM ranges add up to 510 MiB and 640 KiB, with holes and a reserved part between them and
  // the real size. The expected result is the installed 512 MiB, not that sum.
  EXPECT_EQ(qemu_platform::InstalledMemory(small.data(), 7, 48), 512 * kMiB);
  // -m 4096 on q35: 2 GiB below the PCI window, 2 GiB from 4 GiB.
  const auto large = Map({Range(EfiConventionalMemory, kMiB, 2047 * kMiB),
                          Range(EfiConventionalMemory, 0x100000000ull, 2048 * kMiB)});
  // The two ranges hold 4095 MiB, since the first starts at 1 MiB; the expected result again
  // includes what the map leaves out.
  EXPECT_EQ(qemu_platform::InstalledMemory(large.data(), 2, 48), 4096 * kMiB);
  EXPECT_EQ(qemu_platform::InstalledMemory(large.data(), 2, 16), 0u) << "a stride below a descriptor";
  EXPECT_EQ(qemu_platform::InstalledMemory(large.data(), 0, 48), 0u);
}

TEST(QemuPlatform, ModulesOfAtMostSixteenGibInQemusOrder) {
  // Shifts the amount by 30 for GiB or 20 for MiB and returns the four sizes in filling order. The
  // first index changes fastest: the second module is at [1][0], not [0][1].
  auto modules = [](UINT64 gib_or_mib, bool gib) {
    const MemoryInfoProtocol b = qemu_platform::MemoryInfoFor(gib_or_mib << (gib ? 30 : 20));
    EXPECT_EQ(b.ClockCode, qemu_platform::kClockUnknown);
    return std::vector<UINT16>{b.ModuleSize[0][0], b.ModuleSize[1][0], b.ModuleSize[0][1], b.ModuleSize[1][1]};
  };
  EXPECT_EQ(modules(512, false), (std::vector<UINT16>{8, 0, 0, 0}));  // 64 MB units
  EXPECT_EQ(modules(16, true), (std::vector<UINT16>{256, 0, 0, 0}));
  // 16 GiB are 256 units of 64 MB, and the remaining 4 GiB are 64 units in the second module.
  EXPECT_EQ(modules(20, true), (std::vector<UINT16>{256, 64, 0, 0}));
  // 100 GiB are 1600 units. Three modules take 256 each, and the last takes the remaining 832, so
  // the sixteen-GiB limit does not apply to it.
  EXPECT_EQ(modules(100, true), (std::vector<UINT16>{256, 256, 256, 832}));
  // 65536 units less 768 leave 64768 for the last module, which is cut to 0x7FFF.
  EXPECT_EQ(modules(4096, true), (std::vector<UINT16>{256, 256, 256, 0x7FFF})) << "the most a size can say";
  EXPECT_EQ(modules(0, true), (std::vector<UINT16>{0, 0, 0, 0}));
}

TEST(QemuPlatform, TheDataHubsRecordsComeBackInLoggingOrder) {
  sim::Machine machine{sim::MachineOptions{{}, sim::PlainUefiProfile()}};
  sim::Boot& boot = machine.PowerOn();
  qemu_platform::DataHub hub;
  qemu_platform::InitDataHub(&hub, boot.boot_services());
  EFI_DATA_HUB_PROTOCOL* p = &hub.Protocol;
  const EFI_GUID producer{9, 9, 9, {9}};
  const uint8_t first[3] = {1, 2, 3}, second[1] = {4};
  ASSERT_EQ(p->LogData(p, &kMemorySubClassGuid, &producer, EFI_DATA_RECORD_CLASS_DATA, first, 3), EFI_SUCCESS);
  ASSERT_EQ(p->LogData(p, &kMemorySubClassGuid, &producer, 2, second, 1), EFI_SUCCESS);

  UINT64 count = 0;
  EFI_DATA_RECORD_HEADER* record = nullptr;
  // The count works as a cursor: 0 asks for the first record, and on return it holds the count of
  // the next one, here 2.
  ASSERT_EQ(p->GetNextRecord(p, &count, nullptr, &record), EFI_SUCCESS);
  EXPECT_EQ(record->RecordSize, sizeof(EFI_DATA_RECORD_HEADER) + 3);
  EXPECT_EQ(record->DataRecordClass, EFI_DATA_RECORD_CLASS_DATA);
  EXPECT_TRUE(record->DataRecordGuid == kMemorySubClassGuid);
  EXPECT_EQ(record->LogMonotonicCount, 1u);
  // The data follows the header directly, so record + 1 points to its first byte.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(record + 1)[2], 3);
  EXPECT_EQ(count, 2u);
  ASSERT_EQ(p->GetNextRecord(p, &count, nullptr, &record), EFI_SUCCESS);
  EXPECT_EQ(record->LogMonotonicCount, 2u);
  EXPECT_EQ(count, 0u) << "after the last record";
  // Only counts 1 and 2 have been logged, so 3 names no record.
  count = 3;
  EXPECT_EQ(p->GetNextRecord(p, &count, nullptr, &record), EFI_NOT_FOUND);
  EFI_EVENT filter = nullptr;
  count = 0;
  EXPECT_EQ(p->GetNextRecord(p, &count, &filter, &record), EFI_UNSUPPORTED);
  EXPECT_EQ(p->GetNextRecord(p, nullptr, nullptr, &record), EFI_INVALID_PARAMETER);
  EXPECT_EQ(p->LogData(p, nullptr, &producer, 4, first, 3), EFI_INVALID_PARAMETER);
  // Null data is refused because the size is 3; with size 0 it is accepted, as the filling loop
  // below shows.
  EXPECT_EQ(p->LogData(p, &kMemorySubClassGuid, &producer, 4, nullptr, 3), EFI_INVALID_PARAMETER);
  // The array has only 3 bytes, so the size must be refused before any data is copied.
  EXPECT_EQ(p->LogData(p, &kMemorySubClassGuid, &producer, 4, first, qemu_platform::kMaxRecordData + 1),
            EFI_INVALID_PARAMETER);
  // Ends because each successful call raises hub.Count, and a failed one leaves the test through
  // the ASSERT. The two records from above count towards the limit.
  while (hub.Count < qemu_platform::kMaxRecords)
    ASSERT_EQ(p->LogData(p, &kMemorySubClassGuid, &producer, 4, nullptr, 0), EFI_SUCCESS);
  EXPECT_EQ(p->LogData(p, &kMemorySubClassGuid, &producer, 4, nullptr, 0), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(p->UnregisterFilterDriver(p, nullptr), EFI_UNSUPPORTED);
}

}  // namespace
