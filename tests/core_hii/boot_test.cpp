// Registration seen from whole simulated boots: every boot loads the driver
// module afresh, so these tests see what happens once per start (the
// registration flag, the first location of the HII protocol) as the
// firmware does. The boot gets a firmware volume holding a hand-built
// resource section in the driver's file, and an HII database.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "entry/registration.h"
#include "services/guids.h"
#include "setup/setup_data.h"
#include "sim/platform/firmware_components.h"
#include "sim/fv/firmware_volume.h"
#include "sim/hii/hii_database.h"
#include "sim/machine.h"
#include "test_packs.h"

namespace core_hii_test {
namespace {

constexpr UINT16 kClasses[] = {1, 2, 4, 8, 16, 32};

class BootTest : public ::testing::Test {
 protected:
  // A boot whose driver has not run yet, with the section (if any) in the
  // driver's file and, if asked, an HII database.
  sim::Boot& PowerOn(const std::optional<Bytes>& section, bool with_hii = true) {
    fv_.reset();
    hii_.reset();
    sim::Boot& boot = machine_.PowerOn();
    db_ = nullptr;
    if (with_hii) {
      if (void* found = boot.protocols().Find(kHiiProtocolGuid)) {
        db_ = sim::HiiDatabase::FromProtocol(static_cast<EFI_HII_PROTOCOL*>(found));
      } else {
        hii_ = std::make_unique<sim::HiiDatabase>(sim::PoolHooks::FromPool(boot.pool()));
        EXPECT_EQ(hii_->Install(boot.boot_services()), EFI_SUCCESS);
        db_ = hii_.get();
      }
    } else {
      EXPECT_EQ(boot.protocols().Find(kHiiProtocolGuid), nullptr);
    }
    fv_ = std::make_unique<sim::FirmwareVolume>(sim::PoolHooks::FromPool(boot.pool()));
    EXPECT_EQ(fv_->Install(boot.boot_services()), EFI_SUCCESS);
    sim::FfsFile file;
    file.name = boot.profile().image.file_guid;
    fv_->AddFile(file);
    if (section) fv_->AddSection(file.name, EFI_SECTION_FREEFORM_SUBTYPE_GUID, *section);
    fv_->DescribeLoadedImage(boot.loaded_image(), file.name);
    return boot;
  }

  // The six form sets, each with a variable pack of defaults before it, then
  // an English and French string group.
  static Bytes SixFormSets() {
    std::vector<Bytes> runs;
    for (UINT16 c : kClasses) {
      Bytes defaults(kSetupDataSize, 0);
      defaults[200] = c == 1 ? 0x01 : c == 2 ? 0x02 : 0x00;
      defaults[600] = c == 32 ? 0x10 : 0x00;
      runs.push_back(VariablePack(0, u"Setup", defaults));
      runs.push_back(FormPack(kSetupVariableGuid, c));
    }
    runs.push_back(StringGroup({Language(u"eng", u"English"), Language(u"fra", u"Francais")}));
    return sim::BuildHiiResourceSection(kHiiResourceSectionGuid, runs);
  }

  std::vector<std::u16string> NamesWritten(const sim::Boot& boot) const {
    std::vector<std::u16string> names;
    for (const auto& call : const_cast<sim::Boot&>(boot).SetVariableCalls()) names.push_back(call.name);
    return names;
  }
  static bool Contains(const std::vector<std::u16string>& names, const std::u16string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  }

