#include "sim/platform/setup_value_sink.h"

#include "sim/boot.h"

namespace sim {

void SetupValueSinkComponent::Start(Boot& boot) {
  interface_.protocol.Write = &SetupValueSinkComponent::Write;
  interface_.self = this;
  boot.Offer("SetupValueSinkProtocol",
             [this, &boot] { boot.InstallProtocol(kSetupValueSinkProtocolGuid, &interface_.protocol); });
  if (config_.push_trigger)
    boot.Offer("SetupPushTriggerProtocol",
               [this, &boot] { boot.InstallProtocol(kSetupPushTriggerProtocolGuid, &trigger_marker_); });
}

EFI_STATUS EFIAPI SetupValueSinkComponent::Write(SetupValueSinkProtocol* This, UINT16 Code, UINT8 Value) {
  reinterpret_cast<Interface*>(This)->self->writes_.push_back({Code, Value});
  ActiveCallLog("SetupValueSinkProtocol.Write")
      .Add({"SetupValueSinkProtocol", "Write", {{"code", Code}, {"value", Value}}, {}, EFI_SUCCESS});
  return EFI_SUCCESS;
}

ComponentType SetupValueSinkComponentType() {
  return {"setup_value_sink",
          [](const ProfileNode& node) -> std::any {
            node.ExpectObject({"push_trigger"});
            SetupValueSinkConfig c;
            // Without the key the config's default of true stands and the trigger is offered.
            if (auto v = node.Optional("push_trigger")) c.push_trigger = v->Bool();
            return c;
          },
          [](const std::any& config) -> std::unique_ptr<PlatformComponent> {
            return std::make_unique<SetupValueSinkComponent>(ComponentConfig<SetupValueSinkConfig>(config));
          }};
}

}  // namespace sim
