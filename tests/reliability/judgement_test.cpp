// The harness's own judgement: a sweep that can never fail proves nothing,
// so these show that each kind of wrong record or wrong run is reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "services/guids.h"
#include "services/platform_protocols.h"
#include "setup/setup_data.h"
#include "harness.h"
#include "setup_ownership.h"
#include "sim/boot.h"

namespace reliability {
namespace {

// Builds the baseline the judgement tests start from: a record of exactly kSetupDataSize bytes,
// all equal. Most tests fill it with zero, so a nonzero byte written later is certain to count as
// a change.
std::vector<uint8_t> Record(uint8_t fill) { return std::vector<uint8_t>(kSetupDataSize, fill); }

// One byte written into an all-zero record. The value must not be 0, or before and after would be
// equal and nothing would be judged; wrong says whether that single change has to be reported.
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
  // This is the only difference between the two records, so a reported problem can only come from
  // the rule for this offset.
  after[c.offset] = c.value;
  // The last argument is the processor signature that the two signature cases are judged against.
  // Its low byte is 0x55; the value 0x50, with the low four bits cleared, is accepted, while 0x51
  // is reported.
  EXPECT_EQ(!RecordChangeProblems(before, after, 0x00020655).empty(), c.wrong);
}

// Several cases come in pairs on one offset, so that the value decides and not the place:
// BatteryPresent1 may become 1 but not 2. PasswordSlotStateEnd is exclusive, so the byte just
// before it still takes a flag, while the same 1 written at the end offset itself is reported.
INSTANTIATE_TEST_SUITE_P(
    Judgement, RecordChange,
    ::testing::Values(ChangeCase{"question_byte", 200, 1, true},
                      ChangeCase{"platform_byte", SetupField::BoardId, 3, true},
                      ChangeCase{"byte_after_the_tags", 1886, 1, true},
                      ChangeCase{"flag_set", SetupField::BatteryPresent1, 1, false},
                      ChangeCase{"never_cleared_byte_set", SetupField::VideoFeatureFlag, 1, false},
                      ChangeCase{"never_cleared_byte_made_2", SetupField::VideoFeatureFlag, 2, true},
                      ChangeCase{"gate_set", SetupField::LogClearGate1, 1, false},
                      ChangeCase{"gate_made_2", SetupField::LogClearGate1, 2, true},
                      ChangeCase{"probe_result_made_2", SetupField::FeatureProbeResult, 2, true},
                      ChangeCase{"flag_out_of_range", SetupField::BatteryPresent1, 2, true},
                      ChangeCase{"password_slot_flag", SetupField::PasswordSlotStateEnd - 1, 1, false},
                      ChangeCase{"password_slot_past_the_end", SetupField::PasswordSlotStateEnd, 1, true},
                      ChangeCase{"cleared_only_byte_set", SetupField::StartClearedFlag, 1, true},
                      ChangeCase{"signature_right", SetupField::CpuFamilyModel, 0x50, false},
                      ChangeCase{"signature_wrong", SetupField::CpuFamilyModel, 0x51, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecordJudgement, ClearingAForcedByteIsAllowedSettingItIsNot) {
  std::vector<uint8_t> before = Record(0x00);
  // The two records differ in this byte alone. Judging them once in each direction tests 1 to 0
  // and then 0 to 1 with the same data.
  before[SetupField::CpuFeatureASetting] = 1;
  std::vector<uint8_t> after = before;
  after[SetupField::CpuFeatureASetting] = 0;
  EXPECT_TRUE(RecordChangeProblems(before, after, std::nullopt).empty());
  EXPECT_FALSE(RecordChangeProblems(after, before, std::nullopt).empty());
}

// The identity tags: UCS-2 text widened from 8-bit text, zero-filled, with
// a presence flag that follows the text.
struct TagCase {
  const char* name;
  std::u16string tag;  // written into IdentityTag1 (at most 15 characters)
  uint8_t present;
  bool wrong;
};

// Runs each TagCase through the change rules. Text and flag are set independently, so a case can
// make them disagree on purpose.
class TagJudgement : public ::testing::TestWithParam<TagCase> {};

TEST_P(TagJudgement, TextAndFlagAgree) {
  const TagCase& c = GetParam();
  const std::vector<uint8_t> before = Record(0x00);
  std::vector<uint8_t> after = before;
  // Stores each character as two bytes, low byte first. "TAG" becomes 54 00 41 00 47 00, and the
  // rest of the field stays zero from the baseline. The loop does not check the field's length, so
  // a longer tag in a new case would spill into the bytes behind it.
  for (size_t i = 0; i < c.tag.size(); ++i) {
    after[SetupField::IdentityTag1 + 2 * i] = uint8_t(c.tag[i]);
    after[SetupField::IdentityTag1 + 2 * i + 1] = uint8_t(c.tag[i] >> 8);
  }
  after[SetupField::IdentityTag1Present] = c.present;
  EXPECT_EQ(!RecordChangeProblems(before, after, std::nullopt).empty(), c.wrong);
}

// The embedded zero needs the constructor with an explicit length of 3; built from the bare
// literal, the string would end after "A" and the case would test an ordinary tag. In the wide
// case the second character is stored as 2d 4e, and its nonzero high byte cannot come from widened
// 8-bit text.
INSTANTIATE_TEST_SUITE_P(Judgement, TagJudgement,
                         ::testing::Values(TagCase{"tag_with_its_flag", u"TAG", 1, false},
                                           TagCase{"fifteen_characters", u"ABCDEFGHIJKLMNO", 1, false},
                                           TagCase{"tag_without_its_flag", u"TAG", 0, true},
                                           TagCase{"flag_without_a_tag", u"", 1, true},
                                           TagCase{"character_after_the_end", std::u16string(u"A\0B", 3), 1, true},
                                           TagCase{"wide_character", u"A\u4e2d", 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecordJudgement, ANeverClearedByteIsNotClearedByALaterWrite) {
  std::vector<uint8_t> stored = Record(0x00);
  // Both bytes go from 1 to 0 in the write below, but only one of them is forbidden to. The gate
  // is there to show that the transition check does not simply report every cleared byte.
  stored[SetupField::VideoFeatureFlag] = 1;
  stored[SetupField::LogClearGate1] = 1;
  std::vector<uint8_t> written = Record(0x00);
  // Against the record the run started from, nothing changed; against the
  // record stored before this write, the flag was cleared.
  EXPECT_TRUE(RecordChangeProblems(written, written, std::nullopt).empty());
  // Compares with the record stored just before the write, not with the one the run started from.
  // A flag that is set and cleared again within one run shows up only in this comparison.
  const auto problems = WriteTransitionProblems(stored, written);
  ASSERT_EQ(problems.size(), 1u);  // the gate may come back to its value
  // The count alone would also be right if the gate were reported in place of the flag, so the
  // name is checked too.
  EXPECT_NE(problems[0].find("VideoFeatureFlag"), std::string::npos) << problems[0];
  // A byte that held another value than 1 is cleared too.
  stored[SetupField::VideoFeatureFlag] = 0x5A;
  // The gate still goes from 1 to 0 here, which is allowed, so the problem must come from 0x5A
  // being cleared.
  EXPECT_FALSE(WriteTransitionProblems(stored, written).empty());
}

TEST(RecordJudgement, FactsOfThePlatformRecordAreJudgedWhenItIsKnown) {
  JudgeContext context;
  // Every other byte of the platform record is zero, so only the facts set in the next two lines
  // are present.
  context.info.assign(kPlatformInfoRecordSize, 0);
  context.info[284] = 0x04;  // pair B, not pair A
  context.info[281] = 0x77;
  const std::vector<uint8_t> before = Record(0x00);
  std::vector<uint8_t> after = before;
  // Both bytes now match the platform record: the pair B flag is set, and byte 281 is carried over
  // unchanged.
  after[SetupField::PlatformPairB] = 1;
  after[SetupField::PlatformByte281] = 0x77;
  EXPECT_TRUE(RecordChangeProblems(before, after, context).empty());
  // Adds two contradictions and leaves pair B right, hence exactly two problems: pair A is claimed
  // though the platform record does not show it, and 0x76 stands where the platform record has
  // 0x77.
  after[SetupField::PlatformPairA] = 1;
  after[SetupField::PlatformByte281] = 0x76;
  EXPECT_EQ(RecordChangeProblems(before, after, context).size(), 2u);
  // Without the record, only the bytes' own rules.
  EXPECT_TRUE(RecordChangeProblems(before, after, std::nullopt).empty());
}

TEST(RecordJudgement, AShortRecordCountsAsExtendedWithZeros) {
  // Only 100 bytes long, with a nonzero fill, so the shared part must really be compared and the
  // missing part must be taken as zero.
  const std::vector<uint8_t> before(100, 0x33);
  std::vector<uint8_t> after = Record(0x00);
  std::fill(after.begin(), after.begin() + 100, 0x33);
  EXPECT_TRUE(RecordChangeProblems(before, after, std::nullopt).empty());
  // Offset 500 lies beyond the short record, where the old value counts as 0. Writing 1 there is
  // therefore a change from 0 to 1 and not an unknown.
  after[500] = 1;
  EXPECT_FALSE(RecordChangeProblems(before, after, std::nullopt).empty());
}

TEST(RecordJudgement, ARecordOfTheWrongSizeIsWrong) {
  // One byte too long, with all contents zero, so the size is the only thing that can be reported.
  EXPECT_FALSE(RecordChangeProblems(Record(0), std::vector<uint8_t>(kSetupDataSize + 1), std::nullopt).empty());
}

TEST(RecordJudgement, ACreatedRecordHoldsOnlyBitsTheDefaultsSet) {
  std::vector<uint8_t> reference = Record(0x00);
  reference[300] = 0x0F;
  // It is kept in the created record as well. The change rules report a write that sets this byte
  // from 0 to 1, but creation must accept it because the reference holds it.
  reference[SetupField::CpuFeatureASetting] = 1;  // a default of a driver-owned byte
  std::vector<uint8_t> created = reference;
  // 0x05 has only bits that are also in 0x0F, so losing the other two bits passes. The 0x10 tried
  // next is a bit the reference lacks, and it is reported.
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
  // Without these counts, a run in which the driver never started would also hold, since it would
  // have nothing to report.
  EXPECT_GT(r.allocations, 0u);
  EXPECT_GT(r.set_calls, 0u);
  EXPECT_GT(r.callbacks, 0u);
  ASSERT_TRUE(r.setup.has_value());
  EXPECT_EQ(r.setup->size(), kSetupDataSize);
}

// Writes a variable from inside CallDriver, so that the call is attributed to the driver and
// judged by the driver's rules. The data is taken by value because SetVariable wants a pointer to
// non-const bytes; callers keep their own copy unchanged.
EFI_STATUS WriteAsTheDriver(sim::Boot& boot, const char16_t* name, const EFI_GUID& guid, uint32_t attributes,
                            std::vector<uint8_t> data) {
  return boot.CallDriver([&] {
    return boot.runtime_services()->SetVariable(name, &guid, attributes, data.size(), data.data());
  });
}

// The step runs inside an otherwise normal run. The text in reported is searched for in the run's
// summary, so it has to follow the wording of the harness's messages.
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
  // A run that does not hold is not enough: it could have failed for another reason. The expected
  // text ties the failure to the step that was added.
  EXPECT_NE(r.Summary().find(GetParam().reported), std::string::npos) << r.Summary();
}

INSTANTIATE_TEST_SUITE_P(
    Judgement, RunJudgementOfAWrongStep,
    ::testing::Values(
        WrongStep{"foreign_byte_of_the_record",
                  [](sim::Boot& boot) {
                    // Takes a copy of the stored record, so the variable must already exist when
                    // the step runs. The XOR in the next line changes the byte whatever it held.
                    auto record = *boot.variables().Data(u"Setup", kSetupVariableGuid);
                    record[200] ^= 0x40;
                    WriteAsTheDriver(boot, u"Setup", kSetupVariableGuid, kSetupAttributes, record);
                  },
                  "byte 200 changed"},
        WrongStep{"record_of_the_wrong_size",
                  [](sim::Boot& boot) {
                    // One byte short of the full 1956, which is where the 1955 in the expected
                    // message comes from.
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
                    // The pointer is dropped when the step returns, so nothing can free the block
                    // and it is still allocated when the run is judged.
                    VOID* block = nullptr;
                    boot.CallDriver([&] { return boot.boot_services()->AllocatePool(EfiBootServicesData, 24, &block); });
                  },
                  "pool blocks left allocated"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each write of "Setup" is judged, not only the record a step leaves: a
// stand-in for the driver that writes a wrong record and then a right one
// within one step is reported, as is one that clears a flag it set.
struct WrongWrites {
  const char* name;
  std::function<void(std::vector<uint8_t>& record)> first;  // then the stored record is written back
  const char* reported;
};

class RunJudgementOfEachWrite : public ::testing::TestWithParam<WrongWrites> {};

TEST_P(RunJudgementOfEachWrite, IsReported) {
  Scenario s = NormalStart();
  s.test_program_is_driver = true;
  s.extra_step = [&](sim::Boot& boot) {
    // Saved before the first write, so that the second can put back exactly these bytes. The step
    // then leaves the record as it found it, and a comparison of start and end alone would see
    // nothing.
    const std::vector<uint8_t> stored = *boot.variables().Data(u"Setup", kSetupVariableGuid);
    std::vector<uint8_t> record = stored;
    GetParam().first(record);
    WriteAsTheDriver(boot, u"Setup", kSetupVariableGuid, kSetupAttributes, record);
    WriteAsTheDriver(boot, u"Setup", kSetupVariableGuid, kSetupAttributes, stored);
  };
  const RunReport r = RunInProcess(s);
  EXPECT_FALSE(r.Held());
  EXPECT_NE(r.Summary().find(GetParam().reported), std::string::npos) << r.Summary();
}

// The last case needs both writes: the first sets the flag, which is allowed, and writing the
// stored record back clears it. The problem thus lies in the second write, unlike in the other two
// cases.
INSTANTIATE_TEST_SUITE_P(
    Judgement, RunJudgementOfEachWrite,
    ::testing::Values(
        WrongWrites{"foreign_byte_put_back", [](std::vector<uint8_t>& r) { r[200] ^= 0x40; },
                    "of \"Setup\": byte 200 changed"},
        WrongWrites{"flag_out_of_range_put_back", [](std::vector<uint8_t>& r) { r[SetupField::BatteryPresent0] = 7; },
                    "is a flag of BatteryPresent0"},
        WrongWrites{"never_cleared_flag_cleared",
                    [](std::vector<uint8_t>& r) { r[SetupField::VideoFeatureFlag] = 1; }, "never is"}),
    [](const auto& info) { return std::string(info.param.name); });

// The service tap: the driver's calls are counted and a planned failure is
// answered without the call reaching the firmware; the browser's calls are
// not the driver's.
TEST(ServiceTapJudgement, AFailedCallDoesNotReachTheFirmware) {
  // The baseline for the run with a failure below. It shows that the driver does call NewPack when
  // nothing fails, so the missing call later means something.
  const RunReport clean = RunInProcess(NormalStart());
  ASSERT_TRUE(clean.Held()) << clean.Summary();
  EXPECT_GT(clean.service_calls.count("EFI_HII_PROTOCOL.NewPack"), 0u);
  EXPECT_GT(clean.setup_writes, 0u);
  // sweep.script saves once: that write of "Setup" is the browser's.
  EXPECT_EQ(clean.service_calls.at("RuntimeServices.SetVariable"), clean.set_calls - 1);

  // Without its loaded image the driver finds no resource section, so it
  // registers nothing.
  const RunReport failed =
      RunInProcess(NormalStart(), Fault{Fault::Kind::Service, 1, EFI_UNSUPPORTED, "BootServices.HandleProtocol"});
  // The planned failure itself does not count against the run: the driver may give up, as long as
  // it breaks no rule while doing so.
  EXPECT_TRUE(failed.Held()) << failed.Summary();
  EXPECT_EQ(failed.service_calls.count("EFI_HII_PROTOCOL.NewPack"), 0u);
}

TEST(RunJudgement, ACrashedRunIsNotHeld) {
  Scenario s = NormalStart();
  s.extra_step = [](sim::Boot&) { std::abort(); };
  // Runs in a child process, because the abort would otherwise end the test program itself. One
  // fault is passed, so one report must come back even though the child never finished.
  const std::vector<RunReport> reports = RunIsolated(s, {Fault{}});
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_FALSE(reports[0].Held());
  EXPECT_NE(reports[0].ending.find("signal"), std::string::npos) << reports[0].Summary();
}

TEST(SweepPoints, ReducedRunsKeepBothEndsAndASpread) {
  const std::vector<uint64_t> points = SweepPoints(1000, 30);
  EXPECT_LE(points.size(), 30u);
  ASSERT_FALSE(points.empty());
  EXPECT_EQ(points.front(), 1u);
  EXPECT_EQ(points.back(), 1000u);
  EXPECT_TRUE(std::is_sorted(points.begin(), points.end()));
  // Checks the middle of the range, since a choice of points crowded at the two ends would pass
  // all the checks above.
  EXPECT_TRUE(std::any_of(points.begin(), points.end(), [](uint64_t p) { return p > 300 && p < 700; }));
  // With fewer points than the limit, all ten are kept.
  EXPECT_EQ(SweepPoints(10, 30).size(), 10u);
}

// Sets environment variables for one test and puts back what was there.
class Environment {
 public:
  // Being a destructor, it also runs when an ASSERT leaves the test early, so settings do not leak
  // into later tests. A variable that was not set is removed again, which differs from setting it
  // to an empty string.
  ~Environment() {
    for (const auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }
  void Set(const std::string& name, const std::string& value) {
    // Only the first Set of a name records the old value. A second one, as with the budget changed
    // from 10 to 40 and back, would otherwise save the test's own value as the original.
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

using Points = std::vector<std::vector<uint64_t>>;

// Counts the runs over all groups, which is what a budget limits.
uint64_t Runs(const Points& points) {
  uint64_t n = 0;
  for (const auto& group : points) n += group.size();
  return n;
}

TEST(ChoosePoints, ASampleHoldsEveryGroupIsFixedBySeedAndGrowsWithItsBudget) {
  Environment env;
  // The settings of the calling environment are overridden first, or a full run of the test suite
  // would change the strength tested here.
  env.Set("SETUP_RELIABILITY_FULL", "");
  env.Set("SETUP_RELIABILITY_SWEEPS", "sample");
  env.Set("SETUP_RELIABILITY_SEED", "0");
  env.Set("SETUP_RELIABILITY_SAMPLE_SECONDS", "10");
  // Together 1054 points in four groups that are not empty. These are the two limits checked
  // below: a budget of 10 seconds at 100 seconds a run still gives 4 runs, and at 0.001 seconds it
  // would pay for 10000 but stops at 1054.
  const std::vector<uint64_t> groups = {1000, 3, 0, 50, 1};
  auto costs = [](double seconds) { return [seconds] { return seconds; }; };

  const Points sample = ChoosePoints("a sweep", groups, 5, costs(0.5));  // 20 runs fit
  EXPECT_EQ(Runs(sample), 20u);
  for (size_t g = 0; g < groups.size(); ++g) {
    EXPECT_EQ(sample[g].empty(), groups[g] == 0) << "group " << g;
    EXPECT_TRUE(std::is_sorted(sample[g].begin(), sample[g].end()));
    // In a sorted list equal points would be neighbours, so this shows that no point is drawn
    // twice.
    EXPECT_EQ(std::adjacent_find(sample[g].begin(), sample[g].end()), sample[g].end());
    for (uint64_t k : sample[g]) EXPECT_TRUE(k >= 1 && k <= groups[g]) << k;
  }
  EXPECT_EQ(ChoosePoints("a sweep", groups, 5, costs(0.5)), sample);
  // The sweep's name takes part in the draw, so two sweeps with the same groups and seed do not
  // try the same points.
  EXPECT_NE(ChoosePoints("another sweep", groups, 5, costs(0.5)), sample);

  // Too dear for the budget: still every group once.
  EXPECT_EQ(Runs(ChoosePoints("a sweep", groups, 5, costs(100))), 4u);
  // Cheap enough for all of them.
  EXPECT_EQ(Runs(ChoosePoints("a sweep", groups, 5, costs(0.001))), 1054u);

  // A larger budget holds the smaller sample.
  env.Set("SETUP_RELIABILITY_SAMPLE_SECONDS", "40");
  // 40 seconds at 0.5 seconds a run pay for 80 runs. std::includes below needs both lists sorted.
  const Points larger = ChoosePoints("a sweep", groups, 5, costs(0.5));
  EXPECT_EQ(Runs(larger), 80u);
  for (size_t g = 0; g < groups.size(); ++g)
    EXPECT_TRUE(std::includes(larger[g].begin(), larger[g].end(), sample[g].begin(), sample[g].end()));

  // The budget goes back to 10 seconds so that the seed is the only difference from the first
  // sample.
  env.Set("SETUP_RELIABILITY_SAMPLE_SECONDS", "10");
  env.Set("SETUP_RELIABILITY_SEED", "7");
  EXPECT_NE(ChoosePoints("a sweep", groups, 5, costs(0.5)), sample);
}

TEST(ChoosePoints, EachStrengthTriesItsPointsAndCounts) {
  Environment env;
  env.Set("SETUP_RELIABILITY_FULL", "");
  const std::vector<uint64_t> groups = {100, 2};
  // The checks below show which count belongs to which strength: 10 by default, 30 for "every" and
  // 90 for a full run.
  const DrawCounts counts{10, 30, 90};
  bool measured = false;
  // Notes that it was called, and gives one second a run so that the budget in seconds equals the
  // number of runs.
  auto cost = [&] {
    measured = true;
    return 1.0;
  };

  env.Set("SETUP_RELIABILITY_SWEEPS", "every");
  // The limit of 5 has no effect at this strength: all 100 points of the first group are expected.
  // In the default strength below it cuts that group to 5, while the group of two stays whole.
  EXPECT_EQ(ChoosePoints("a sweep", groups, 5, cost), (Points{SweepPoints(100, 100), {1, 2}}));
  EXPECT_EQ(ChooseCount("a sweep", 1000, counts, cost), 30u);
  env.Set("SETUP_RELIABILITY_SWEEPS", "");
  EXPECT_EQ(ChoosePoints("a sweep", groups, 5, cost), (Points{SweepPoints(100, 5), {1, 2}}));
  EXPECT_EQ(ChooseCount("a sweep", 1000, counts, cost), 10u);
  env.Set("SETUP_RELIABILITY_FULL", "1");
  EXPECT_EQ(ChooseCount("a sweep", 1000, counts, cost), 90u);
  // The count is capped by what there is to draw from: 90 are wanted, but only 50 exist.
  EXPECT_EQ(ChooseCount("a sweep", 50, counts, cost), 50u);
  EXPECT_FALSE(measured) << "only a sample measures what a run costs";

  env.Set("SETUP_RELIABILITY_FULL", "");
  env.Set("SETUP_RELIABILITY_SWEEPS", "sample");
  env.Set("SETUP_RELIABILITY_SAMPLE_SECONDS", "12");
  // 12 seconds at one second a run give 12, a number that is none of the three fixed counts and so
  // must come from the budget.
  EXPECT_EQ(ChooseCount("a sweep", 1000, counts, cost), 12u);
  EXPECT_TRUE(measured);

  // An unknown strength must throw; falling back to a default would let a misspelt setting quietly
  // run a smaller sweep.
  env.Set("SETUP_RELIABILITY_SWEEPS", "most");
  EXPECT_THROW(SweepStrength(), std::runtime_error);
}

}  // namespace
}  // namespace reliability
