// The simulated platform drivers behind the processor and revision pages:
// how their interfaces answer calls the driver does not make (another
// processor, another interrupt), and where they leave their facts. What
// their profile sections refuse is in profile_test.cpp.
#include <gtest/gtest.h>

#include "services/guids.h"
#include "setup/setup_data.h"
#include "sim/machine.h"
#include "sim/platform/cpu_info.h"
#include "sim/platform/legacy_bios.h"
#include "sim_test_support.h"

namespace {

// The refused index comes first, while record is still null, so the null check after it shows that
// a failed call leaves the output pointer unwritten.
TEST(ProcessorPlatform, GetInfoKnowsOnlyProcessorZero) {
  sim::Machine machine{std::filesystem::path{}};
  sim::Boot& boot = machine.PowerOn();
  auto* cpu = static_cast<CpuInfoProtocol*>(boot.protocols().Find(kCpuInfoProtocolGuid));
  ASSERT_NE(cpu, nullptr);
  CpuInfoRecord* record = nullptr;
  EXPECT_EQ(cpu->GetInfo(cpu, 1, &record), EFI_INVALID_PARAMETER);
  EXPECT_EQ(record, nullptr);
  ASSERT_EQ(cpu->GetInfo(cpu, 0, &record), EFI_SUCCESS);
  // Comparing addresses shows that the interface hands out the component's own record and not a
  // copy.
  EXPECT_EQ(record, &boot.Component<sim::CpuInfoComponent>()->record());
  EXPECT_EQ(record->Identifier, 0x00020655u) << "CPUID leaf 1 unless the profile names one";
  EXPECT_EQ(record->Speed, 2400u);
  EXPECT_EQ(record->BusClock, 533u);
}

// The return value repeats the carry flag, so kTrue is a refusal. Both the interrupt number and AX
// have to match: 0x15 with 0x5F02 and 0x10 with 0x5F01 fail, 0x15 with 0x5F01 succeeds.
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
  // Clearing the set drops the carry left by the refusal. AX is set once for the next two calls,
  // so the refusal under 0x10 must leave it as it is.
  regs = {};
  regs.X.AX = 0x5F01;
  EXPECT_EQ(bios->Int86(bios, 0x10, &regs), kTrue) << "another interrupt";
  EXPECT_EQ(bios->Int86(bios, 0x15, &regs), kFalse);
  EXPECT_EQ(regs.X.AX, 0x005F);
  EXPECT_EQ(regs.X.DX, 0x3139);
  EXPECT_EQ(regs.X.BX, 0x3234);
  // Refused calls are recorded as well as the answered one.
  EXPECT_EQ(boot.Component<sim::LegacyBiosComponent>()->calls().size(), 3u);
}

// The platform's bytes reach a stored record of the record's size only; the
// first start finds no record to write them into.
TEST(ProcessorPlatform, PlatformBytesGoIntoAStoredRecordOfTheRightSize) {
  sim::Machine machine{std::filesystem::path{}};
  machine.PowerOn();
  EXPECT_FALSE(machine.variables().Find(u"Setup", kSetupVariableGuid));

  // A zero-filled record of the exact size is in the store before the second start, so the
  // non-zero bytes checked below were written by that start.
  machine.variables().Put({u"Setup", kSetupVariableGuid, kSetupAttributes, std::vector<uint8_t>(kSetupDataSize)});
  machine.PowerOn();
  auto setup = machine.variables().Find(u"Setup", kSetupVariableGuid);
  EXPECT_EQ(setup->data[SetupField::ProcessorCodeName], 5);
  EXPECT_EQ(setup->data[SetupField::BoardId], 1);
  EXPECT_EQ(setup->data[SetupField::BoardFabId], 2);
  EXPECT_EQ(setup->attributes, kSetupAttributes);

  // One byte over the size and filled with 0xEE: comparing the whole vector catches a write to any
  // field.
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
  // Bits 2 (boot service access) and 4 (runtime access) without 1 (non-volatile).
  EXPECT_EQ(nb->attributes, 6u);
  // A word is stored low byte first, so 0x0012 gives 12 00; ECRev2 below is a single byte.
  EXPECT_EQ(nb->data, (std::vector<uint8_t>{0x12, 0x00}));
  EXPECT_EQ(machine.variables().Find(u"ECRev2", kGlobalVariableGuid)->data, std::vector<uint8_t>{0x17});
  EXPECT_FALSE(machine.variables().Find(u"SBRev", kGlobalVariableGuid));
}

}  // namespace
