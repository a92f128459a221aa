// The battery platform driver: BatteryInfoProtocol with up to two
// batteries, the power adapter and each battery's health. Profile section
// "battery" (docs/PROFILE.md). A battery the section leaves out (or gives
// as null) has no status and no health: those members answer NOT_FOUND
// for it, whatever the present mask says; so does the adapter member when
// the adapter is null. Each battery's GetStatus and GetHealth can fail on
// their own with an error the profile names.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "services/device_interfaces.h"
#include "sim/components.h"

namespace sim {

struct BatteryConfig {
  struct Battery {
    uint8_t charge = 0;        // percent
    uint8_t state_flags = 0;   // bit 0 installed, bit 2 discharging, bit 3 charging
    uint32_t health = 0;       // health code
    uint32_t fault = 0;        // fault code, 0 none
    // Errors GetStatus and GetHealth answer for this battery instead of its records.
    std::optional<EFI_STATUS> status_error, health_error;
  };
  std::array<std::optional<Battery>, 2> batteries;
  uint8_t present_mask = 0;
  std::optional<uint16_t> adapter_watts;  // none: no adapter information
};

class BatteryComponent : public PlatformComponent {
 public:
  explicit BatteryComponent(BatteryConfig config);
  void Start(Boot& boot) override;

  // The members, with the interface's semantics.
  UINT8 PresentMask() const { return config_.present_mask; }
  // For tests and fuzz targets: later calls answer from config.
  void Reconfigure(const BatteryConfig& config) { config_ = config; }
  EFI_STATUS Status(UINT8 battery, BatteryStatusRecord* record) const;
  EFI_STATUS Adapter(AdapterRecord* record) const;
  EFI_STATUS Health(UINT8 battery, BatteryHealthRecord* record) const;

 private:
  const BatteryConfig::Battery* Find(UINT8 battery) const;

  BatteryConfig config_;
  BatteryInfoProtocol protocol_{};
};

ComponentType BatteryComponentType();

}  // namespace sim
