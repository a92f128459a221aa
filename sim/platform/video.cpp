#include "sim/platform/video.h"

#include <cstring>

#include "services/guids.h"
#include "sim/active.h"
#include "sim/boot.h"
#include "sim/platform/profile_fields.h"
#include "sim/platform/service_dispatch.h"

namespace sim {
namespace {

// Called without the interface pointer: it reaches the video driver of the
// boot that is calling.
EFI_STATUS EFIAPI GetFlagsEntry(UINT32* Flags) {
  Boot& boot = detail::ActiveBootFor("VideoFeatureProtocol.GetFlags");
  auto* video = boot.Component<VideoComponent>();
  return video ? video->GetFlags(Flags) : EFI_NOT_FOUND;
}

void PutU16(std::array<uint8_t, sizeof(VideoInfoRecord)>& record, size_t at, uint16_t value) {
  record[at] = uint8_t(value);
  record[at + 1] = uint8_t(value >> 8);
}

// A text field of the record: the text and its terminator, or the bytes as given.
void PutText(std::array<uint8_t, sizeof(VideoInfoRecord)>& record, size_t at, size_t room,
             const ProfileNode& section, std::string_view key, const char* fallback) {
  PlatformText text;
  if (auto node = section.Optional(key)) text = PlatformTextField(*node, room - 1);
  else text.bytes.assign(fallback, fallback + std::strlen(fallback));
  text.WriteTo(record.data() + at, room);
}

VideoConfig ParseVideo(const ProfileNode& node) {
  node.ExpectObject({"controller", "bios_version", "memory_mb", "panel", "resolution", "feature_flags", "record"});
  VideoConfig c;
  if (auto flags = node.Optional("feature_flags"))
    c.feature_flags = flags->IsNull() ? std::nullopt : std::optional<uint32_t>(flags->Uint<uint32_t>());

  if (auto record = node.Optional("record")) {
    for (const char* named : {"controller", "bios_version", "memory_mb", "panel", "resolution"})
      if (node.Has(named)) node[named].Fail("the record is given whole; its fields cannot be given as well");
    const std::vector<uint8_t> bytes = record->Bytes();
    if (bytes.size() > c.record.size())
      record->Fail("a record of at most " + std::to_string(c.record.size()) + " bytes is expected");
    std::copy(bytes.begin(), bytes.end(), c.record.begin());
    return c;
  }
  PutText(c.record, offsetof(VideoInfoRecord, Controller), sizeof(VideoInfoRecord::Controller), node, "controller", "");
  PutText(c.record, offsetof(VideoInfoRecord, BiosVersion), sizeof(VideoInfoRecord::BiosVersion), node, "bios_version", "");
  PutText(c.record, offsetof(VideoInfoRecord, Panel), sizeof(VideoInfoRecord::Panel), node, "panel", "");
  if (auto mb = node.Optional("memory_mb")) PutU16(c.record, offsetof(VideoInfoRecord, MemoryMegabytes), mb->Uint<uint16_t>());
  if (auto resolution = node.Optional("resolution")) {
    resolution->ExpectObject({"horizontal", "vertical"});
    PutU16(c.record, offsetof(VideoInfoRecord, HorizontalResolution), (*resolution)["horizontal"].Uint<uint16_t>());
    PutU16(c.record, offsetof(VideoInfoRecord, VerticalResolution), (*resolution)["vertical"].Uint<uint16_t>());
  }
  return c;
}

}  // namespace

VideoComponent::VideoComponent(VideoConfig config) : config_(config) { feature_.GetFlags = GetFlagsEntry; }

void VideoComponent::Start(Boot& boot) {
  if (auto* dispatcher = boot.Component<ServiceDispatchComponent>())
    dispatcher->RegisterService(kVideoInfoServiceGuid, "VideoInfoService",
                                [this](void* request) { return AnswerVideoInfo(request); });
  // Ready before the marker goes in: its notify functions read the record at once.
  boot.Offer("VideoInfoReadyProtocol", [this, &boot] {
    ready_ = true;
    boot.InstallProtocol(VideoInfoReadyProtocol::Guid, &ready_marker_);
  });
  boot.Offer("VideoFeatureProtocol", [this, &boot] { boot.InstallProtocol(VideoFeatureProtocol::Guid, &feature_); });
}

EFI_STATUS VideoComponent::AnswerVideoInfo(void* request) const {
  if (!ready_) return EFI_NOT_READY;
  std::memcpy(request, config_.record.data(), config_.record.size());
  return EFI_SUCCESS;
}

EFI_STATUS VideoComponent::GetFlags(UINT32* flags) const {
  if (flags == nullptr) return EFI_INVALID_PARAMETER;
  if (!config_.feature_flags) return EFI_DEVICE_ERROR;
  *flags = *config_.feature_flags;
  return EFI_SUCCESS;
}

ComponentType VideoComponentType() {
  return {"video", [](const ProfileNode& node) -> std::any { return ParseVideo(node); },
          [](const std::any& config) -> std::unique_ptr<PlatformComponent> {
            return std::make_unique<VideoComponent>(ComponentConfig<VideoConfig>(config));
          }};
}

}  // namespace sim
