// The system table, its headers and configuration table, and the hand-off
// block list built from the profile.
#include <cstring>

#include <gtest/gtest.h>

#include "services/guids.h"
#include "sim/hob_list.h"
#include "sim/system_table.h"
#include "sim/text.h"
#include "sim_test_support.h"

namespace {

class SystemTable : public simtest::FirmwareTest {};

// A header's CRC32 covers HeaderSize bytes with the CRC field taken as 0.
UINT32 HeaderCrc(const void* table, UINT32 size) {
  // Works on a copy, so the live table keeps its stored CRC and can be compared with the result.
  std::vector<uint8_t> copy(static_cast<const uint8_t*>(table),
                            static_cast<const uint8_t*>(table) + size);
  std::memset(copy.data() + offsetof(EFI_TABLE_HEADER, CRC32), 0, 4);
  return sim::Crc32(copy.data(), copy.size());
}

TEST(Crc32, PublishedCheckValue) { EXPECT_EQ(sim::Crc32("123456789", 9), 0xCBF43926u); }

TEST_F(SystemTable, HeadersCarrySignaturesSizesAndCrcs) {
  EFI_SYSTEM_TABLE* st = boot.system_table();
  // The three tables differ in signature and size but share the header layout, so one loop can
  // check them all.
  struct {
    const EFI_TABLE_HEADER* header;
    UINT64 signature;
    UINT32 size;
  } tables[] = {
      {&st->Hdr, EFI_SYSTEM_TABLE_SIGNATURE, sizeof(EFI_SYSTEM_TABLE)},
      {&st->BootServices->Hdr, EFI_BOOT_SERVICES_SIGNATURE, sizeof(EFI_BOOT_SERVICES)},
      {&st->RuntimeServices->Hdr, EFI_RUNTIME_SERVICES_SIGNATURE, sizeof(EFI_RUNTIME_SERVICES)},
  };
  for (const auto& t : tables) {
    EXPECT_EQ(t.header->Signature, t.signature);
    EXPECT_EQ(t.header->HeaderSize, t.size);
    EXPECT_EQ(t.header->Revision, sim::kSystemTableRevision);
    EXPECT_EQ(t.header->CRC32, HeaderCrc(t.header, t.size));
  }
  // The system table must lead to the same service tables that the boot hands out directly, or
  // tests and driver would work on different ones.
  EXPECT_EQ(st->BootServices, bs);
  EXPECT_EQ(st->RuntimeServices, rs);
}

TEST_F(SystemTable, FirmwareVendorAndRevisionComeFromTheProfile) {
  EFI_SYSTEM_TABLE* st = boot.system_table();
  ASSERT_NE(st->FirmwareVendor, nullptr);
  // The vendor is optional in the profile. Dereferencing it relies on the default profile giving
  // one.
  EXPECT_EQ(sim::Ucs2FromPointer(st->FirmwareVendor), *boot.profile().firmware.vendor);
  EXPECT_EQ(st->FirmwareRevision, boot.profile().firmware.revision);
}

TEST(SystemTableVendor, AbsentVendorIsNull) {
  sim::Profile profile = sim::DefaultProfile();
  profile.firmware.vendor.reset();
  sim::Machine machine(simtest::FixtureOptions({}, profile));
  EXPECT_EQ(machine.PowerOn().system_table()->FirmwareVendor, nullptr);
}

TEST_F(SystemTable, ConfigurationTableHoldsTheHobList) {
  EFI_SYSTEM_TABLE* st = boot.system_table();
  // Stops the test before entry 0 is read from an empty table.
  ASSERT_GE(st->NumberOfTableEntries, 1u);
  EXPECT_EQ(st->ConfigurationTable[0].VendorGuid, kHobListGuid);
  EXPECT_EQ(st->ConfigurationTable[0].VendorTable, boot.tables().Hobs().Start());

  // Only the address is used. The table stores the pointer and the test never reads the value
  // behind it.
  int table;
  boot.tables().SetConfigurationTable(simtest::kGuidA, &table);
  // Exactly two entries also proves that the boot started with one, the hand-off block list.
  EXPECT_EQ(st->NumberOfTableEntries, 2u);
  EXPECT_EQ(st->ConfigurationTable[1].VendorTable, &table);
  // Adding an entry changes the count inside the system table, so the CRC must have been computed
  // again afterwards. A stale one would not match here.
  EXPECT_EQ(st->Hdr.CRC32, HeaderCrc(&st->Hdr, sizeof *st));
}

TEST(HobList, WalkShape) {
  sim::Profile profile = sim::DefaultProfile();
  profile.hobs.boot_mode = 0x11;
  // The three blocks cover data that needs padding, a block without a GUID, and a GUID block with
  // no data at all.
  profile.hobs.blocks = {
      {EFI_HOB_TYPE_GUID_EXTENSION, simtest::kGuidA, {1, 2, 3, 4, 5}},
      {EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, std::nullopt, std::vector<uint8_t>(40, 0x33)},
      {EFI_HOB_TYPE_GUID_EXTENSION, simtest::kGuidB, {}},
  };
  sim::HobList list(profile.hobs, profile.memory_map);
  const auto blocks = sim::WalkHobs(list.Start());
  // The three profile blocks, the hand-off block in front and the end marker behind.
  ASSERT_EQ(blocks.size(), 5u);

  const auto* phit = reinterpret_cast<const sim::HobHandoffInfoTable*>(blocks[0]);
  EXPECT_EQ(phit->Header.HobType, EFI_HOB_TYPE_HANDOFF);
  EXPECT_EQ(phit->Header.HobLength, 56);
  EXPECT_EQ(phit->Version, sim::kHobHandoffVersion);
  EXPECT_EQ(phit->BootMode, 0x11u);
  // The hand-off block gives the end of the list as an address, which must be that of the end
  // marker itself.
  EXPECT_EQ(phit->EfiEndOfHobList, reinterpret_cast<uintptr_t>(blocks[4]));
  EXPECT_LT(phit->EfiMemoryBottom, phit->EfiMemoryTop);

  const auto* g1 = reinterpret_cast<const EFI_HOB_GUID_TYPE*>(blocks[1]);
  EXPECT_EQ(g1->Header.HobType, EFI_HOB_TYPE_GUID_EXTENSION);
  // 24 and 5 make 29, which rounds up to 32. The length includes the padding, so adding it to the
  // block's address leads straight to the next block.
  EXPECT_EQ(g1->Header.HobLength, 32) << "24 header bytes and 5 data bytes, padded to 8";
  EXPECT_EQ(g1->Name, simtest::kGuidA);
  const auto* data = reinterpret_cast<const uint8_t*>(g1) + 24;
  EXPECT_EQ(std::vector<uint8_t>(data, data + 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 0, 0, 0}));

