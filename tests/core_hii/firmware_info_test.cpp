// The main page's firmware information, the Class-2 version line, and what
// OnFormSetRegistered does for a registered form set.
#include <gtest/gtest.h>

#include <cstring>

#include <algorithm>

#include "pages/firmware_info.h"
#include "entry/registration.h"
#include "setup/setup_data.h"
#include "services/core_hii.h"
#include "test_firmware.h"
#include "test_packs.h"

namespace core_hii_test {
namespace {

class FirmwareInfoTest : public FirmwareTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(LocateCoreHii(), EFI_SUCCESS);
    // The handle belongs to a form set of class 1 with English strings. The tests below pass it
    // straight to the initialisers, so these run without OnFormSetRegistered.
    handle_ = fw.RegisterPacks({FormPack(kSetupVariableGuid, 1), EnglishGroup()});
  }
  std::optional<std::u16string> Token(STRING_REF token) const { return fw.hii.String(handle_, token); }
  // Tokens come back in call order with repeats kept, so a comparison against a list also catches
  // a string written twice or in the wrong order.
  std::vector<STRING_REF> TokensWritten() const {
    std::vector<STRING_REF> out;
    for (const NewStringCall& c : fw.new_strings) out.push_back(c.token);
    return out;
  }
  EFI_HII_HANDLE handle_ = 0;
};

// One vendor and revision pair with the texts expected for it. A vendor of nullopt stands for a
// firmware table without a vendor string.
struct FirmwareCase {
  const char* title;
  std::optional<std::u16string> vendor;
  uint32_t revision;
  std::u16string vendor_text;
  std::u16string revision_text;
};

void PrintTo(const FirmwareCase& c, std::ostream* os) { *os << c.title; }

class FirmwareFieldsTest : public FirmwareInfoTest, public ::testing::WithParamInterface<FirmwareCase> {};

// The high half of the revision is printed in decimal. The low half is split into its hundreds,
// its tens digit and its units digit. 0x00040278 has 4 above and 0x278 = 632 below, which gives
// 4.6.3.2. The hundreds are not cut to one digit: 0x03E8 = 1000 gives 10.0.0, and 0xFFFF = 65535
// gives 655.3.5.
TEST_P(FirmwareFieldsTest, VendorAndRevisionTexts) {
  const FirmwareCase& c = GetParam();
  fw.SetFirmwareFields(c.vendor, c.revision);
  InitFirmwareInfo(handle_);
  EXPECT_EQ(Token(10), c.vendor_text);
  EXPECT_EQ(Token(11), c.revision_text);
  EXPECT_EQ(Token(12), u"VORTEN1.86C.0.B00 . TODAY5 NOW3");
  EXPECT_EQ(Token(13), u"07/08/2010 21:15:34");
  // Exactly four writes, in token order. The main page test below relies on the same order when it
  // looks at the tail of the writes.
  EXPECT_EQ(TokensWritten(), (std::vector<STRING_REF>{10, 11, 12, 13}));
  for (const NewStringCall& call : fw.new_strings) EXPECT_EQ(call.language, u"   ");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FirmwareFieldsTest,
    ::testing::Values(
        FirmwareCase{"VendorGiven", u"Firmware Maker", 0x00040278, u"Firmware Maker", u"4.6.3.2"},
        FirmwareCase{"VendorNull", std::nullopt, 0x00010000, u"Brambleworth", u"1.0.0.0"},
        FirmwareCase{"RevisionZero", u"X", 0, u"X", u"4.6.3.2"},
        FirmwareCase{"HighOneLowZero", u"X", 0x00010000, u"X", u"1.0.0.0"},
        FirmwareCase{"LowHalfFive", u"X", 0x00020005, u"X", u"2.0.0.5"},
        FirmwareCase{"LowHalfOneThousand", u"X", 0x000303E8, u"X", u"3.10.0.0"},
        FirmwareCase{"LowHalfLargest", u"X", 0xFFFFFFFF, u"X", u"65535.655.3.5"},
        FirmwareCase{"HighHalfZeroLowNonZero", u"X", 0x0000002A, u"X", u"0.0.4.2"}),
    [](const auto& info) { return std::string(info.param.title); });

