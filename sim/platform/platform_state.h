// How a platform driver keeps the state that must survive a reboot: in a
// non-volatile variable of its own (non-volatile, boot-service access), as
// a real platform driver does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "services/efi.h"

namespace sim {

class Boot;

// Stores data under name and guid. A store that cannot keep it is recorded
// as a fault of the boot ("<what>: <why>") and answered with DEVICE_ERROR;
// the caller then keeps what it had.
EFI_STATUS KeepPlatformState(Boot& boot, const char16_t* name, const EFI_GUID& guid, std::vector<uint8_t> data,
                             const std::string& what);

}  // namespace sim
