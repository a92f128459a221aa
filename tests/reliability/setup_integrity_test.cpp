// The setup record's integrity: over many random stored records, at every
// write of "Setup" by the driver and after every step of a run (harness.h:
// the entry point, late installations, group signals, every callback,
// sweep.script), every byte that the driver does not own is exactly as it
// was stored, and every byte it owns obeys its rule.
//
// ctest tries a few records, CI's default build many, a full run more, CI's
// sanitizer build what its time budget holds (harness.h: SweepStrength).
#include <gtest/gtest.h>

#include <iostream>
#include <random>

#include "services/guids.h"
#include "setup/setup_data.h"
#include "harness.h"

namespace reliability {
namespace {

struct IntegrityCase {
  const char* name;
  bool last_lang_codes;  // the normal start finds "LastLangCodes"
  uint8_t cmos_status;
  bool late_installs;
};

// Records per case: in ctest, in CI's default build, in a full run.
constexpr DrawCounts kRecords{6, 400, 1000};

class SetupIntegrity : public ::testing::TestWithParam<IntegrityCase> {};

TEST_P(SetupIntegrity, ForeignBytesSurviveEveryStep) {
  const IntegrityCase& c = GetParam();
  const sim::Profile profile = c.late_installs ? HoldEverythingBack(Notebook()) : Notebook();
  const std::string name = std::string("setup record integrity, ") + c.name;
  // The records of a full run; the others try the first ones of them.
  std::mt19937_64 random(SampleSeed(name));
  std::vector<Scenario> scenarios;
  for (size_t n = 0; n < kRecords.full; ++n) {
    Scenario& s = scenarios.emplace_back();
    s.name = c.name;
    s.profile = profile;
    s.typed_texts = {u"", u"abc", std::u16string(40, u'x')};
    s.cmos_status = c.cmos_status;
    std::vector<uint8_t> record(kSetupDataSize);
    // Some records are all one value, most are noise.
    const uint64_t shape = random() % 8;
    for (auto& b : record) b = shape == 0 ? 0x00 : shape == 1 ? 0xFF : uint8_t(random());
    s.stored.push_back({u"Setup", kSetupVariableGuid, kSetupAttributes, record});
    if (c.last_lang_codes) s.stored.push_back({u"LastLangCodes", kSetupVariableGuid, 3, {'e', 'n', 'g', 'f', 'r', 'a'}});
  }
  // A run's cost depends on the record: measured on the first few.
  const size_t records = size_t(ChooseCount(name, kRecords.full, kRecords, [&] {
    return RunCost({scenarios.begin(), scenarios.begin() + 6});
  }));
  scenarios.resize(records);
  size_t held = 0;
  std::string failures;
  const std::vector<RunReport> reports = RunIsolated(scenarios);
  for (size_t n = 0; n < reports.size(); ++n) {
    if (reports[n].Held()) {
      ++held;
    } else if (failures.size() < 4000) {
      failures += "record " + std::to_string(n) + ":\n" + reports[n].Summary();
    }
  }
  std::cout << "reliability: setup record integrity, " << c.name << ": " << records << " records, " << held
            << " held" << std::endl;
  EXPECT_EQ(held, records) << failures;
}

INSTANTIATE_TEST_SUITE_P(Reliability, SetupIntegrity,
                         ::testing::Values(IntegrityCase{"normal_start", true, 0x00, false},
                                           IntegrityCase{"without_saved_languages", false, 0x00, false},
                                           IntegrityCase{"cmos_bad", true, 0xC0, false},
                                           IntegrityCase{"late_installs", true, 0x00, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace reliability