TEST_F(FirmwareInfoTest, PageVersionOnlyOnClassTwo) {
  // The single-bit classes from 1 to 64 with 2 left out. They run first, so the empty write list
  // is checked before class 2 adds its string.
  for (PageClass c : {PageClass(1), PageClass(4), PageClass(8), PageClass(16), PageClass(32), PageClass(64)})
    InitPageVersion(handle_, c);
  EXPECT_TRUE(fw.new_strings.empty());
  InitPageVersion(handle_, 2);
  EXPECT_EQ(Token(1535), u"V 2.01.02");
}

// ---- OnFormSetRegistered ------------------------------------------------------

class OnFormSetRegisteredTest : public FirmwareInfoTest {
 protected:
  void SetUp() override {
    FirmwareInfoTest::SetUp();
    // SetupBuffer is global and outlives a test, so a 0x5A merged by an earlier test would
    // otherwise still be at byte 500.
    std::memset(SetupBuffer.Bytes, 0, kSetupDataSize);
  }
  void TearDown() override {
    std::memset(SetupBuffer.Bytes, 0, kSetupDataSize);
    FirmwareInfoTest::TearDown();
  }
  // The default image is zero except for byte 500. Finding 0x5A there in SetupBuffer therefore
  // shows that the defaults of this form set were merged, and 0 shows that they were not.
  EFI_HII_HANDLE FormSetWithDefaults(UINT16 form_class) {
    Bytes data(kSetupDataSize, 0);
    data[500] = 0x5A;
    return fw.RegisterPacks({FormPack(kSetupVariableGuid, form_class), EnglishGroup(),
                             VariablePack(0, u"Setup", data)});
  }
};

TEST_F(OnFormSetRegisteredTest, UnmatchedOrUnregisteredFormSetsGetNothing) {
  const EFI_HII_HANDLE handle = FormSetWithDefaults(1);
  // The last member is the form set's handle, and 0 marks it as not registered. The handle passed
  // beside it is valid, so it is the zero in the record that stops the work.
  FormSetInfo unregistered{&kSetupVariableGuid, nullptr, 1, 0, 0};
  OnFormSetRegistered(handle, nullptr);
  OnFormSetRegistered(handle, &unregistered);
  EXPECT_TRUE(fw.new_strings.empty());
  EXPECT_EQ(SetupBuffer.Bytes[500], 0);
}

TEST_F(OnFormSetRegisteredTest, MainPageGetsFirmwareInformationAndDefaults) {
  const EFI_HII_HANDLE handle = FormSetWithDefaults(1);
  FormSetInfo info{&kSetupVariableGuid, nullptr, 1, 0, handle};
  // Registering the packs may have logged HII calls of its own; from here the log holds what
  // OnFormSetRegistered does.
  fw.hii_calls.clear();
  OnFormSetRegistered(handle, &info);
  // After the string-initialisation table: the firmware information, then
  // the defaults merge, the last calls of all.
  const auto written = TokensWritten();
  // Stops the test before end() - 4 could point in front of the vector. The size check before
  // end() - 5 does the same for the call log.
  ASSERT_GE(written.size(), 4u);
  EXPECT_EQ(std::vector<STRING_REF>(written.end() - 4, written.end()), (std::vector<STRING_REF>{10, 11, 12, 13}));
  using M = sim::HiiMember;
  const std::vector<M> tail = {M::NewString, M::NewString, M::NewString, M::NewString, M::GetDefaultImage};
  ASSERT_GE(fw.hii_calls.size(), tail.size());
  EXPECT_EQ(std::vector<M>(fw.hii_calls.end() - 5, fw.hii_calls.end()), tail);
  EXPECT_EQ(fw.hii.String(handle, 10), u"Test Vendor");
  EXPECT_EQ(SetupBuffer.Bytes[500], 0x5A);
}

TEST_F(OnFormSetRegisteredTest, OtherPagesGetTheirInitialisersAndDefaults) {
  const EFI_HII_HANDLE handle = FormSetWithDefaults(2);
  FormSetInfo info{&kSetupVariableGuid, nullptr, 2, 0, handle};
  OnFormSetRegistered(handle, &info);
  const auto written = TokensWritten();
  // These are the main page's tokens; a class 2 form set must not have its own strings of those
  // numbers overwritten.
  for (STRING_REF main_token : {10, 11, 12, 13})
    EXPECT_EQ(std::count(written.begin(), written.end(), main_token), 0) << main_token;
  EXPECT_EQ(fw.hii.String(handle, 1535), u"V 2.01.02");
  EXPECT_EQ(SetupBuffer.Bytes[500], 0x5A);
}

}  // namespace
}  // namespace core_hii_test
