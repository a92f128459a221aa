// The chipset's SATA controllers and their drives ("sata"): one handle per
// drive with a device path (PCI root, the controller's PCI function, the
// port, end) and the disk information protocol, whose WhichIde answers as
// the controller mode implies and whose Identify returns IDENTIFY data
// built from the drive's description; and the SATA address map register in
// PCI Express configuration space, whose bits 7:6 give the mode (or the
// profile's own value, so that the register and the drives' placement can
// disagree).
#pragma once

#include <array>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "services/disk_info.h"
#include "sim/components.h"

namespace sim {

enum class SataMode { Ide, Ahci, Raid, FromSetup };

struct SataDrive {
  uint32_t port = 0;  // IDE mode 0 to 5, AHCI and RAID mode 0 to 31
  std::string model;  // at most 40 bytes
  uint64_t sectors = 0;
  bool lba48 = false;
  bool atapi = false;
  uint16_t sata_capabilities = 0x0106;  // IDENTIFY word 76
  uint16_t sata_features = 0x0040;      // IDENTIFY word 78
  bool identify_fails = false;
  std::optional<std::vector<uint8_t>> identify_data;  // replaces the built data
  std::optional<std::vector<uint8_t>> device_path;    // replaces the built path; empty: none
  std::optional<uint8_t> function;                    // replaces the controller's PCI function
  std::optional<uint32_t> channel, device;            // replace WhichIde's answers
};

// Bus 0, device 31, function 2, offset 0x90 of the PCI Express
// configuration space, from its window's base.
inline constexpr uint64_t kSataAddressMapOffset = 0xFA090;
inline constexpr uint64_t kDefaultConfigurationWindow = 0xF8000000;
// Where the register is with the window at its usual place (where the
// setup driver reads it).
inline constexpr uint64_t kSataAddressMapRegister = kDefaultConfigurationWindow + kSataAddressMapOffset;

struct SataConfig {
  SataMode mode = SataMode::FromSetup;
  std::vector<SataDrive> drives;
  // The address map register as given, whatever the mode; none: the mode's
  // bits 7:6.
  std::optional<uint16_t> address_map;
  // The base of the PCI Express configuration window the chipset decodes.
  uint64_t configuration_window = kDefaultConfigurationWindow;
  // The device number WhichIde answers in AHCI and RAID mode (a drive's own
  // `device` wins): 0 on the notebook; a UEFI AHCI driver answers the
  // port-multiplier port, 0xFFFF for a drive attached directly.
  uint32_t which_ide_device = 0;
  // The drives get their disk information only when the platform connects
  // its controllers (Boot::WhenControllersConnect), as UEFI drivers bind to
  // devices; else at the component's start.
  bool disk_info_at_connect = false;
};
inline constexpr uint8_t kSataPciDevice = 31;

// IDENTIFY data of a drive as the sata component builds it.
std::array<uint8_t, kIdentifyDataSize> BuildIdentifyData(const SataDrive& drive);

class SataComponent : public PlatformComponent {
 public:
  explicit SataComponent(SataConfig config) : config_(std::move(config)) {}
  void Start(Boot& boot) override;

  // The mode in effect for this boot (FromSetup resolved).
  SataMode mode() const { return mode_; }

  struct Where {
    uint8_t function = 0;
    uint32_t channel = 0;
    uint32_t device = 0;
  };
  // Where the controller mode puts a drive; which_ide_device is the device
  // number of AHCI and RAID mode.
  static Where Place(SataMode mode, const SataDrive& drive, uint32_t which_ide_device = 0);

 private:
  struct Drive;
  struct Instance {
    EFI_DISK_INFO_PROTOCOL protocol;  // first: the interface pointer is the instance's
    Drive* drive;
  };
  struct Drive {
    SataDrive description;
    Where where;
    std::array<uint8_t, kIdentifyDataSize> identify{};
    std::vector<uint64_t> path;  // 8-byte aligned device path bytes
    Instance instance{};
    EFI_HANDLE handle = nullptr;
  };
  static EFI_STATUS EFIAPI Inquiry(EFI_DISK_INFO_PROTOCOL* This, VOID* data, UINT32* size);
  static EFI_STATUS EFIAPI SenseData(EFI_DISK_INFO_PROTOCOL* This, VOID* data, UINT32* size, UINT8* number);
  static EFI_STATUS EFIAPI Identify(EFI_DISK_INFO_PROTOCOL* This, VOID* data, UINT32* size);
  static EFI_STATUS EFIAPI WhichIde(EFI_DISK_INFO_PROTOCOL* This, UINT32* channel, UINT32* device);
  void InstallDrives(Boot& boot);

  SataConfig config_;
  SataMode mode_ = SataMode::Ahci;
  std::vector<std::unique_ptr<Drive>> drives_;
};

ComponentType SataComponentType();

}  // namespace sim
