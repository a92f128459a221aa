/*
 * Publishes three processor feature switches of the profile as a variable: the parsed section
 * becomes a block of bytes, which Start puts into the boot's variable store.
 */
#include "sim/platform/cpu_features.h"

#include "services/device_interfaces.h"
#include "services/guids.h"
#include "sim/boot.h"

namespace sim {

std::vector<uint8_t> CpuFeatureBytes(const CpuFeaturesConfig& config) {
  std::vector<uint8_t> data(kCpuFeaturesSize, 0);
  // Each switch takes a whole byte, 1 or 0, and the rest of the block stays 0.
  data[kCpuFeatureAByte] = config.virtualization ? 1 : 0;
  data[kCpuFeatureBByte] = config.idle_states ? 1 : 0;
  data[kCpuFeatureCByte] = config.performance_boost ? 1 : 0;
  return data;
}

void CpuFeaturesComponent::Start(Boot& boot) {
  // Without the non-volatile attribute the variable is dropped at shutdown, so it has to be put
  // again on each boot.
  boot.variables().Put({kCpuFeaturesVariableName, kSetupVariableGuid,
                        EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, CpuFeatureBytes(config_)});
}

ComponentType CpuFeaturesComponentType() {
  return {"cpu_features",
          [](const ProfileNode& node) -> std::any {
            node.ExpectObject({"virtualization", "idle_states", "performance_boost"});
            CpuFeaturesConfig c;
            if (auto v = node.Optional("virtualization")) c.virtualization = v->Bool();
            if (auto v = node.Optional("idle_states")) c.idle_states = v->Bool();
            if (auto v = node.Optional("performance_boost")) c.performance_boost = v->Bool();
            return c;
          },
          [](const std::any& config) -> std::unique_ptr<PlatformComponent> {
            return std::make_unique<CpuFeaturesComponent>(ComponentConfig<CpuFeaturesConfig>(config));
          }};
}

}  // namespace sim
