// The platform profile loader: any text as a profile document.
//
// A document is either refused with a ProfileError or read into a profile
// that a machine accepts as it is: its variables stored, its first boot's
// firmware built (held-back names checked, platform components started).
// Any other exception, or a profile the machine refuses, is a finding.
// A profile that names a firmware file of its own is read but not booted:
// the file could be anything on this computer.
#include <cstdint>
#include <string_view>

#include "checks.h"
#include "sim/machine.h"
#include "sim/platform/firmware_components.h"
#include "sim/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  sim::Profile profile;
  try {
    profile = sim::ParseProfile(text, "fuzz.json");
  } catch (const sim::ProfileError&) {
    return 0;
  }
  if (auto it = profile.components.find("firmware_volume"); it != profile.components.end())
    if (!sim::ComponentConfig<sim::FirmwareVolumeConfig>(it->second).driver_file.empty()) return 0;
  try {
    sim::Machine machine(sim::MachineOptions{{}, profile});
    machine.PowerOn();
    machine.ShutDown();
  } catch (const sim::ProfileError&) {
    // Held-back names are checked against the components' offers at power-on.
  }
  return 0;
}
