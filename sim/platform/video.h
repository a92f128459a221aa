// The video platform driver: the video-information service behind the
// service dispatcher ("VideoInfoService": it fills the caller's 128-byte
// record once the record is ready, and answers NOT_READY before), the
// marker that the record is ready (VideoInfoReadyProtocol, installed once
// or, with the profile's reinstalls, again with answers that changed in
// between) and the feature interface (VideoFeatureProtocol, GetFlags).
// Profile section "video" (docs/PROFILE.md). Both protocols can be held back (boot.held_back), so
// that a script decides when the record becomes ready or the feature
// arrives.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "services/device_interfaces.h"
#include "sim/components.h"

namespace sim {

// What the video-information service answers once the record is ready.
struct VideoAnswer {
  std::array<uint8_t, sizeof(VideoInfoRecord)> record{};  // what the service hands over
  EFI_STATUS status = EFI_SUCCESS;                        // an error: no record is handed over
};

struct VideoConfig : VideoAnswer {
  std::optional<uint32_t> feature_flags = 0;  // none: GetFlags fails
  // The answers once the ready marker has been installed a second time,
  // a third time, ...: each installation is offered as
  // "VideoInfoReadyProtocol2", "VideoInfoReadyProtocol3", ...
  std::vector<VideoAnswer> reinstalls;
};

class VideoComponent : public PlatformComponent {
 public:
  explicit VideoComponent(VideoConfig config);
  void Start(Boot& boot) override;

  bool ready() const { return installations_ > 0; }
  // For tests and fuzz targets: later calls answer from config.
  void Reconfigure(const VideoConfig& config) { config_ = config; }
  // The members, with the interfaces' semantics.
  EFI_STATUS AnswerVideoInfo(void* request) const;
  EFI_STATUS GetFlags(UINT32* flags) const;

 private:
  VideoConfig config_;
  Boot* boot_ = nullptr;
  size_t installations_ = 0;  // of the ready marker, so far
  // The marker's interface of each installation (never called).
  std::vector<std::unique_ptr<uint8_t>> ready_markers_;
  VideoFeatureProtocol feature_{};
};

ComponentType VideoComponentType();

}  // namespace sim
