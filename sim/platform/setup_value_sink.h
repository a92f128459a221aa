// The platform driver that takes setup values from the setup driver: the
// setup value sink, which records every Write it receives, and the push
// trigger, whose installation tells the setup driver to hand its values
// over. Profile section "setup_value_sink" (docs/PROFILE.md).
#pragma once

#include <cstdint>
#include <vector>

#include "services/processor_protocols.h"
#include "sim/components.h"

namespace sim {

struct SetupValueSinkConfig {
  bool push_trigger = true;  // offers SetupPushTriggerProtocol
};

struct SetupValueWrite {
  uint16_t code = 0;
  uint8_t value = 0;
};

class SetupValueSinkComponent : public PlatformComponent {
 public:
  explicit SetupValueSinkComponent(SetupValueSinkConfig config) : config_(config) {}
  void Start(Boot& boot) override;

  // Every Write of this boot, in call order.
  const std::vector<SetupValueWrite>& writes() const { return writes_; }

 private:
  struct Interface {
    SetupValueSinkProtocol protocol;
    SetupValueSinkComponent* self;
  };
  static EFI_STATUS EFIAPI Write(SetupValueSinkProtocol* This, UINT16 Code, UINT8 Value);

  SetupValueSinkConfig config_;
  Interface interface_{};
  uint8_t trigger_marker_ = 0;  // the trigger's interface: only its installation counts
  std::vector<SetupValueWrite> writes_;
};

ComponentType SetupValueSinkComponentType();

}  // namespace sim
