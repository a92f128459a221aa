// The platform profile loader: any text as a profile document.
//
// A document is either refused with a ProfileError or read into a profile
// that a machine accepts as it is: its variables stored, its first boot's
// firmware built (held-back names checked, platform components started).
// Any other exception, or a profile the machine refuses, is a finding; so
// is a profile that the variables' plain-layout reader takes and the JSON
// reader refuses or reads to other variables or sections.
// A profile that names a firmware file of its own is read but not booted:
// the file could be anything on this computer.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "checks.h"
#include "sim/machine.h"
#include "sim/platform/firmware_components.h"
#include "sim/profile.h"

namespace {
bool SameVariable(const sim::InitialVariable& a, const sim::InitialVariable& b) {
  return a.name == b.name && std::memcmp(&a.guid, &b.guid, sizeof a.guid) == 0 && a.attributes == b.attributes &&
         a.data == b.data && a.read_only == b.read_only && a.terminated_text == b.terminated_text;
}

void CheckLayoutReader(std::string_view text) {
  const auto layout = sim::ReadProfileLayout(text, "fuzz.json");
  if (!layout) return;
  sim::Profile full;
  try {
    full = sim::ParseProfileDocument(text, "fuzz.json");
  } catch (const sim::ProfileError& e) {
    FUZZ_CHECK(false, "the layout's reader took a profile the JSON reader refuses: %s", e.what());
  }
  FUZZ_CHECK(layout->variables.size() == full.variables.size(), "%zu variables against %zu", layout->variables.size(),
             full.variables.size());
  for (size_t i = 0; i < full.variables.size(); ++i)
    FUZZ_CHECK(SameVariable(layout->variables[i], full.variables[i]), "variable %zu differs", i);
  FUZZ_CHECK(layout->firmware.vendor == full.firmware.vendor && layout->firmware.revision == full.firmware.revision &&
                 layout->cmos == full.cmos && layout->boot.held_back == full.boot.held_back &&
                 layout->components.size() == full.components.size(),
             "the sections beside the variables differ");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckLayoutReader(text);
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
