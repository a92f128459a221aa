// Statuses in profile sections of platform services: a UEFI name
// ("EFI_SUCCESS", "EFI_UNSUPPORTED", as the export spells them) or a
// number.
#pragma once

#include <optional>
#include <string_view>

#include "services/efi.h"
#include "sim/profile.h"

namespace sim {

EFI_STATUS ProfileStatus(const ProfileNode& node);

// The field `key` of a section, which must name an error (top bit set):
// a failure a member of the section's driver answers. None when absent.
std::optional<EFI_STATUS> OptionalErrorStatus(const ProfileNode& section, std::string_view key);

}  // namespace sim
