/*
 * Turns the profile's engine state and version into a byte record and stores it as a variable. The
 * component type's first function parses the section into a config that starts from the struct's
 * defaults, and its second builds the component from that config. Start then encodes the config
 * with MeInfoBytes and puts the result into the boot's variables.
 */
#include "sim/platform/me_firmware.h"

#include "services/device_interfaces.h"
#include "sim/boot.h"
#include "sim/platform/profile_fields.h"

namespace sim {
namespace {

constexpr uint32_t kMeInfoAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

uint8_t ParseState(const ProfileNode& node) {
  return uint8_t(NamedValue(node,
                            {{"reset", 0}, {"initializing", 1}, {"recovery", 2}, {"test", 3}, {"disabled", 4},
                             {"normal", 5}},
                            0xFF));
}

}  // namespace

std::vector<uint8_t> MeInfoBytes(const MeFirmwareConfig& config) {
  std::vector<uint8_t> data(sizeof(MeInfoRecord), 0);
  data[0] = config.state;
  // Each number is stored least significant byte first, four bytes apiece from the Version offset:
  // 0x0102 in version[1] gives 02 01 00 00 at Version + 4.
  for (size_t i = 0; i < config.version.size(); ++i)
    for (size_t b = 0; b < 4; ++b) data[offsetof(MeInfoRecord, Version) + 4 * i + b] = uint8_t(config.version[i] >> (8 * b));
  return data;
}

void MeFirmwareComponent::Start(Boot& boot) {
  boot.variables().Put({kMeInfoVariableName, kMeInfoVariableGuid, kMeInfoAttributes, MeInfoBytes(config_)});
}

ComponentType MeFirmwareComponentType() {
  return {"me_firmware",
          [](const ProfileNode& node) -> std::any {
            node.ExpectObject({"state", "version"});
            MeFirmwareConfig c;
            if (auto state = node.Optional("state")) c.state = ParseState(*state);
            if (auto version = node.Optional("version")) {
              const auto items = version->Items();
              // Checked before the loop below, which indexes c.version by the item's position.
              if (items.size() != c.version.size()) version->Fail("four version numbers are expected");
              for (size_t i = 0; i < items.size(); ++i) c.version[i] = items[i].Uint<uint32_t>();
            }
            return c;
          },
          [](const std::any& config) -> std::unique_ptr<PlatformComponent> {
            return std::make_unique<MeFirmwareComponent>(ComponentConfig<MeFirmwareConfig>(config));
          }};
}

}  // namespace sim
