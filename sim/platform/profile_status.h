// Statuses in profile sections of platform services: a UEFI name
// ("EFI_SUCCESS", "EFI_UNSUPPORTED", as the export spells them) or a
// number; null where the section allows it means "no answer".
#pragma once

#include <optional>

#include "core/services/efi.h"
#include "sim/profile.h"

namespace sim {

EFI_STATUS ProfileStatus(const ProfileNode& node);
// nullopt for null.
std::optional<EFI_STATUS> ProfileStatusOrNone(const ProfileNode& node);

}  // namespace sim
