// The setup driver booted over the simulated HII database and firmware
// volume: its resource section is read through ReadSection, its form sets
// are registered with NewPack, and their defaults and languages come back
// through GetDefaultImage and the language members.
#include <gtest/gtest.h>

#include "services/guids.h"
#include "hii_test_support.h"
#include "sim/platform/firmware_components.h"
#include "sim/fv/firmware_volume.h"
#include "sim/machine.h"

using namespace hii_test;

namespace {

// Size of every image Defaults builds; the merge test expects the stored Setup variable to have
// exactly this length.
constexpr size_t kSetupSize = 1956;

// Builds a zero-filled image with single bytes set at the given offsets. The offsets are not
// range-checked, so each must stay below kSetupSize.
std::vector<uint8_t> Defaults(std::initializer_list<std::pair<size_t, uint8_t>> bytes) {
  std::vector<uint8_t> d(kSetupSize, 0);
  for (auto [at, v] : bytes) d[at] = v;
  return d;
}

// Six form sets (Class 1 .. 32), each after its variable pack, then one
// string group: every form set is registered with the strings.
std::vector<uint8_t> ResourceSection() {
  std::vector<std::vector<uint8_t>> runs;
  // The order matters: SixFormSetsAreRegisteredWithTheirStrings compares the registered handles
  // with the same list, index by index.
  const UINT16 classes[] = {1, 2, 4, 8, 16, 32};
  for (UINT16 c : classes) {
    // Classes 1 and 2 alone bring defaults. Both set byte 600, each with a different bit, so a
    // merge can be told from an overwrite; byte 700 comes from the second pack alone.
    if (c == 1) runs.push_back(sim::BuildVariablePack(kSetupVariableGuid, u"Setup", 0, Defaults({{600, 0x01}})));
    if (c == 2)
      runs.push_back(sim::BuildVariablePack(kSetupVariableGuid, u"Setup", 0, Defaults({{600, 0x02}, {700, 0x80}})));
    runs.push_back(sim::BuildIfrPack(SmallFormSetOps(c, 0)));
  }
  runs.push_back(sim::BuildStringGroup(EngFra()));
  return sim::BuildHiiResourceSection(kHiiResourceSectionGuid, runs, 9);
}

class DriverBoot : public ::testing::Test {
 protected:
  // The database and the volume take their memory from the boot's pool, so power-on comes first.
  // Both protocols and the loaded image have to be in place before RunDriver, since the driver
  // looks them up while it runs.
  void SetUp() override {
    sim::Boot& boot = machine.PowerOn();
    hii = std::make_unique<sim::HiiDatabase>(sim::PoolHooks::FromPool(boot.pool()));
    fv = std::make_unique<sim::FirmwareVolume>(sim::PoolHooks::FromPool(boot.pool()));
    const EFI_GUID file = machine.profile().image.file_guid;
    fv->AddSection(file, sim::kSectionPe32, std::vector<uint8_t>{'M', 'Z'});
    fv->AddSection(file, sim::kSectionFreeformSubtypeGuid, std::vector<uint8_t>(20, 0));  // another sub-type
    fv->AddSection(file, sim::kSectionFreeformSubtypeGuid, ResourceSection());
    ASSERT_EQ(boot.InstallProtocol(kHiiProtocolGuid, hii->Protocol()), EFI_SUCCESS);
    EFI_HANDLE volume = nullptr;
    ASSERT_EQ(boot.InstallProtocol(kFirmwareVolumeProtocolGuid, fv->Protocol(), &volume), EFI_SUCCESS);
    // The volume must know its handle before DescribeLoadedImage, which writes that handle into
    // the image's DeviceHandle.
    fv->SetHandle(volume);
    fv->DescribeLoadedImage(boot.loaded_image(), file);
    boot.RunDriver();
  }

  // Declared first so that it is destroyed last: the database and the volume below hold hooks into
  // the pool of this machine's boot.
  sim::Machine machine{sim::MachineOptions{{}, sim::PlainUefiProfile(), sim::DefaultDriverModule()}};
  std::unique_ptr<sim::HiiDatabase> hii;
  std::unique_ptr<sim::FirmwareVolume> fv;
};

TEST_F(DriverBoot, SixFormSetsAreRegisteredWithTheirStrings) {
  const auto infos = hii->HandleInfos();
  ASSERT_EQ(infos.size(), 6u);
  const UINT16 classes[] = {1, 2, 4, 8, 16, 32};
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(infos[i].has_form_set);
    EXPECT_EQ(infos[i].form_class, classes[i]);
    EXPECT_EQ(infos[i].package_list_guid, kSetupVariableGuid) << "named by the FORM_SET's GUID";
    EXPECT_NE(infos[i].callback_handle, 0u) << "a form-callback handle was written into FORM_SET";
    EXPECT_EQ(infos[i].language_count, 2u);
  }
  // Index 0 is class 1, which follows a variable pack in the section; index 2 is class 4, which
  // has none.
  EXPECT_EQ(infos[0].variable_pack_count, 1u);
  EXPECT_EQ(infos[2].variable_pack_count, 0u);
  EXPECT_EQ(fv->ReadSectionCalls(), 2u) << "the first type-0x18 section has another sub-type";
  EXPECT_TRUE(hii->UnsupportedCalls().empty());
}

TEST_F(DriverBoot, DefaultsOfEveryFormSetAreMergedIntoANewSetup) {
  const auto setup = machine.variables().Find(u"Setup", kSetupVariableGuid);
  ASSERT_TRUE(setup);
  ASSERT_EQ(setup->data.size(), kSetupSize);
  // 0x01 from the first form set and 0x02 from the second give 0x03; had the later image replaced
  // the earlier one, this would be 0x02.
  EXPECT_EQ(setup->data[600], 0x03);
  EXPECT_EQ(setup->data[700], 0x80);
  // One call for each form set, including the four without a variable pack.
  EXPECT_EQ(hii->CallCount(sim::HiiMember::GetDefaultImage), 6u);
  // The size looked for is that of one default image: two 16-byte list nodes, a 28-byte pack
  // header, 10 bytes of name and 1956 of data, 2026 in all. A block of that size still outstanding
  // was never released.
  for (const auto& block : machine.current_boot()->pool().OutstandingBlocks())
    EXPECT_NE(block.size, 2 * 16u + 28 + 10 + kSetupSize) << "a default image was not freed";
}

TEST_F(DriverBoot, LanguageCodesComeFromTheMainFormSet) {
  const auto codes = machine.variables().Find(u"LangCodes", kGlobalVariableGuid);
  ASSERT_TRUE(codes);
  // The three-letter codes stand back to back, with no separator and no terminating zero.
  EXPECT_EQ(std::string(codes->data.begin(), codes->data.end()), "engfra");
}

}  // namespace
