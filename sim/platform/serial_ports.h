// The serial-port platform driver: at every boot it leaves
// "SerialPortsEnabledVar" (4 bytes: COM1, COM2, COM3, then the PCI serial
// port, 1 enabled, 0 disabled) and, when the machine has a PCI serial port,
// "PciSerialPortsLocationVar" (its PCI device and function), both under
// kSerialPortsVariableGuid, volatile with boot and runtime access. Profile
// section "serial_ports" (docs/PROFILE.md); without it neither variable
// exists.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "sim/components.h"

namespace sim {

struct SerialPortsConfig {
  std::array<bool, 4> enabled{true, true, true, true};
  struct Location {
    uint8_t device = 0;
    uint8_t function = 0;
  };
  std::optional<Location> pci_location;  // none: no location variable
};

class SerialPortsComponent : public PlatformComponent {
 public:
  explicit SerialPortsComponent(SerialPortsConfig config) : config_(config) {}
  void Start(Boot& boot) override;

 private:
  SerialPortsConfig config_;
};

ComponentType SerialPortsComponentType();

}  // namespace sim
