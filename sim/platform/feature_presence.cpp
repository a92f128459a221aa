#include "sim/platform/feature_presence.h"

#include "services/device_interfaces.h"
#include "sim/boot.h"

namespace sim {

void FeaturePresenceComponent::Start(Boot& boot) {
  boot.Offer("FeaturePresenceProtocol",
             [this, &boot] { boot.InstallProtocol(FeaturePresenceProtocol::Guid, &marker_); });
}

ComponentType FeaturePresenceComponentType() {
  return {"feature_presence",
          [](const ProfileNode& node) -> std::any {
            node.ExpectObject({});
            return 0;
          },
          [](const std::any&) -> std::unique_ptr<PlatformComponent> {
            return std::make_unique<FeaturePresenceComponent>();
          }};
}

}  // namespace sim
