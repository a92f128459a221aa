// The simulated firmware volume (Framework EFI_FIRMWARE_VOLUME_PROTOCOL)
// that holds the driver's firmware file, and what a loaded image needs to
// name its file: the device handle carrying the volume and a file path of
// one firmware-file node and the end node.
//
// Only ReadSection works; the other members return UNSUPPORTED and are
// counted.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "services/efi_protocols.h"
#include "sim/fv/ffs.h"
#include "sim/hii/pool_hooks.h"

namespace sim {

// The warning ReadSection returns when the caller's buffer held only part
// of the section.
inline constexpr EFI_STATUS kWarnBufferTooSmall = firmware_file::kWarnBufferTooSmall;

#pragma pack(push, 1)
// A loaded image's FilePath for a firmware-volume file.
struct FvFileDevicePath {
  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH file;
  EFI_DEVICE_PATH_PROTOCOL end;

  EFI_DEVICE_PATH_PROTOCOL* Get() { return &file.Header; }
};
#pragma pack(pop)
static_assert(sizeof(FvFileDevicePath) == 24, "");

FvFileDevicePath MakeFvFileDevicePath(const EFI_GUID& file);
// The file GUID of a path whose first node is a firmware-file node; nullopt
// for any other path.
std::optional<EFI_GUID> FvFileNameOf(const EFI_DEVICE_PATH_PROTOCOL* path);

class FirmwareVolume {
 public:
  explicit FirmwareVolume(PoolHooks pool);
  ~FirmwareVolume();
  FirmwareVolume(const FirmwareVolume&) = delete;
  FirmwareVolume& operator=(const FirmwareVolume&) = delete;

  EFI_FIRMWARE_VOLUME_PROTOCOL* Protocol();
  static FirmwareVolume* FromProtocol(const EFI_FIRMWARE_VOLUME_PROTOCOL* protocol);
  // Installs Protocol() under the firmware-volume GUID through the boot's
  // InstallProtocolInterface, on *handle (a new handle when it is null or
  // not given), and remembers the handle as Handle(). Returns that status.
  EFI_STATUS Install(EFI_BOOT_SERVICES* boot_services, EFI_HANDLE* handle = nullptr);
  // The handle the volume was installed on (null before Install).
  EFI_HANDLE Handle() const { return handle_; }
  // For a boot that installs Protocol() through its own protocol database.
  void SetHandle(EFI_HANDLE handle) { handle_ = handle; }

  // ---- Contents

  // Adds the files of an FFS run (see ParseFfsImage); a file whose name is
  // already present replaces it. All or nothing: false and *error on a
  // malformed run.
  bool AddFfsImage(std::span<const uint8_t> image, std::string* error = nullptr);
  // Adds a file, replacing one of the same name.
  void AddFile(FfsFile file);
  // Appends a section to the file (created as a driver file if missing).
  void AddSection(const EFI_GUID& file, EFI_SECTION_TYPE type, std::span<const uint8_t> data);
  const FfsFile* File(const EFI_GUID& name) const;
  std::vector<EFI_GUID> FileNames() const;

  // ---- The member

  // The data of the instance-th section (from 0) of SectionType (0: any
  // type) in the file NameGuid, without its section header. With *Buffer
  // null a pool buffer of the data's size is allocated for the caller to
  // free; otherwise up to *BufferSize bytes are copied into *Buffer and a
  // shorter buffer gets kWarnBufferTooSmall. *BufferSize becomes the data's
  // size; *AuthenticationStatus (if given) 0. NOT_FOUND for no such file or
  // instance, INVALID_PARAMETER for a null NameGuid, Buffer or BufferSize,
  // OUT_OF_RESOURCES when the pool fails.
  EFI_STATUS ReadSection(const EFI_GUID* name_guid, EFI_SECTION_TYPE section_type,
                         UINTN section_instance, VOID** buffer, UINTN* buffer_size,
                         UINT32* authentication_status);

  // ---- Loaded images of the volume's files

  // A path {firmware-file node for `file`, end node} owned by the volume and
  // valid for its lifetime (the same pointer for the same file).
  EFI_DEVICE_PATH_PROTOCOL* FilePath(const EFI_GUID& file);
  // Sets the image's DeviceHandle to Handle() and FilePath to FilePath(file).
  void DescribeLoadedImage(EFI_LOADED_IMAGE_PROTOCOL& image, const EFI_GUID& file);

  // ---- Calls through the protocol

  uint64_t ReadSectionCalls() const { return read_section_calls_; }
  // Names of unsupported members called, in call order.
  const std::vector<std::string>& UnsupportedCalls() const { return unsupported_; }
  EFI_STATUS RecordUnsupported(const char* member);
  void CountReadSection() { ++read_section_calls_; }

 private:
  struct ProtocolBlock {
    static constexpr uint64_t kSignature = 0x6d69732d2d2d7666ull;  // "fv---sim"
    EFI_FIRMWARE_VOLUME_PROTOCOL protocol;
    uint64_t signature;
    FirmwareVolume* owner;
  };
  FfsFile* FindFile(const EFI_GUID& name);

  PoolHooks pool_;
  ProtocolBlock block_;
  EFI_HANDLE handle_ = nullptr;
  std::vector<FfsFile> files_;
  std::vector<std::unique_ptr<FvFileDevicePath>> paths_;
  uint64_t read_section_calls_ = 0;
  std::vector<std::string> unsupported_;
};

}  // namespace sim
