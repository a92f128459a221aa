// Shared helpers of the simulator's tests.
#pragma once

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/temp_dir.h"

#include "services/guid_text.h"
#include "sim/machine.h"

namespace simtest {

// A fresh temporary directory, removed with the object.
class TempDir : public testing_support::TempDir {
 public:
  TempDir() : testing_support::TempDir("sim-test") {}
};

// The test module (tests/sim/fixture/fixture_module.cpp) and its GUIDs.
inline std::filesystem::path FixtureModule() { return SIM_FIXTURE_MODULE; }
inline constexpr EFI_GUID kFixtureVariableGuid = GuidFromText("5F0E9A52-3B1C-4D7E-8A26-91C4B7D3E0F8");
inline constexpr EFI_GUID kFixtureMarkerGuid = GuidFromText("0C8D4E6A-7F21-4B93-A5D0-36E2F1B98C47");

// Some GUIDs with no meaning of their own.
inline constexpr EFI_GUID kGuidA = GuidFromText("A0000000-0000-4000-8000-00000000000A");
inline constexpr EFI_GUID kGuidB = GuidFromText("B0000000-0000-4000-8000-00000000000B");
inline constexpr EFI_GUID kGuidC = GuidFromText("C0000000-0000-4000-8000-00000000000C");

// A test name from a case description: letters and digits kept, the rest "_".
inline std::string CaseName(const char* what) {
  std::string out;
  for (const char* p = what; *p; ++p)
    out.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
  return out;
}

inline sim::MachineOptions FixtureOptions(std::filesystem::path state_dir,
                                          sim::Profile profile = sim::DefaultProfile()) {
  return sim::MachineOptions{std::move(state_dir), std::move(profile), FixtureModule()};
}

// A powered-on boot of an in-memory machine whose driver has not run: the
// firmware services are reached through the tables as the driver would.
class FirmwareTest : public ::testing::Test {
 protected:
  sim::Machine machine{FixtureOptions({})};
  sim::Boot& boot = machine.PowerOn();
  EFI_BOOT_SERVICES* bs = boot.boot_services();
  EFI_RUNTIME_SERVICES* rs = boot.runtime_services();
};

}  // namespace simtest
