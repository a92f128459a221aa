// The video platform driver: the video-information service behind the
// service dispatcher ("VideoInfoService": it fills the caller's 128-byte
// record once the record is ready, and answers NOT_READY before), the
// marker that the record is ready (VideoInfoReadyProtocol) and the feature
// interface (VideoFeatureProtocol, GetFlags). Profile section "video"
// (docs/PROFILE.md). Both protocols can be held back (boot.held_back), so
// that a script decides when the record becomes ready or the feature
// arrives.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "services/device_interfaces.h"
#include "sim/components.h"

namespace sim {

struct VideoConfig {
  std::array<uint8_t, sizeof(VideoInfoRecord)> record{};  // what the service hands over
  std::optional<uint32_t> feature_flags = 0;              // none: GetFlags fails
};

class VideoComponent : public PlatformComponent {
 public:
  explicit VideoComponent(VideoConfig config);
  void Start(Boot& boot) override;

  bool ready() const { return ready_; }
  // For tests and fuzz targets: later calls answer from config.
  void Reconfigure(const VideoConfig& config) { config_ = config; }
  // The members, with the interfaces' semantics.
  EFI_STATUS AnswerVideoInfo(void* request) const;
  EFI_STATUS GetFlags(UINT32* flags) const;

 private:
  VideoConfig config_;
  bool ready_ = false;
  uint8_t ready_marker_ = 0;  // the marker's interface: never called
  VideoFeatureProtocol feature_{};
};

ComponentType VideoComponentType();

}  // namespace sim
