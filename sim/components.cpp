#include "sim/components.h"

#include <stdexcept>

#include "sim/platform/board.h"
#include "sim/platform/cpu_info.h"
#include "sim/platform/battery.h"
#include "sim/platform/cpu_features.h"
#include "sim/platform/feature_presence.h"
#include "sim/platform/feature_query.h"
#include "sim/platform/date_source.h"
#include "sim/platform/firmware_components.h"
#include "sim/platform/function_services.h"
#include "sim/platform/info_items.h"
#include "sim/platform/log_provider.h"
#include "sim/platform/platform_info.h"
#include "sim/platform/legacy_bios.h"
#include "sim/platform/memory_components.h"
#include "sim/platform/password_service.h"
#include "sim/platform/revisions.h"
#include "sim/platform/sata.h"
#include "sim/platform/me_firmware.h"
#include "sim/platform/platform_text.h"
#include "sim/platform/qemu_platform.h"
#include "sim/platform/serial_ports.h"
#include "sim/platform/service_dispatch.h"
#include "sim/platform/setting_store.h"
#include "sim/platform/setup_value_sink.h"
#include "sim/platform/video.h"
#include "sim/platform/tag_store.h"

namespace sim {
namespace {

// One line per built-in platform component. Components start in this order,
// so the service dispatcher comes before the services that register with it.
std::vector<ComponentType> BuiltinComponentTypes() {
  return {
      HiiComponentType(),
      FirmwareVolumeComponentType(),
      ServiceDispatchComponentType(),
      SettingStoreComponentType(),
      PlatformInfoComponentType(),
      ExtraFormServiceComponentType(),
      SettingRefreshServiceComponentType(),
      InfoItemsComponentType(),
      LogProviderComponentType(),
      MemoryControllerComponentType(),
      MemoryInfoComponentType(),
      DataHubComponentType(),
      SataComponentType(),
      CpuInfoComponentType(),
      SetupValueSinkComponentType(),
      LegacyBiosComponentType(),
      RevisionsComponentType(),
      BoardComponentType(),
      MeFirmwareComponentType(),
      SerialPortsComponentType(),
      CpuFeaturesComponentType(),
      VideoComponentType(),
      BatteryComponentType(),
      FeatureQueryComponentType(),
      FeaturePresenceComponentType(),
      PlatformTextComponentType(),
      TagStoreComponentType(),
      DateSourceComponentType(),
      PasswordServiceComponentType(),
      // Last: it leaves an interface another component offers as that one's.
      QemuPlatformComponentType(),
  };
}

// The list lives inside the function so that it is constructed on first use, which lets
// registration run even from another source file's static initializer.
std::vector<ComponentType>& RuntimeTypes() {
  static std::vector<ComponentType> types;
  return types;
}

// These top-level keys describe the firmware itself, so a component with one of these names would
// compete for the same part of the profile.
bool IsCoreSection(const std::string& name) {
  for (const char* s : {"firmware", "image", "cpu", "cmos", "memory_map", "hobs", "variables",
                        "boot"})
    if (name == s) return true;
  return false;
}

}  // namespace

// Returns a fresh copy, so a caller's list does not change when a type is registered or removed
// later.
std::vector<ComponentType> ComponentTypes() {
  std::vector<ComponentType> all = BuiltinComponentTypes();
  for (const auto& t : RuntimeTypes()) all.push_back(t);
  return all;
}

void RegisterComponentType(ComponentType type) {
  // An empty std::function would otherwise fail only when called, far from the registration that
  // caused it. The checks come before the list is touched, so a rejected type leaves it unchanged.
  if (type.section.empty() || !type.parse || !type.create)
    throw std::logic_error("platform component type needs a section, a parser and a factory");
  if (IsCoreSection(type.section))
    throw std::logic_error("profile section \"" + type.section + "\" belongs to the firmware core");
  for (const auto& t : ComponentTypes())
    if (t.section == type.section)
      throw std::logic_error("profile section \"" + type.section + "\" is already registered");
  RuntimeTypes().push_back(std::move(type));
}

void UnregisterComponentType(const std::string& section) {
  // Works on the run-time list alone: naming a built-in or unknown section does nothing.
  auto& types = RuntimeTypes();
  std::erase_if(types, [&](const ComponentType& t) { return t.section == section; });
}

}  // namespace sim
