// The firmware-volume stand-in on the host: the build's SetupDriver.ffs
// served through it, the unchanged driver registers the same six form sets
// with the same texts as over the simulator's own volume; ReadSection's
// answers for other files, sections, buffers and arguments; a spoilt file
// is refused with the reader's reason.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "firmware/fv_standin/fv_standin.h"
#include "services/guids.h"
#include "sim/browser/browser.h"
#include "sim/browser/export.h"
#include "sim/machine.h"
#include "sim/platform/firmware_components.h"

namespace {

// A file that cannot be opened gives an empty vector and no error, so the test that boots the
// driver asserts that it is not empty before using it.
std::vector<uint8_t> DriverFile() {
  std::ifstream in(sim::DefaultDriverFirmwareFile(), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Lists the form sets as JSON in the order of the database's handles, skipping handles that have
// no form set. Two boots can then be compared with one equality check.
nlohmann::ordered_json FormSets(sim::Boot& boot) {
  sim::browser::Browser browser(boot);
  const sim::HiiDatabase* db = browser.Database();
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  // Handle values may differ between two machines, so every handle field becomes 0 and does not
  // take part in the comparison.
  const sim::browser::HandleField no_handles = [](UINT64) { return nlohmann::ordered_json(0); };
  for (const sim::HiiHandleInfo& info : db->HandleInfos())
    if (info.has_form_set)
      out.push_back(sim::browser::FormSetJson(*db, info, sim::browser::TextFieldOf(browser), no_handles));
  return out;
}

TEST(FvStandIn, TheDriverFindsItsFileThroughItAsThroughTheSimulatorsVolume) {
  const std::vector<uint8_t> file = DriverFile();
  ASSERT_FALSE(file.empty());

  sim::Machine reference{sim::MachineOptions{}};
  sim::Boot& expected = reference.BootDriver();

  sim::Profile profile = sim::DefaultProfile();
  profile.components.erase("firmware_volume");
  sim::Machine machine{sim::MachineOptions{{}, profile}};
  sim::Boot& boot = machine.PowerOn();
  fv_standin::StandIn fv;
  firmware_file::Problem why{};
  size_t at = 0;
  ASSERT_EQ(fv_standin::Init(&fv, boot.boot_services(), file.data(), file.size(), &why, &at), EFI_SUCCESS);
  ASSERT_EQ(fv_standin::Install(&fv), EFI_SUCCESS);
  // What LoadImage gives an image loaded with the stand-in's path.
  fv_standin::FilePath path = fv_standin::LoadPath(&fv);
  boot.loaded_image().DeviceHandle = fv.Handle;
  // The loaded image keeps a pointer into the local path, which therefore has to outlive
  // RunDriver.
  boot.loaded_image().FilePath = &path.File.Header;
  ASSERT_EQ(boot.RunDriver(), EFI_SUCCESS);

  // The driver reads one section through the protocol and, as the next line checks, calls none of
  // its unsupported members.
  EXPECT_EQ(fv.ReadSectionCalls, 1u);
  EXPECT_EQ(fv.UnsupportedCalls, 0u);
  const auto sets = FormSets(boot);
  ASSERT_EQ(sets.size(), 6u);
  EXPECT_EQ(sets, FormSets(expected));
  EXPECT_TRUE(boot.Faults().empty());
}

// Calls the protocol's members directly, without installing it or running the driver. Init needs
// boot services, so the machine is powered on first.
class StandInSections : public ::testing::Test {
 protected:
  void SetUp() override {
    boot = &machine.PowerOn();
    ASSERT_EQ(fv_standin::Init(&fv, boot->boot_services(), file.data(), file.size(), &why, &at), EFI_SUCCESS);
  }
  EFI_STATUS Read(const EFI_GUID* name, EFI_SECTION_TYPE type, UINTN instance, VOID** buffer, UINTN* size) {
    // Starts at 7 so that the check for 0 after a success proves ReadSection wrote the value.
    UINT32 authentication = 7;
    const EFI_STATUS s = fv.Protocol.ReadSection(&fv.Protocol, name, type, instance, buffer, size, &authentication);
    if (!IsError(s)) EXPECT_EQ(authentication, 0u);
    return s;
  }

  std::vector<uint8_t> file = DriverFile();
  sim::Machine machine{sim::MachineOptions{{}, sim::PlainUefiProfile()}};
  sim::Boot* boot = nullptr;
  fv_standin::StandIn fv;
  firmware_file::Problem why{};
  size_t at = 0;
};

TEST_F(StandInSections, AnswersForTheFileItsSectionsAndTheCallersBuffers) {
  const EFI_GUID name = fv.File.Name;
  VOID* buffer = nullptr;
  UINTN size = 0;
  // A null buffer asks ReadSection to allocate one; size is then purely an output.
  ASSERT_EQ(Read(&name, firmware_file::kSectionFreeformSubtypeGuid, 0, &buffer, &size), EFI_SUCCESS);
  ASSERT_GE(size, 20u);
  EXPECT_EQ(std::memcmp(buffer, &kHiiResourceSectionGuid, 16), 0) << "the HII resource section";
  EXPECT_EQ(boot->pool().BlockSize(buffer), size) << "a pool block the caller frees";
  ASSERT_EQ(boot->boot_services()->FreePool(buffer), EFI_SUCCESS);

  // A buffer of the caller's: filled as far as it goes.
  std::vector<uint8_t> small(8, 0xEE);
  VOID* given = small.data();
  UINTN room = small.size();
  // The caller's 8 bytes are filled, the status warns, and room changes from 8 to the full size,
  // so a caller can retry with enough space.
  EXPECT_EQ(Read(&name, firmware_file::kSectionPe32, 0, &given, &room), firmware_file::kWarnBufferTooSmall);
  EXPECT_GT(room, small.size()) << "the size of the whole section";
  // "MZ" is the signature a PE image's DOS header starts with, so the copy begins at the section's
  // data and not at its header.
  EXPECT_EQ(small[0], 'M');
  EXPECT_EQ(small[1], 'Z');

  const EFI_GUID other{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  // Cleared because it still points to the freed block, which ReadSection would take for a buffer
  // of the caller's. It also lets the check below show that no failed call set it.
  buffer = nullptr;
  EXPECT_EQ(Read(&other, firmware_file::kSectionPe32, 0, &buffer, &size), EFI_NOT_FOUND);
  // Instances count from 0, so 1 asks for a second section of that type.
  EXPECT_EQ(Read(&name, firmware_file::kSectionPe32, 1, &buffer, &size), EFI_NOT_FOUND) << "one PE32 section";
  EXPECT_EQ(Read(&name, firmware_file::kSectionRaw, 0, &buffer, &size), EFI_NOT_FOUND);
  EXPECT_EQ(Read(nullptr, firmware_file::kSectionPe32, 0, &buffer, &size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Read(&name, firmware_file::kSectionPe32, 0, nullptr, &size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Read(&name, firmware_file::kSectionPe32, 0, &buffer, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(fv.Protocol.GetVolumeAttributes(&fv.Protocol, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(fv.UnsupportedCalls, 1u);
  // The one block handed out was freed above, so a block left over here would come from a call
  // that failed.
  EXPECT_EQ(boot->pool().Stats().outstanding_blocks, 0u);
}

TEST_F(StandInSections, ASpoiltFileIsRefusedWithTheReadersReason) {
  std::vector<uint8_t> spoilt = file;
  // Flips a single bit in a copy, so the fixture's file stays intact for the second refusal below.
  spoilt[30] ^= 0x40;  // a data byte: the file checksum no longer holds
  fv_standin::StandIn other;
  EXPECT_EQ(fv_standin::Init(&other, boot->boot_services(), spoilt.data(), spoilt.size(), &why, &at),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(why, firmware_file::Problem::FileChecksum);
  // The bytes are good but only 20 are offered, fewer than the 24 of a firmware file header. The
  // length has to be reported before any checksum.
  EXPECT_EQ(fv_standin::Init(&other, boot->boot_services(), file.data(), 20, &why, &at), EFI_INVALID_PARAMETER);
  EXPECT_EQ(why, firmware_file::Problem::ShorterThanHeader);
}

}  // namespace
