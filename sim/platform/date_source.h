// The platform's date source: DateSourceProtocol members 19 (the date of
// manufacture) and 17 (the date of first use) answer a date each as eight
// ASCII characters YYYYMMDD into the caller's 9-byte buffer. The members
// take no interface pointer; the buffer must carry the request pattern
// kDateRequestPattern over its 9 bytes, or the member refuses it with
// INVALID_PARAMETER. A date the profile does not give is answered with
// DEVICE_ERROR. Byte 8 is left as the caller filled it.
//
// Profile section "date_source" (docs/PROFILE.md). Every call of a boot is
// recorded in order.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "services/security_protocols.h"
#include "sim/components.h"

namespace sim {

struct DateSourceConfig {
  std::optional<std::string> manufacture_date;  // member 19, 8 characters
  std::optional<std::string> first_use_date;    // member 17
};

struct DateSourceCall {
  unsigned member = 0;
  EFI_STATUS status = EFI_SUCCESS;
};

class DateSourceComponent : public PlatformComponent {
 public:
  explicit DateSourceComponent(DateSourceConfig config) : config_(std::move(config)) {}
  void Start(Boot& boot) override;

  DateSourceProtocol* Protocol() { return &protocol_; }
  const std::vector<DateSourceCall>& Calls() const { return calls_; }
  // Member 17 or 19, with the protocol's semantics.
  EFI_STATUS Answer(unsigned member, UINT8* buffer);

 private:
  DateSourceConfig config_;
  DateSourceProtocol protocol_{};
  std::vector<DateSourceCall> calls_;
};

ComponentType DateSourceComponentType();

}  // namespace sim
