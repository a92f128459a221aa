// The calls to the platform's setting store in one boot, in order, as the
// export lists them.
//
// The simulated setting store is a platform component (sim/components.h);
// it makes its calls known by also deriving from SettingCallSource.
#pragma once

#include <cstdint>
#include <vector>

#include "services/efi.h"

namespace sim {
class Boot;
}

namespace sim::browser {

enum class SettingOp : uint8_t { Get, Set };

struct SettingCall {
  SettingOp op = SettingOp::Set;
  uint16_t id = 0;
  // Set: the bytes written (their count is the size). Get: the bytes
  // answered (empty when the call failed).
  std::vector<uint8_t> value;
  EFI_STATUS status = EFI_SUCCESS;
};

class SettingCallSource {
 public:
  virtual ~SettingCallSource() = default;
  // Every Get and Set call of this boot, in call order.
  virtual std::vector<SettingCall> SettingCalls() const = 0;
};

// The calls of the boot's setting store; empty when its platform has none.
std::vector<SettingCall> SettingCalls(Boot& boot);
// Only the Set calls, in order.
std::vector<SettingCall> SettingWrites(Boot& boot);

}  // namespace sim::browser
