/*
 * Answers video information requests and feature flag queries from a parsed profile section. Start
 * registers the request handler with the dispatcher, if the boot has one, and offers the ready
 * marker once for the main answer and once per reinstall. The callbacks of those offers count
 * installations_, and that count selects the answer a request gets. Feature flags do not depend on
 * it. Requests are logged by AnswerVideoInfo itself, flag queries by their entry function, so a
 * direct call to GetFlags leaves no log entry.
 */
#include "sim/platform/video.h"

#include <algorithm>
#include <cstring>

#include "services/guids.h"
#include "sim/active.h"
#include "sim/boot.h"
#include "sim/platform/profile_fields.h"
#include "sim/platform/profile_status.h"
#include "sim/platform/service_dispatch.h"
#include "sim/text.h"

namespace sim {
namespace {

// Called without the interface pointer: it reaches the video driver of the
// boot that is calling.
EFI_STATUS EFIAPI GetFlagsEntry(UINT32* Flags) {
  Boot& boot = detail::ActiveBootFor("VideoFeatureProtocol.GetFlags");
  auto* video = boot.Component<VideoComponent>();
  const EFI_STATUS status = video ? video->GetFlags(Flags) : EFI_NOT_FOUND;
  PlatformCall call{"VideoFeatureProtocol", "GetFlags", {}, {}, status};
  // Flags can be read here because GetFlags turns a null pointer into an error.
  if (!IsError(status)) call.answer["flags"] = *Flags;
  boot.platform_calls().Add(std::move(call));
  return status;
}

// The first installation has the plain name; the second is "VideoInfoReadyProtocol2".
std::string ReadyOfferName(size_t n) {
  return n <= 1 ? "VideoInfoReadyProtocol" : "VideoInfoReadyProtocol" + std::to_string(n);
}

// Stores the low byte first whatever the host's byte order: 1920 (0x0780) becomes 80 07.
void PutU16(std::array<uint8_t, sizeof(VideoInfoRecord)>& record, size_t at, uint16_t value) {
  record[at] = uint8_t(value);
  record[at + 1] = uint8_t(value >> 8);
}

// A text field of the record: the text and its terminator, or the bytes as given.
void PutText(std::array<uint8_t, sizeof(VideoInfoRecord)>& record, size_t at, size_t room,
             const ProfileNode& section, std::string_view key, const char* fallback) {
  PlatformText text;
  // A text from the profile is limited to one byte less than the field, which leaves room for the
  // terminator.
  if (auto node = section.Optional(key)) text = PlatformTextField(*node, room - 1);
  else text.bytes.assign(fallback, fallback + std::strlen(fallback));
  text.WriteTo(record.data() + at, room);
}

// The record and status of one answer, from the section or one of its reinstalls.
void ParseAnswer(const ProfileNode& node, VideoAnswer& c) {
  // Read ahead of the early return below, so a status can be combined with a whole record.
  if (auto status = node.Optional("status")) c.status = ProfileStatus(*status);
  if (auto record = node.Optional("record")) {
    for (const char* named : {"controller", "bios_version", "memory_mb", "panel", "resolution"})
      if (node.Has(named)) node[named].Fail("the record is given whole; its fields cannot be given as well");
    const std::vector<uint8_t> bytes = record->Bytes();
    if (bytes.size() > c.record.size())
      record->Fail("a record of at most " + std::to_string(c.record.size()) + " bytes is expected");
    // A shorter record leaves the remaining bytes zero, as VideoAnswer initialises them. The
    // return that follows keeps the text fields from being written over these bytes.
    std::copy(bytes.begin(), bytes.end(), c.record.begin());
    return;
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
}

constexpr size_t kMostReinstalls = 7;

VideoConfig ParseVideo(const ProfileNode& node) {
  node.ExpectObject({"controller", "bios_version", "memory_mb", "panel", "resolution", "feature_flags", "record",
                     "status", "reinstalls"});
  VideoConfig c;
  // There are three cases: a missing key keeps the default of 0, an explicit null makes GetFlags
  // fail, and a number is answered as it is.
  if (auto flags = node.Optional("feature_flags"))
    c.feature_flags = flags->IsNull() ? std::nullopt : std::optional<uint32_t>(flags->Uint<uint32_t>());
  ParseAnswer(node, c);
  if (auto reinstalls = node.Optional("reinstalls")) {
    const auto items = reinstalls->Items();
    if (items.size() > kMostReinstalls)
      reinstalls->Fail("at most " + std::to_string(kMostReinstalls) + " further installations are expected");
    for (const ProfileNode& item : items) {
      // Neither "feature_flags" nor "reinstalls" is accepted here, so the flags stay the same for
      // all installations and the list cannot nest.
      item.ExpectObject({"controller", "bios_version", "memory_mb", "panel", "resolution", "record", "status"});
      // Each reinstall starts from an empty answer and takes nothing over from the main section: a
      // panel left out here is an empty text.
      ParseAnswer(item, c.reinstalls.emplace_back());
    }
  }
  return c;
}

}  // namespace

VideoComponent::VideoComponent(VideoConfig config) : config_(config) { feature_.GetFlags = GetFlagsEntry; }

void VideoComponent::Start(Boot& boot) {
  boot_ = &boot;
  // Without a dispatcher only the information service is left out; the marker and the feature
  // interface are still offered.
  if (auto* dispatcher = boot.Component<ServiceDispatchComponent>())
    dispatcher->RegisterService(kVideoInfoServiceGuid, "VideoInfoService",
                                [this](void* request) { return AnswerVideoInfo(request); });
  // Each installation on a new handle; the answers change before the marker
  // goes in, so that its notify functions read the new ones at once.
  for (size_t n = 1; n <= 1 + config_.reinstalls.size(); ++n) {
    // Separate allocations give each installation its own interface pointer, which stays valid
    // while the vector grows.
    ready_markers_.push_back(std::make_unique<uint8_t>(uint8_t(n)));
    boot.Offer(ReadyOfferName(n), [this, &boot, n] {
      // The answer follows the number of installations made, not n: if the third offer ran before
      // the second, it would still bring the first reinstall's answer.
      ++installations_;
      boot.InstallProtocol(VideoInfoReadyProtocol::Guid, ready_markers_[n - 1].get());
    });
  }
  boot.Offer("VideoFeatureProtocol", [this, &boot] { boot.InstallProtocol(VideoFeatureProtocol::Guid, &feature_); });
}

EFI_STATUS VideoComponent::AnswerVideoInfo(void* request) const {
  EFI_STATUS status = EFI_NOT_READY;
  const VideoAnswer* answer = nullptr;
  if (installations_ > 0) {
    // Installation 1 answers from the main section, 2 from reinstalls[0], 3 from reinstalls[1].
    // Reconfigure may leave fewer reinstalls than installations made; the last one then answers,
    // and the test for an empty list keeps size() - 1 from wrapping.
    answer = installations_ == 1 || config_.reinstalls.empty()
                 ? &config_
                 : &config_.reinstalls[std::min(installations_ - 2, config_.reinstalls.size() - 1)];
    status = answer->status;
  }
  PlatformCall call{"VideoInfoService", "Request", {}, {}, status};
  // Success implies that an answer was chosen, since the status starts as NOT_READY. The request
  // must have room for a whole VideoInfoRecord, as the full array is copied.
  if (status == EFI_SUCCESS) {
    std::memcpy(request, answer->record.data(), answer->record.size());
    call.answer["record"] = ToHex(answer->record);
  }
  // Before Start there is no boot to log to, but the call is still answered.
  if (boot_ != nullptr) boot_->platform_calls().Add(std::move(call));
  return status;
}

EFI_STATUS VideoComponent::GetFlags(UINT32* flags) const {
  // Tested first, so a null pointer is INVALID_PARAMETER even when the profile gives no flags.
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
