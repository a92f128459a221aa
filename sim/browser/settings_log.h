// The writes to the platform's setting store in one boot, in order, as the
// export lists them.
//
// The simulated setting store is a platform component (sim/components.h);
// it makes its writes known by also deriving from SettingWriteSource:
//
//   class SettingStoreComponent : public PlatformComponent,
//                                 public browser::SettingWriteSource { ... };
#pragma once

#include <cstdint>
#include <vector>

namespace sim {
class Boot;
}

namespace sim::browser {

struct SettingWrite {
  uint16_t id = 0;
  std::vector<uint8_t> value;  // the bytes written (their count is the size)
};

class SettingWriteSource {
 public:
  virtual ~SettingWriteSource() = default;
  // Every Set call of this boot, in call order.
  virtual std::vector<SettingWrite> SettingWrites() const = 0;
};

// The writes of the boot's setting store; empty when its platform has none.
std::vector<SettingWrite> SettingWrites(Boot& boot);

}  // namespace sim::browser
