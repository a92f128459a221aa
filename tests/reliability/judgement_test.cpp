// The harness's own judgement: a sweep that can never fail proves nothing,
// so these show that each kind of wrong record or wrong run is reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "core/services/guids.h"
#include "core/setup_data.h"
#include "harness.h"
#include "setup_ownership.h"
#include "sim/boot.h"

namespace reliability {
namespace {

std::vector<uint8_t> Record(uint8_t fill) { return std::vector<uint8_t>(kSetupDataSize, fill); }

struct ChangeCase {
  const char* name;
  size_t offset;
  uint8_t value;
  bool wrong;
};

class RecordChange : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(RecordChange, IsJudgedByTheOwnerOfTheByte) {
  const ChangeCase& c = GetParam();
  const std::vector<uint8_t> before = Record(0x00);
  std::vector<uint8_t> after = before;
  after[c.offset] = c.value;
  EXPECT_EQ(!RecordChangeProblems(before, after, 0x00020655).empty(), c.wrong);
}

INSTANTIATE_TEST_SUITE_P(
    Judgement, RecordChange,
    ::testing::Values(ChangeCase{"question_byte", 200, 1, true},
                      ChangeCase{"platform_byte", SetupField::BoardId, 3, true},
                      ChangeCase{"byte_after_the_tags", 1886, 1, true},
                      ChangeCase{"tag_text", SetupField::IdentityTag2 + 29, 0x41, false},
                      ChangeCase{"flag_set", SetupField::BatteryPresent1, 1, false},
                      ChangeCase{"flag_out_of_range", SetupField::BatteryPresent1, 2, true},
                      ChangeCase{"password_slot_flag", SetupField::PasswordSlotStateEnd - 1, 1, false},
                      ChangeCase{"password_slot_past_the_end", SetupField::PasswordSlotStateEnd, 1, true},
                      ChangeCase{"cleared_only_byte_set", SetupField::StartClearedFlag, 1, true},
                      ChangeCase{"signature_right", SetupField::CpuFamilyModel, 0x50, false},
                      ChangeCase{"signature_wrong", SetupField::CpuFamilyModel, 0x51, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecordJudgement, ClearingAForcedByteIsAllowedSettingItIsNot) {
  std::vector<uint8_t> before = Record(0x00);
  before[SetupField::CpuFeatureASetting] = 1;
  std::vector<uint8_t> after = before;
  after[SetupField::CpuFeatureASetting] = 0;
  EXPECT_TRUE(RecordChangeProblems(before, after, std::nullopt).empty());
  EXPECT_FALSE(RecordChangeProblems(after, before, std::nullopt).empty());
}

TEST(RecordJudgement, AShortRecordCountsAsExtendedWithZeros) {
  const std::vector<uint8_t> before(100, 0x33);
  std::vector<uint8_t> after = Record(0x00);
  std::fill(after.begin(), after.begin() + 100, 0x33);
  EXPECT_TRUE(RecordChangeProblems(before, after, std::nullopt).empty());
  after[500] = 1;
  EXPECT_FALSE(RecordChangeProblems(before, after, std::nullopt).empty());
}

TEST(RecordJudgement, ARecordOfTheWrongSizeIsWrong) {
  EXPECT_FALSE(RecordChangeProblems(Record(0), std::vector<uint8_t>(kSetupDataSize + 1), std::nullopt).empty());
}

TEST(RecordJudgement, ACreatedRecordHoldsOnlyBitsTheDefaultsSet) {
  std::vector<uint8_t> reference = Record(0x00);
  reference[300] = 0x0F;
  reference[SetupField::CpuFeatureASetting] = 1;  // a default of a driver-owned byte
  std::vector<uint8_t> created = reference;
  created[300] = 0x05;  // a default image left out
  EXPECT_TRUE(CreatedRecordProblems(reference, created, std::nullopt).empty());
  created[300] = 0x10;
  EXPECT_FALSE(CreatedRecordProblems(reference, created, std::nullopt).empty());
}

// Whole runs: a clean one reaches the driver and holds; a step that does
// what the driver must not do (standing in for a faulty driver) is reported.
TEST(RunJudgement, ACleanRunReachesTheDriverAndHolds) {
  const RunReport r = RunInProcess(NormalStart());
  EXPECT_TRUE(r.Held()) << r.Summary();
  EXPECT_GT(r.allocations, 0u);
  EXPECT_GT(r.set_calls, 0u);
  EXPECT_GT(r.callbacks, 0u);
  ASSERT_TRUE(r.setup.has_value());
  EXPECT_EQ(r.setup->size(), kSetupDataSize);
}

EFI_STATUS WriteAsTheDriver(sim::Boot& boot, const char16_t* name, const EFI_GUID& guid, uint32_t attributes,
                            std::vector<uint8_t> data) {
  return boot.CallDriver([&] {
    return boot.runtime_services()->SetVariable(name, &guid, attributes, data.size(), data.data());
  });
}

struct WrongStep {
  const char* name;
  std::function<void(sim::Boot&)> step;
  const char* reported;  // part of the problem reported
};

class RunJudgementOfAWrongStep : public ::testing::TestWithParam<WrongStep> {};

TEST_P(RunJudgementOfAWrongStep, IsReported) {
  Scenario s = NormalStart();
  s.extra_step = GetParam().step;
  const RunReport r = RunInProcess(s);
  EXPECT_FALSE(r.Held());
  EXPECT_NE(r.Summary().find(GetParam().reported), std::string::npos) << r.Summary();
}

INSTANTIATE_TEST_SUITE_P(
    Judgement, RunJudgementOfAWrongStep,
    ::testing::Values(
        WrongStep{"foreign_byte_of_the_record",
                  [](sim::Boot& boot) {
                    auto record = *boot.variables().Data(u"Setup", kSetupVariableGuid);
                    record[200] ^= 0x40;
                    WriteAsTheDriver(boot, u"Setup", kSetupVariableGuid, kSetupAttributes, record);
                  },
                  "byte 200 changed"},
        WrongStep{"record_of_the_wrong_size",
                  [](sim::Boot& boot) {
                    WriteAsTheDriver(boot, u"Setup", kSetupVariableGuid, kSetupAttributes,
                                     std::vector<uint8_t>(kSetupDataSize - 1));
                  },
                  "1955 bytes"},
        WrongStep{"variable_of_another_driver",
                  [](sim::Boot& boot) { WriteAsTheDriver(boot, u"ECRev1", kSetupVariableGuid, 3, {1}); },
                  "not one of its variables"},
        WrongStep{"existing_lang_rewritten",
                  [](sim::Boot& boot) { WriteAsTheDriver(boot, u"Lang", kGlobalVariableGuid, 7, {'f', 'r', 'a'}); },
                  "which existed"},
        WrongStep{"pool_block_left",
                  [](sim::Boot& boot) {
                    VOID* block = nullptr;
                    boot.CallDriver([&] { return boot.boot_services()->AllocatePool(EfiBootServicesData, 24, &block); });
                  },
                  "pool blocks left allocated"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RunJudgement, ACrashedRunIsNotHeld) {
  Scenario s = NormalStart();
  s.extra_step = [](sim::Boot&) { std::abort(); };
  const std::vector<RunReport> reports = RunIsolated(s, {Fault{}});
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_FALSE(reports[0].Held());
  EXPECT_NE(reports[0].ending.find("signal"), std::string::npos) << reports[0].Summary();
}

TEST(SweepPoints, ReducedRunsKeepBothEndsAndASpread) {
  if (FullRun()) GTEST_SKIP() << "a full run tries every point";
  const std::vector<uint64_t> points = SweepPoints(1000, 30);
  EXPECT_LE(points.size(), 30u);
  EXPECT_EQ(points.front(), 1u);
  EXPECT_EQ(points.back(), 1000u);
  EXPECT_TRUE(std::is_sorted(points.begin(), points.end()));
  EXPECT_TRUE(std::any_of(points.begin(), points.end(), [](uint64_t p) { return p > 300 && p < 700; }));
  EXPECT_EQ(SweepPoints(10, 30).size(), 10u);
}

}  // namespace
}  // namespace reliability
