// The processor's platform driver: at every boot it leaves
// "SetupCpuFeatures" (setup GUID, 20 bytes, volatile with boot and runtime
// access) with a byte per capability it found (byte 1 virtualization, byte
// 7 processor idle states, byte 8 performance boost; 1 present, 0 absent;
// every other byte 0). Profile section "cpu_features" (docs/PROFILE.md);
// without it the variable is missing.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/components.h"

namespace sim {

struct CpuFeaturesConfig {
  bool virtualization = false;
  bool idle_states = false;
  bool performance_boost = false;
};

std::vector<uint8_t> CpuFeatureBytes(const CpuFeaturesConfig& config);

class CpuFeaturesComponent : public PlatformComponent {
 public:
  explicit CpuFeaturesComponent(CpuFeaturesConfig config) : config_(config) {}
  void Start(Boot& boot) override;

 private:
  CpuFeaturesConfig config_;
};

ComponentType CpuFeaturesComponentType();

}  // namespace sim
