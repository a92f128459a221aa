#include "sim/platform/firmware_components.h"

#include <fstream>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

#include "services/guids.h"
#include "sim/boot.h"
#include "sim/hii/pool_hooks.h"

namespace sim {

std::filesystem::path DefaultDriverFirmwareFile() {
#ifdef SETUP_FIRMWARE_FILE
  return SETUP_FIRMWARE_FILE;
#else
  // An empty path makes FirmwareVolumeComponent::Start leave the volume without this file rather
  // than throw.
  return {};
#endif
}

namespace {

// The whole file, read in one call into a buffer that is not cleared first.
struct FileBytes {
  std::unique_ptr<uint8_t[]> data;
  size_t size = 0;
  std::span<const uint8_t> Span() const { return {data.get(), size}; }
};

FileBytes ReadDriverFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  // The stream was opened at its end, so tellg gives the file size. A file that did not open gives
  // -1, which the check below rejects.
  const std::streamoff size = in ? std::streamoff(in.tellg()) : -1;
  // At least one byte is allocated, so the buffer exists even for size 0 or -1. For -1 the stored
  // size is meaningless, but the throw below comes before it can be used.
  FileBytes bytes{std::make_unique_for_overwrite<uint8_t[]>(size > 0 ? size_t(size) : 1), size_t(size)};
  // The seek is needed because the stream stands at the end. A short read fails the stream, so a
  // partly filled buffer is not returned.
  if (size < 0 || !in.seekg(0) || !in.read(reinterpret_cast<char*>(bytes.data.get()), size))
    throw std::runtime_error(file.string() + ": cannot read the driver's firmware file");
  return bytes;
}

}  // namespace

Profile PlainUefiProfile() {
  Profile profile = DefaultProfile();
  profile.components.erase("hii");
  profile.components.erase("firmware_volume");
  return profile;
}

void HiiComponent::Start(Boot& boot) {
  database_ = std::make_unique<HiiDatabase>(PoolHooks::FromPool(boot.pool()));
  if (config_.current_language) database_->SetCurrentLanguage(
        std::u16string(config_.current_language->begin(), config_.current_language->end()));
  boot.Offer("HiiProtocol", [this, &boot] {
    boot.InstallProtocol(kHiiProtocolGuid, database_->Protocol(), &handle_);
  });
}

void FirmwareVolumeComponent::Start(Boot& boot) {
  volume_ = std::make_unique<FirmwareVolume>(PoolHooks::FromPool(boot.pool()));
  const std::filesystem::path file =
      config_.driver_file.empty() ? DefaultDriverFirmwareFile() : config_.driver_file;
  if (!file.empty()) {
    const FileBytes image = ReadDriverFile(file);
    std::string error;
    if (!volume_->AddFfsImage(image.Span(), &error))
      throw std::runtime_error(file.string() + ": not a firmware file: " + error);
  }
  // The handle written back by InstallProtocol goes to both the volume and the loaded image, which
  // makes the volume the device the image came from.
  EFI_HANDLE handle = nullptr;
  boot.InstallProtocol(kFirmwareVolumeProtocolGuid, volume_->Protocol(), &handle);
  volume_->SetHandle(handle);
  boot.loaded_image().DeviceHandle = handle;
}

ComponentType HiiComponentType() {
  return {"hii",
          [](const ProfileNode& node) -> std::any {
            node.ExpectObject({"current_language"});
            HiiConfig config;
            if (auto lang = node.Optional("current_language")) {
              std::string code = lang->String();
              if (code.size() != 3) lang->Fail("a three-letter language code is expected");
              config.current_language = code;
            }
            return config;
          },
          [](const std::any& config) -> std::unique_ptr<PlatformComponent> {
            return std::make_unique<HiiComponent>(ComponentConfig<HiiConfig>(config));
          }};
}

ComponentType FirmwareVolumeComponentType() {
  return {"firmware_volume",
          [](const ProfileNode& node) -> std::any {
            node.ExpectObject({"driver_file"});
            FirmwareVolumeConfig config;
            if (auto file = node.Optional("driver_file")) config.driver_file = file->String();
            return config;
          },
          [](const std::any& config) -> std::unique_ptr<PlatformComponent> {
            return std::make_unique<FirmwareVolumeComponent>(
                ComponentConfig<FirmwareVolumeConfig>(config));
          }};
}

}  // namespace sim