  sim::Machine machine_{sim::MachineOptions{{}, sim::PlainUefiProfile()}};
  std::unique_ptr<sim::HiiDatabase> hii_;
  std::unique_ptr<sim::FirmwareVolume> fv_;
  sim::HiiDatabase* db_ = nullptr;
};

TEST_F(BootTest, FirstStartRegistersTheFormSetsAndStoresTheirMergedDefaults) {
  sim::Boot& boot = PowerOn(SixFormSets());
  boot.RunDriver();

  ASSERT_EQ(db_->CallCount(sim::HiiMember::NewPack), 6u);
  for (UINT16 c : kClasses) {
    const auto handles = db_->FindFormSets(c, 0, &kSetupVariableGuid);
    ASSERT_EQ(handles.size(), 1u) << "class " << c;
    const auto info = db_->HandleInfo(handles[0]);
    EXPECT_EQ(info->variable_pack_count, 1u);
    EXPECT_NE(info->callback_handle, 0u) << "class " << c << " has no callback interface";
  }

  const auto setup = machine_.variables().Data(u"Setup", kSetupVariableGuid);
  ASSERT_TRUE(setup.has_value());
  ASSERT_EQ(setup->size(), kSetupDataSize);
  EXPECT_EQ((*setup)[200], 0x03);  // classes 1 and 2
  EXPECT_EQ((*setup)[600], 0x10);  // class 32

  const Bytes codes{'e', 'n', 'g', 'f', 'r', 'a'};
  EXPECT_EQ(machine_.variables().Data(u"LangCodes", kGlobalVariableGuid), codes);
  EXPECT_EQ(machine_.variables().Data(u"LastLangCodes", kSetupVariableGuid), codes);
  EXPECT_EQ(machine_.variables().Data(u"Lang", kGlobalVariableGuid), (Bytes{'e', 'n', 'g'}));

  void* offered = nullptr;
  ASSERT_EQ(boot.protocols().HandleProtocol(boot.image_handle(), &kFormRegistrationProtocolGuid, &offered),
            EFI_SUCCESS);
  EXPECT_NE(static_cast<FormRegistrationProtocol*>(offered)->RegisterImageForms, nullptr);
  EXPECT_EQ(boot.pool().Stats().outstanding_blocks, 0u) << "registration left pool memory behind";
}

// Each form set gets its own callback record, installed before its
// registration in the order of the six records, and the strings with it;
// the main page gets its firmware information.
TEST_F(BootTest, EachFormSetGetsItsOwnCallbackRecordTheStringsAndTheMainPageItsFirmwareInformation) {
  sim::Boot& boot = PowerOn(SixFormSets());
  boot.RunDriver();

  // The six records, and the main page's key-range interface, which its
  // string initialisation installs and re-points the main page to.
  auto records = boot.protocols().InstancesOf(kFormCallbackProtocolGuid);
  const EFI_HII_HANDLE main = db_->FindFormSets(1, 0, &kSetupVariableGuid).at(0);
  const auto main_callback = reinterpret_cast<EFI_HANDLE>(db_->HandleInfo(main)->callback_handle);
  ASSERT_EQ(std::erase_if(records, [&](const auto& r) { return r.handle == main_callback; }), 1u);
  ASSERT_EQ(records.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(kClasses[i]);
    const auto* record = static_cast<const FormCallbackRecord*>(records[i].interface);
    EXPECT_EQ(record->Class, kClasses[i]);
    EXPECT_EQ(record->SubClass, 0);
    EXPECT_EQ(record->Interface.NvRead, nullptr);
    EXPECT_EQ(record->Interface.NvWrite, nullptr);
    EXPECT_NE(record->Interface.Callback, nullptr);
    EXPECT_EQ(record->Interface.Callback, static_cast<const FormCallbackRecord*>(records[0].interface)->Interface.Callback)
        << "every record reaches the one item dispatcher";
    const auto handles = db_->FindFormSets(kClasses[i], 0, &kSetupVariableGuid);
    ASSERT_EQ(handles.size(), 1u);
    EXPECT_EQ(db_->HandleInfo(handles[0])->language_count, 2u) << "registered with the strings";
    // The main page's callback may be re-pointed later in the boot; the
    // others keep the handle of their record.
    if (kClasses[i] != 1)
      EXPECT_EQ(reinterpret_cast<EFI_HANDLE>(db_->HandleInfo(handles[0])->callback_handle), records[i].handle);
  }

  const CHAR16* vendor = boot.system_table()->FirmwareVendor;
  ASSERT_NE(vendor, nullptr);
  EXPECT_EQ(db_->String(main, 10), std::u16string(vendor));
  const EFI_HII_HANDLE advanced = db_->FindFormSets(2, 0, &kSetupVariableGuid).at(0);
  EXPECT_NE(db_->String(advanced, 10), std::u16string(vendor)) << "only the main page gets it";
}

TEST_F(BootTest, RegistrationRunsOncePerStartAndAgainInTheNextStart) {
  PowerOn(SixFormSets()).RunDriver();
  // Without "LastLangCodes" the entry point registers at once, and once more
  // before it returns; the second call must do nothing.
  machine_.variables().Erase(u"LastLangCodes", kSetupVariableGuid);
  sim::Boot& boot = PowerOn(SixFormSets());
  boot.RunDriver();
  EXPECT_EQ(db_->CallCount(sim::HiiMember::NewPack), 6u);
  EXPECT_EQ(boot.protocols().InstancesOf(kFormRegistrationProtocolGuid).size(), 1u);
  // One callback interface per form set, and the main page's key-range
  // interface, attached once.
  EXPECT_EQ(boot.protocols().InstancesOf(kFormCallbackProtocolGuid).size(), 7u);
}

TEST_F(BootTest, WithoutASectionNoFormSetIsAnnouncedAndNoLanguageIsPublished) {
  sim::Boot& boot = PowerOn(std::nullopt);
  boot.RunDriver();
  EXPECT_EQ(db_->CallCount(sim::HiiMember::NewPack), 0u);
  const auto names = NamesWritten(boot);
  EXPECT_TRUE(Contains(names, u"Setup"));
  EXPECT_FALSE(Contains(names, u"LangCodes"));
  EXPECT_FALSE(Contains(names, u"LastLangCodes"));
  EXPECT_FALSE(Contains(names, u"Lang"));
  EXPECT_EQ(boot.protocols().InstancesOf(kFormRegistrationProtocolGuid).size(), 1u);
}

TEST_F(BootTest, WithoutTheHiiDatabaseNothingIsRegistered) {
  sim::Boot& boot = PowerOn(SixFormSets(), /*with_hii=*/false);
  boot.RunDriver();
  const auto names = NamesWritten(boot);
  EXPECT_TRUE(Contains(names, u"Setup"));
  EXPECT_FALSE(Contains(names, u"LangCodes"));
  const auto setup = machine_.variables().Data(u"Setup", kSetupVariableGuid);
  ASSERT_TRUE(setup.has_value());
  EXPECT_EQ((*setup)[200], 0x00);
  EXPECT_EQ(boot.protocols().InstancesOf(kFormCallbackProtocolGuid).size(), 0u);
}

}  // namespace
}  // namespace core_hii_test
