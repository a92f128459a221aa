// The HII database and the firmware volume holding the driver's file, as
// platform components: a profile with an "hii" section gets the Framework
// HII database, one with a "firmware_volume" section gets the volume from
// which the driver reads its form sets. A profile without them describes
// firmware like plain UEFI 2.x, where registration finds nothing.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "sim/components.h"
#include "sim/fv/firmware_volume.h"
#include "sim/hii/hii_database.h"

namespace sim {

struct HiiConfig {
  std::optional<std::string> current_language;  // three-letter code
};

class HiiComponent : public PlatformComponent {
 public:
  explicit HiiComponent(HiiConfig config) : config_(std::move(config)) {}
  void Start(Boot& boot) override;
  HiiDatabase& database() { return *database_; }
  EFI_HANDLE handle() const { return handle_; }

 private:
  HiiConfig config_;
  std::unique_ptr<HiiDatabase> database_;
  EFI_HANDLE handle_ = nullptr;
};

struct FirmwareVolumeConfig {
  // The firmware file image (FFS) holding the driver; empty: the one the
  // build produces.
  std::filesystem::path driver_file;
};

class FirmwareVolumeComponent : public PlatformComponent {
 public:
  explicit FirmwareVolumeComponent(FirmwareVolumeConfig config) : config_(std::move(config)) {}
  void Start(Boot& boot) override;
  FirmwareVolume& volume() { return *volume_; }

 private:
  FirmwareVolumeConfig config_;
  std::unique_ptr<FirmwareVolume> volume_;
};

// The default notebook as plain UEFI firmware: no Framework HII database
// and no firmware volume with the driver's file, for tests that install
// their own.
Profile PlainUefiProfile();

// The driver's firmware file as the build produces it (empty when the build
// has none).
std::filesystem::path DefaultDriverFirmwareFile();

ComponentType HiiComponentType();
ComponentType FirmwareVolumeComponentType();

}  // namespace sim
