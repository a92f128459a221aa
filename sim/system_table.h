// The system table of one boot with its boot-service and runtime-service
// tables and the configuration table (the hand-off block list first).
// Headers carry the published signatures, revision 2.31, their sizes and a
// correct CRC32.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "services/efi_tables.h"
#include "sim/hob_list.h"
#include "sim/profile.h"

namespace sim {

constexpr UINT32 kSystemTableRevision = (2u << 16) | 31u;

class SystemTable {
 public:
  explicit SystemTable(const Profile& profile);
  SystemTable(const SystemTable&) = delete;
  SystemTable& operator=(const SystemTable&) = delete;

  EFI_SYSTEM_TABLE* Table() { return &system_; }
  EFI_BOOT_SERVICES* BootServices() { return &boot_; }
  EFI_RUNTIME_SERVICES* RuntimeServices() { return &runtime_; }
  HobList& Hobs() { return hobs_; }

  // Adds (or replaces) a configuration-table entry, as platform drivers do.
  void SetConfigurationTable(const EFI_GUID& guid, void* table);

 private:
  void UpdateCrcs();

  std::optional<std::u16string> vendor_;
  HobList hobs_;
  EFI_BOOT_SERVICES boot_{};
  EFI_RUNTIME_SERVICES runtime_{};
  EFI_SYSTEM_TABLE system_{};
  std::vector<EFI_CONFIGURATION_TABLE> config_;
};

// The published CRC32 (as CalculateCrc32 computes it).
UINT32 Crc32(const void* data, size_t size);

// Fill the service slots with the simulator's functions (boot_services.cpp,
// runtime_services.cpp).
void FillBootServices(EFI_BOOT_SERVICES* table);
void FillRuntimeServices(EFI_RUNTIME_SERVICES* table);

}  // namespace sim
