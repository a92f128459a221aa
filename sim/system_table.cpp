/*
 * Builds the EFI system table with its boot and runtime services tables, and keeps their header
 * checksums current. The constructor fills all three, then registers the HOB list as a
 * configuration table, which also computes the first checksums.
 */
#include "sim/system_table.h"

#include "services/guids.h"

namespace sim {

UINT32 Crc32(const void* data, size_t size) {
  UINT32 crc = 0xFFFFFFFFu;
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) {
    crc ^= p[i];
    // The mask is all ones when the low bit is set, else zero, so the polynomial is applied
    // without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

SystemTable::SystemTable(const Profile& profile)
    : vendor_(profile.firmware.vendor), hobs_(profile.hobs, profile.memory_map) {
  boot_.Hdr = {EFI_BOOT_SERVICES_SIGNATURE, kSystemTableRevision, sizeof(EFI_BOOT_SERVICES), 0, 0};
  runtime_.Hdr = {EFI_RUNTIME_SERVICES_SIGNATURE, kSystemTableRevision,
                  sizeof(EFI_RUNTIME_SERVICES), 0, 0};
  system_.Hdr = {EFI_SYSTEM_TABLE_SIGNATURE, kSystemTableRevision, sizeof(EFI_SYSTEM_TABLE), 0, 0};
  FillBootServices(&boot_);
  FillRuntimeServices(&runtime_);
  system_.FirmwareVendor = vendor_ ? vendor_->data() : nullptr;
  system_.FirmwareRevision = profile.firmware.revision;
  system_.BootServices = &boot_;
  system_.RuntimeServices = &runtime_;
  config_.reserve(16);
  // Comes last because it checksums the fields set above.
  SetConfigurationTable(kHobListGuid, hobs_.Start());
}

void SystemTable::SetConfigurationTable(const EFI_GUID& guid, void* table) {
  bool replaced = false;
  for (auto& e : config_) {
    if (e.VendorGuid == guid) {
      e.VendorTable = table;
      replaced = true;
    }
  }
  if (!replaced) config_.push_back({guid, table});
  system_.NumberOfTableEntries = config_.size();
  // Published again each time, as growth past the reserved 16 entries can move the array.
  system_.ConfigurationTable = config_.data();
  UpdateCrcs();
}

void SystemTable::UpdateCrcs() {
  // The checksum covers its own field, which must count as zero.
  boot_.Hdr.CRC32 = 0;
  boot_.Hdr.CRC32 = Crc32(&boot_, sizeof boot_);
  runtime_.Hdr.CRC32 = 0;
  runtime_.Hdr.CRC32 = Crc32(&runtime_, sizeof runtime_);
  system_.Hdr.CRC32 = 0;
  system_.Hdr.CRC32 = Crc32(&system_, sizeof system_);
}

}  // namespace sim
