// The simulated platform drivers behind the processor and revision pages:
// what their profile sections refuse, and how their interfaces answer calls
// the driver does not make (another processor, another interrupt).
#include <string>

#include <gtest/gtest.h>

#include "core/services/guids.h"
#include "core/setup_data.h"
#include "sim/machine.h"
#include "sim/platform/cpu_info.h"
#include "sim/platform/legacy_bios.h"
#include "sim_test_support.h"

namespace {

struct ErrorCase {
  const char* what;
  const char* text;
  const char* message;
};

const ErrorCase kErrors[] = {
    {"unknown processor field", R"({"cpu_info": {"cache": 1}})", "at /cpu_info/cache: unknown field \"cache\""},
    {"core count", R"({"cpu_info": {"core_count": 256}})",
     "at /cpu_info/core_count: value 256 is out of range (0 to 255)"},
    {"speed", R"({"cpu_info": {"speed": "fast"}})", "at /cpu_info/speed: expected a number"},
    {"brand outside 8 bits", R"({"cpu_info": {"brand": "Proc\u0100"}})",
     "at /cpu_info/brand: a brand text holds 8-bit characters only"},
    {"brand present", R"({"cpu_info": {"brand_present": 0}})", "at /cpu_info/brand_present: expected"},
    {"push trigger", R"({"setup_value_sink": {"push_trigger": "yes"}})", "at /setup_value_sink/push_trigger: expected"},
    {"video BIOS register", R"({"legacy_bios": {"video_revision_dx": 65536}})",
     "at /legacy_bios/video_revision_dx: value 65536 is out of range (0 to 65535)"},
    {"byte revision", R"({"revisions": {"ec_rev1": 256}})",
     "at /revisions/ec_rev1: value 256 is out of range (0 to 255)"},
    {"word revision", R"({"revisions": {"sb_rev": 65536}})",
     "at /revisions/sb_rev: value 65536 is out of range (0 to 65535)"},
    {"board id", R"({"board": {"board_id": -1}})", "at /board/board_id:"},
    {"unknown board field", R"({"board": {"colour": 1}})", "at /board/colour: unknown field \"colour\""},
};

class ProcessorPlatformErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ProcessorPlatformErrors, NameFilePointerAndReason) {
  try {
    (void)sim::ParseProfile(GetParam().text, "test.json");
    FAIL() << "accepted";
  } catch (const sim::ProfileError& e) {
    const std::string expected = std::string("test.json: ") + GetParam().message;
    EXPECT_EQ(std::string(e.what()).substr(0, expected.size()), expected) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProcessorPlatformErrors, ::testing::ValuesIn(kErrors),
                         [](const auto& info) { return simtest::CaseName(info.param.what); });

TEST(ProcessorPlatform, GetInfoKnowsOnlyProcessorZero) {
  sim::Machine machine{std::filesystem::path{}};
  sim::Boot& boot = machine.PowerOn();
  auto* cpu = static_cast<CpuInfoProtocol*>(boot.protocols().Find(kCpuInfoProtocolGuid));
  ASSERT_NE(cpu, nullptr);
  CpuInfoRecord* record = nullptr;
  EXPECT_EQ(cpu->GetInfo(cpu, 1, &record), EFI_INVALID_PARAMETER);
  EXPECT_EQ(record, nullptr);
  ASSERT_EQ(cpu->GetInfo(cpu, 0, &record), EFI_SUCCESS);
  EXPECT_EQ(record, &boot.Component<sim::CpuInfoComponent>()->record());
  EXPECT_EQ(record->Identifier, 0x00020655u) << "CPUID leaf 1 unless the profile names one";
  EXPECT_EQ(record->Speed, 2400u);
  EXPECT_EQ(record->BusClock, 533u);
}

TEST(ProcessorPlatform, Int86AnswersOnlyTheVideoBiosRevisionQuery) {
  sim::Machine machine{std::filesystem::path{}};
  sim::Boot& boot = machine.PowerOn();
  auto* bios = static_cast<EFI_LEGACY_BIOS_PROTOCOL*>(boot.protocols().Find(kLegacyBiosProtocolGuid));
  ASSERT_NE(bios, nullptr);
  EFI_IA32_REGISTER_SET regs{};
  regs.X.AX = 0x5F02;
  regs.X.DX = 0x1111;
  EXPECT_EQ(bios->Int86(bios, 0x15, &regs), kTrue) << "carry set: not supported";
  EXPECT_EQ(regs.X.DX, 0x1111);
  EXPECT_EQ(regs.X.Flags & 1, 1);
  regs = {};
  regs.X.AX = 0x5F01;
  EXPECT_EQ(bios->Int86(bios, 0x10, &regs), kTrue) << "another interrupt";
  EXPECT_EQ(bios->Int86(bios, 0x15, &regs), kFalse);
  EXPECT_EQ(regs.X.AX, 0x005F);
  EXPECT_EQ(regs.X.DX, 0x3139);
  EXPECT_EQ(regs.X.BX, 0x3234);
  EXPECT_EQ(boot.Component<sim::LegacyBiosComponent>()->calls().size(), 3u);
}

// The platform's bytes reach a stored record of the record's size only; the
// first start finds no record to write them into.
TEST(ProcessorPlatform, PlatformBytesGoIntoAStoredRecordOfTheRightSize) {
  sim::Machine machine{std::filesystem::path{}};
  machine.PowerOn();
  EXPECT_FALSE(machine.variables().Find(u"Setup", kSetupVariableGuid));

  machine.variables().Put({u"Setup", kSetupVariableGuid, kSetupAttributes, std::vector<uint8_t>(kSetupDataSize)});
  machine.PowerOn();
  auto setup = machine.variables().Find(u"Setup", kSetupVariableGuid);
  EXPECT_EQ(setup->data[SetupField::ProcessorCodeName], 5);
  EXPECT_EQ(setup->data[SetupField::BoardId], 1);
  EXPECT_EQ(setup->data[SetupField::BoardFabId], 2);
  EXPECT_EQ(setup->attributes, kSetupAttributes);

  const std::vector<uint8_t> longer(kSetupDataSize + 1, 0xEE);
  machine.variables().Put({u"Setup", kSetupVariableGuid, kSetupAttributes, longer});
  machine.PowerOn();
  EXPECT_EQ(machine.variables().Find(u"Setup", kSetupVariableGuid)->data, longer);
}

TEST(ProcessorPlatform, RevisionVariablesAreVolatileAndLeftOutWhenNull) {
  nlohmann::json profile = sim::DefaultProfileJson();
  profile["revisions"]["sb_rev"] = nullptr;
  sim::Machine machine{sim::MachineOptions{{}, sim::ProfileFromJson(profile, "test")}};
  machine.PowerOn();
  const auto nb = machine.variables().Find(u"NBRev", kGlobalVariableGuid);
  ASSERT_TRUE(nb);
  EXPECT_EQ(nb->attributes, 6u);
  EXPECT_EQ(nb->data, (std::vector<uint8_t>{0x12, 0x00}));
  EXPECT_EQ(machine.variables().Find(u"ECRev2", kGlobalVariableGuid)->data, std::vector<uint8_t>{0x17});
  EXPECT_FALSE(machine.variables().Find(u"SBRev", kGlobalVariableGuid));
}

}  // namespace
