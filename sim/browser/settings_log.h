// The writes to the platform's setting store in one boot, in order, as the
// export lists them.
#pragma once

#include <cstdint>
#include <vector>

namespace sim {
class Boot;
}

namespace sim::browser {

struct SettingWrite {
  uint16_t id = 0;
  std::vector<uint8_t> value;
};

// Empty when the boot's platform has no setting store.
std::vector<SettingWrite> SettingWrites(Boot& boot);

}  // namespace sim::browser
