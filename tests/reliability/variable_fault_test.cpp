// Variable-service faults: a run (harness.h) with its nth GetVariable or
// SetVariable call failing, for every n up to the calls a clean run makes,
// and runs over stored variables of sizes the driver does not expect.
// Nothing stored may be lost or corrupted; the sanitizer build catches any
// read or write outside a buffer.
//
// ctest runs a spread of failure points, CI's default build all of them (and
// fails every call over the odd sizes too) and its sanitizer build a sample
// (harness.h: SweepStrength).
#include <gtest/gtest.h>

#include "services/device_interfaces.h"
#include "services/guids.h"
#include "setup/setup_data.h"
#include "harness.h"

namespace reliability {
namespace {

struct ServiceCase {
  const char* name;
  bool normal_start;
  Fault::Kind kind;
  EFI_STATUS status;
};

class VariableServiceSweep : public ::testing::TestWithParam<ServiceCase> {};

TEST_P(VariableServiceSweep, EveryFailingCallHolds) {
  const ServiceCase& c = GetParam();
  const Scenario scenario = c.normal_start ? NormalStart() : FirstStart();
  const RunReport clean = RunInProcess(scenario);
  ASSERT_TRUE(clean.Held()) << clean.Summary();
  const uint64_t calls = c.kind == Fault::Kind::GetVariable ? clean.get_calls : clean.set_calls;
  ASSERT_GT(calls, 0u);

  const std::string name = std::string("variable faults, ") + c.name;
  const std::vector<uint64_t> points = ChoosePoints(name, {calls}, 24, [&] { return RunCost({scenario}); }).front();
  const SweepFigures figures = Sweep(name, scenario, c.kind, c.status, calls, points);
  PrintFigures(figures);
  std::string failures;
  for (size_t i = 0; i < figures.failures.size() && i < 8; ++i) failures += figures.failures[i] + "\n";
  EXPECT_EQ(figures.held, figures.tried) << failures;
}

using K = Fault::Kind;
INSTANTIATE_TEST_SUITE_P(
    Reliability, VariableServiceSweep,
    ::testing::Values(ServiceCase{"first_start_get_device_error", false, K::GetVariable, EFI_DEVICE_ERROR},
                      ServiceCase{"first_start_get_out_of_resources", false, K::GetVariable, EFI_OUT_OF_RESOURCES},
                      ServiceCase{"first_start_set_device_error", false, K::SetVariable, EFI_DEVICE_ERROR},
                      ServiceCase{"first_start_set_out_of_resources", false, K::SetVariable, EFI_OUT_OF_RESOURCES},
                      ServiceCase{"first_start_set_refused", false, K::SetVariable, EFI_WRITE_PROTECTED},
                      ServiceCase{"normal_start_get_device_error", true, K::GetVariable, EFI_DEVICE_ERROR},
                      ServiceCase{"normal_start_get_out_of_resources", true, K::GetVariable, EFI_OUT_OF_RESOURCES},
                      ServiceCase{"normal_start_set_device_error", true, K::SetVariable, EFI_DEVICE_ERROR},
                      ServiceCase{"normal_start_set_out_of_resources", true, K::SetVariable, EFI_OUT_OF_RESOURCES},
                      ServiceCase{"normal_start_set_refused", true, K::SetVariable, EFI_WRITE_PROTECTED}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Stored variables of odd sizes
// ---------------------------------------------------------------------------

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = uint8_t(i * 13 + seed);
  return data;
}

// Language-code bytes: letters, so that a list of them reads as codes.
std::vector<uint8_t> Letters(size_t size) {
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = uint8_t('a' + i % 26);
  return data;
}

struct StoredVariable {
  const char16_t* name;
  EFI_GUID guid;
  uint32_t attributes;
  bool letters;
};

// The variables whose stored size the driver must not trust. A page that
// reads a platform variable adds its row.
const StoredVariable kOddSizeVariables[] = {
    {u"Setup", kSetupVariableGuid, kSetupAttributes, false},
    {u"LastLangCodes", kSetupVariableGuid, 3, true},
    {u"LangCodes", kGlobalVariableGuid, 6, true},
    {u"Lang", kGlobalVariableGuid, 7, true},
    // Revision page: the platform's revision variables and the driver's own
    // copy of the video BIOS revision.
    {u"ECRev1", kGlobalVariableGuid, 6, false},
    {u"ECRev2", kGlobalVariableGuid, 6, false},
    {u"NBRev", kGlobalVariableGuid, 6, false},
    {u"SBRev", kGlobalVariableGuid, 6, false},
    {u"IgdVBIOSRevH", kGlobalVariableGuid, 6, false},
    {u"IgdVBIOSRevL", kGlobalVariableGuid, 6, false},
    // Left by the platform's device drivers at every boot.
    {kMeInfoVariableName, kMeInfoVariableGuid, 6, false},
    {kSerialPortsEnabledName, kSerialPortsVariableGuid, 6, false},
    {kPciSerialLocationName, kSerialPortsVariableGuid, 6, false},
    {kCpuFeaturesVariableName, kSetupVariableGuid, 6, false},
};

struct OddSizeCase {
  size_t variable;  // index into kOddSizeVariables
  size_t size;
};

std::string CaseName(const OddSizeCase& c) {
  std::string name;
  for (const char16_t* p = kOddSizeVariables[c.variable].name; *p; ++p) name += char(*p);
  return name + "_" + std::to_string(c.size) + "_bytes";
}

std::vector<OddSizeCase> OddSizeCases() {
  std::vector<OddSizeCase> out;
  for (size_t size : {size_t(0), size_t(1), size_t(1955), size_t(1957), size_t(4096)}) out.push_back({0, size});
  for (size_t v = 1; v < std::size(kOddSizeVariables); ++v)
    for (size_t size : {size_t(0), size_t(1), size_t(2), size_t(4), size_t(5), size_t(1000), size_t(65536)})
      out.push_back({v, size});
  return out;
}

// The scenario: a normal start (a clean first boot before) with the
// variable stored at that size; a size the store cannot hold (0) is
// answered in front of it.
Scenario OddSizeScenario(const OddSizeCase& c) {
  const StoredVariable& v = kOddSizeVariables[c.variable];
  Scenario s = NormalStart();
  s.name = CaseName(c);
  std::vector<uint8_t> data = v.letters ? Letters(c.size) : Pattern(c.size, 0x5A);
  if (c.size == 0) {
    s.erased.push_back({v.name, v.guid});
    s.fakes.push_back({v.name, v.guid, v.attributes, data});
  } else {
    s.stored.push_back({v.name, v.guid, v.attributes, data});
  }
  return s;
}

class OddSizedVariable : public ::testing::TestWithParam<OddSizeCase> {};

TEST_P(OddSizedVariable, IsNeitherLostNorCorrupted) {
  const Scenario scenario = OddSizeScenario(GetParam());
  const RunReport clean = RunInProcess(scenario);
  EXPECT_TRUE(clean.Held()) << clean.Summary();
  if (SweepStrength() != Strength::Every && SweepStrength() != Strength::Full) return;
  // In CI's default build and a full run, every variable-service fault on top.
  for (Fault::Kind kind : {Fault::Kind::GetVariable, Fault::Kind::SetVariable}) {
    const uint64_t calls = kind == Fault::Kind::GetVariable ? clean.get_calls : clean.set_calls;
    const SweepFigures figures = Sweep(scenario.name + (kind == Fault::Kind::GetVariable ? ", get" : ", set"),
                                       scenario, kind, EFI_DEVICE_ERROR, calls, SweepPoints(calls, calls));
    PrintFigures(figures);
    std::string failures;
    for (size_t i = 0; i < figures.failures.size() && i < 4; ++i) failures += figures.failures[i] + "\n";
    EXPECT_EQ(figures.held, figures.tried) << failures;
  }
}

INSTANTIATE_TEST_SUITE_P(Reliability, OddSizedVariable, ::testing::ValuesIn(OddSizeCases()),
                         [](const auto& info) { return CaseName(info.param); });

}  // namespace
}  // namespace reliability
