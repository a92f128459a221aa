#include "sim/platform/serial_ports.h"

#include "services/device_interfaces.h"
#include "sim/boot.h"

namespace sim {
namespace {

// Without the non-volatile attribute the variables do not outlive a reset, so Start has to put
// them again at each boot.
constexpr uint32_t kSerialAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

}  // namespace

void SerialPortsComponent::Start(Boot& boot) {
  std::vector<uint8_t> enabled;
  // One byte per flag in array order: {true, false, true, true} becomes 01 00 01 01.
  for (bool e : config_.enabled) enabled.push_back(e ? 1 : 0);
  boot.variables().Put({kSerialPortsEnabledName, kSerialPortsVariableGuid, kSerialAttributes, enabled});
  if (config_.pci_location)
    boot.variables().Put({kPciSerialLocationName, kSerialPortsVariableGuid, kSerialAttributes,
                          {config_.pci_location->device, config_.pci_location->function}});
}

ComponentType SerialPortsComponentType() {
  return {"serial_ports",
          [](const ProfileNode& node) -> std::any {
            node.ExpectObject({"enabled", "pci_location"});
            SerialPortsConfig c;
            if (auto enabled = node.Optional("enabled")) {
              const auto items = enabled->Items();
              // An exact count keeps the index below within the array and stops a short list from
              // silently leaving ports at their default.
              if (items.size() != c.enabled.size())
                enabled->Fail("four flags are expected (COM1, COM2, COM3, the PCI serial port)");
              for (size_t i = 0; i < items.size(); ++i) c.enabled[i] = items[i].Bool();
            }
            // An explicit null counts the same as a missing key: no location variable is put.
            if (auto location = node.Optional("pci_location"); location && !location->IsNull()) {
              location->ExpectObject({"device", "function"});
              c.pci_location = SerialPortsConfig::Location{
                  uint8_t((*location)["device"].Unsigned(31)), uint8_t((*location)["function"].Unsigned(7))};
            }
            return c;
          },
          [](const std::any& config) -> std::unique_ptr<PlatformComponent> {
            return std::make_unique<SerialPortsComponent>(ComponentConfig<SerialPortsConfig>(config));
          }};
}

}  // namespace sim
