/*
 * Writes one driver's state to the boot's variable store and turns a refused write or an exception
 * into a recorded fault and an error status.
 */
#include "sim/platform/platform_state.h"

#include <exception>

#include "sim/boot.h"

namespace sim {

EFI_STATUS KeepPlatformState(Boot& boot, const char16_t* name, const EFI_GUID& guid, std::vector<uint8_t> data,
                             const std::string& what) {
  VariableStore& store = boot.variables();
  // Put receives data by move, so nothing after it may read data.
  try {
    // DEVICE_ERROR when the store's file cannot be written.
    if (store.Put({name, guid, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, std::move(data)}) ==
        EFI_SUCCESS)
      return EFI_SUCCESS;
    boot.RecordFault(what + ": " + store.WriteFailure().value_or("?"));
  } catch (const std::exception& e) {
    boot.RecordFault(what + ": " + e.what());
  }
  return EFI_DEVICE_ERROR;
}

}  // namespace sim