  EXPECT_EQ(blocks[2]->HobType, EFI_HOB_TYPE_RESOURCE_DESCRIPTOR);
  // Without a GUID the header is only 8 bytes, so 40 bytes of data give 48 and need no padding.
  EXPECT_EQ(blocks[2]->HobLength, 48);
  EXPECT_EQ(blocks[3]->HobLength, 24);
  EXPECT_EQ(reinterpret_cast<const EFI_HOB_GUID_TYPE*>(blocks[3])->Name, simtest::kGuidB);
  EXPECT_EQ(blocks[4]->HobType, EFI_HOB_TYPE_END_OF_HOB_LIST);
  EXPECT_EQ(blocks[4]->HobLength, 8);
  for (const auto* b : blocks) EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 8, 0u);
  // The sum is 168 bytes, so the size counts the hand-off block and the end marker as well.
  EXPECT_EQ(list.Size(), 56u + 32 + 48 + 24 + 8);
}

TEST(HobList, DefaultProfileCarriesTheProcessorCapabilityBlock) {
  const sim::Profile profile = sim::DefaultProfile();
  sim::HobList list(profile.hobs, profile.memory_map);
  constexpr EFI_GUID kCapability = GuidFromText("4D1BBC01-C483-4096-9D42-03052A4FBBC5");
  // Counted rather than stopping at the first match, so that a duplicate block fails the test too.
  int found = 0;
  for (const auto* b : sim::WalkHobs(list.Start())) {
    if (b->HobType == EFI_HOB_TYPE_GUID_EXTENSION &&
        reinterpret_cast<const EFI_HOB_GUID_TYPE*>(b)->Name == kCapability) {
      ++found;
      // The data of a GUID block starts at byte 24, after the 8-byte header and the 16-byte GUID.
      EXPECT_EQ(reinterpret_cast<const uint8_t*>(b)[24], 1) << "capability flag B";
    }
  }
  EXPECT_EQ(found, 1);
}

}  // namespace
