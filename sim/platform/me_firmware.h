// The management engine's platform driver: at every boot it leaves
// "MeInfoSetup" (GUID kMeInfoVariableGuid, 20 bytes, volatile with boot and
// runtime access) with the engine's firmware state and version. Profile
// section "me_firmware" (docs/PROFILE.md); without it the variable is
// missing, unless the profile's "variables" section creates one.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/components.h"

namespace sim {

struct MeFirmwareConfig {
  uint8_t state = 5;                            // 5: normal operation
  std::array<uint32_t, 4> version{};            // most significant first
};

// The 20-byte record as the engine's driver writes it.
std::vector<uint8_t> MeInfoBytes(const MeFirmwareConfig& config);

class MeFirmwareComponent : public PlatformComponent {
 public:
  explicit MeFirmwareComponent(MeFirmwareConfig config) : config_(config) {}
  void Start(Boot& boot) override;

 private:
  MeFirmwareConfig config_;
};

ComponentType MeFirmwareComponentType();

}  // namespace sim
