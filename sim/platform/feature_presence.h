// The platform driver whose FeaturePresenceProtocol (a marker, never
// called) makes the platform feature's query count. Profile section
// "feature_presence" (docs/PROFILE.md), with no fields.
#pragma once

#include <cstdint>

#include "sim/components.h"

namespace sim {

class FeaturePresenceComponent : public PlatformComponent {
 public:
  void Start(Boot& boot) override;

 private:
  uint8_t marker_ = 0;  // the interface: never called
};

ComponentType FeaturePresenceComponentType();

}  // namespace sim
