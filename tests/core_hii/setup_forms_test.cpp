// The driver's own registration, RegisterSetupForms, runs once per start:
// in this program only this test calls it, so its first call is the
// driver's first.
#include <gtest/gtest.h>

#include "core/dispatch.h"
#include "core/registration.h"
#include "core/services/guids.h"
#include "test_firmware.h"
#include "test_packs.h"

namespace core_hii_test {
namespace {

using RegisterSetupFormsTest = FirmwareTest;

TEST_F(RegisterSetupFormsTest, RegistersTheSixFormSetsOnceAndOffersRegistration) {
  if (SetupFormSetInfo[0].HiiHandle != 0) GTEST_SKIP() << "RegisterSetupForms already ran in this program";
  std::vector<Bytes> runs;
  const UINT16 classes[] = {1, 2, 4, 8, 16, 32};
  for (UINT16 c : classes) runs.push_back(FormPack(kSetupVariableGuid, c));
  runs.push_back(StringGroup({Language(u"eng", u"English"), Language(u"fra", u"Francais")}));
  fw.sections = {sim::BuildHiiResourceSection(kHiiResourceSectionGuid, runs)};

  RegisterSetupForms();

  ASSERT_EQ(fw.new_packs.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(fw.new_packs[i].status, EFI_SUCCESS);
    EXPECT_EQ(fw.new_packs[i].packs.size(), 2u);  // the form pack and the strings
    EXPECT_EQ(SetupFormSetInfo[i].Class, classes[i]);
    EXPECT_EQ(SetupFormSetInfo[i].HiiHandle, fw.new_packs[i].handle);
    // Each form set's callbacks reach the item dispatcher through its record.
    const auto info = fw.hii.HandleInfo(fw.new_packs[i].handle);
    ASSERT_TRUE(info.has_value());
    auto* record = static_cast<FormCallbackRecord*>(
        fw.Find(reinterpret_cast<EFI_HANDLE>(info->callback_handle), kFormCallbackProtocolGuid));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record, SetupFormSetInfo[i].FormCallback);
    EXPECT_EQ(record->Interface.Callback, ItemCallbackDispatch);
    EXPECT_EQ(record->Interface.NvRead, nullptr);
    EXPECT_EQ(record->Interface.NvWrite, nullptr);
    EXPECT_EQ(record->Class, classes[i]);
    EXPECT_EQ(record->SubClass, 0);
  }

  // The language variables come from the main form set.
  EXPECT_EQ(fw.variables.Data(u"LangCodes", kGlobalVariableGuid), (Bytes{'e', 'n', 'g', 'f', 'r', 'a'}));
  EXPECT_EQ(fw.variables.Data(u"LastLangCodes", kSetupVariableGuid), (Bytes{'e', 'n', 'g', 'f', 'r', 'a'}));

  // RegisterImageForms is offered on the image handle.
  auto* offered = static_cast<FormRegistrationProtocol*>(fw.Find(ImageHandle(), kFormRegistrationProtocolGuid));
  ASSERT_NE(offered, nullptr);
  EXPECT_EQ(offered->RegisterImageForms, RegisterImageForms);

  // The main page got its firmware information.
  EXPECT_EQ(fw.hii.String(SetupFormSetInfo[0].HiiHandle, 10), u"Test Vendor");

  const size_t installs = fw.protocols.size();
  const size_t writes = fw.variables.SetLog().size();
  const uint64_t reads = fw.section_reads;
  RegisterSetupForms();
  EXPECT_EQ(fw.new_packs.size(), 6u);
  EXPECT_EQ(fw.protocols.size(), installs);
  EXPECT_EQ(fw.variables.SetLog().size(), writes);
  EXPECT_EQ(fw.section_reads, reads);
}

}  // namespace
}  // namespace core_hii_test
