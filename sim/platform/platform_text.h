// The platform driver that supplies the main page's two identity texts
// (product name and variant): PlatformTextProtocol with its length limit,
// its second-text flag and the two text members. Profile section
// "platform_text" (docs/PROFILE.md). A member writes its text into the
// caller's buffer up to the size it is given: a text cut to fit and
// terminated, or bytes the profile gives as such exactly as given; or it
// fails with the error the profile names for it.
#pragma once

#include <cstdint>
#include <optional>

#include "services/device_interfaces.h"
#include "sim/components.h"
#include "sim/platform/profile_fields.h"

namespace sim {

struct PlatformTextConfig {
  uint8_t length_limit = kPlatformTextSize;
  std::optional<PlatformText> first;   // none: GetFirstText answers NOT_FOUND
  std::optional<PlatformText> second;  // none: GetSecondText answers NOT_FOUND
  uint32_t second_text_flag = 0;
  // Errors the members answer instead of writing their text.
  std::optional<EFI_STATUS> first_error, second_error;
};

class PlatformTextComponent : public PlatformComponent {
 public:
  explicit PlatformTextComponent(PlatformTextConfig config);
  void Start(Boot& boot) override;

  EFI_STATUS Write(const std::optional<PlatformText>& text, CHAR8* buffer, UINT8 size) const;
  // One member: its error, or its text written as Write does.
  EFI_STATUS Member(const std::optional<EFI_STATUS>& error, const std::optional<PlatformText>& text, CHAR8* buffer,
                    UINT8 size) const;
  const PlatformTextConfig& config() const { return config_; }
  // For tests and fuzz targets: the interface's fields and later calls
  // follow config.
  void Reconfigure(PlatformTextConfig config);

 private:
  PlatformTextConfig config_;
  PlatformTextProtocol protocol_{};
};

ComponentType PlatformTextComponentType();

}  // namespace sim
