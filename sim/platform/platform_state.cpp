#include "sim/platform/platform_state.h"

#include <exception>

#include "sim/boot.h"

namespace sim {

EFI_STATUS KeepPlatformState(Boot& boot, const char16_t* name, const EFI_GUID& guid, std::vector<uint8_t> data,
                             const std::string& what) {
  try {
    boot.variables().Put({name, guid, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, std::move(data)});
  } catch (const std::exception& e) {
    boot.RecordFault(what + ": " + e.what());
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

}  // namespace sim
