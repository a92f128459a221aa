// The chipset and embedded-controller drivers' revision variables: at
// every boot they leave "ECRev1", "ECRev2" (1 byte each), "NBRev" and
// "SBRev" (2 bytes each) under the global variable GUID, volatile (boot and
// runtime access). Profile section "revisions" (docs/PROFILE.md); a field
// left out or null leaves its variable out.
#pragma once

#include <cstdint>
#include <optional>

#include "sim/components.h"

namespace sim {

struct RevisionsConfig {
  std::optional<uint8_t> ec_rev1;
  std::optional<uint8_t> ec_rev2;
  std::optional<uint16_t> nb_rev;
  std::optional<uint16_t> sb_rev;
};

class RevisionsComponent : public PlatformComponent {
 public:
  explicit RevisionsComponent(RevisionsConfig config) : config_(config) {}
  void Start(Boot& boot) override;

 private:
  RevisionsConfig config_;
};

ComponentType RevisionsComponentType();

}  // namespace sim
