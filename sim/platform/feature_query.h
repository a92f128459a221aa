// The platform driver that answers whether the platform feature is
// available: FeatureQueryProtocol, whose twelfth member QueryFeature
// returns the profile's answer. Profile section "feature_query"
// (docs/PROFILE.md). The answer counts for the setup driver only together
// with FeaturePresenceProtocol (feature_presence.h), another driver's.
#pragma once

#include <cstdint>

#include "services/device_interfaces.h"
#include "sim/components.h"

namespace sim {

struct FeatureQueryConfig {
  uint8_t answer = 1;  // the BOOLEAN QueryFeature returns
};

class FeatureQueryComponent : public PlatformComponent {
 public:
  explicit FeatureQueryComponent(FeatureQueryConfig config);
  void Start(Boot& boot) override;

  uint8_t answer() const { return config_.answer; }
  // For tests and fuzz targets: later queries answer from config.
  void Reconfigure(const FeatureQueryConfig& config) { config_ = config; }
  uint64_t queries() const { return queries_; }
  void CountQuery() { ++queries_; }

 private:
  FeatureQueryConfig config_;
  uint64_t queries_ = 0;
  FeatureQueryProtocol protocol_{};
};

ComponentType FeatureQueryComponentType();

}  // namespace sim
