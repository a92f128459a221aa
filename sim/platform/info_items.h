// The platform's information-item service behind the service dispatcher
// (InfoItemService): answers an InfoItemRequest for an item GUID with
// Valid, HasText, a 32-byte 8-bit text and Status.
//
// Profile section "info_items" (docs/PROFILE.md): the items it knows. An
// item it does not know, or one with "answers": false, leaves the request
// as the caller preset it (no answer). A text of 32 bytes fills the field
// with no terminator. The answers may change each time the platform
// installs InfoReadyProtocol again ("reinstalls").
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "services/platform_protocols.h"
#include "sim/components.h"

namespace sim {

struct InfoItemAnswer {
  EFI_GUID item{};
  bool answers = true;
  EFI_STATUS status = EFI_SUCCESS;
  uint32_t valid = 1;
  uint32_t has_text = 0;
  std::string text;  // at most 32 bytes
};

struct InfoItemsConfig {
  std::vector<InfoItemAnswer> items;
  // The items answered once InfoReadyProtocol has been installed a second
  // time, a third time, ... (platform_info's ready installations).
  std::vector<std::vector<InfoItemAnswer>> reinstalls;
};

class InfoItemsComponent : public PlatformComponent {
 public:
  explicit InfoItemsComponent(InfoItemsConfig config) : config_(std::move(config)) {}
  void Start(Boot& boot) override;
  EFI_STATUS Answer(InfoItemRequest& request);
  size_t Requests() const { return requests_; }

 private:
  const std::vector<InfoItemAnswer>& ItemsNow() const;

  InfoItemsConfig config_;
  Boot* boot_ = nullptr;
  size_t requests_ = 0;
};

ComponentType InfoItemsComponentType();

}  // namespace sim
