// Statuses in profile sections of platform services: a UEFI name
// ("EFI_SUCCESS", "EFI_UNSUPPORTED", as the export spells them) or a
// number.
#pragma once

#include "services/efi.h"
#include "sim/profile.h"

namespace sim {

EFI_STATUS ProfileStatus(const ProfileNode& node);

}  // namespace sim
