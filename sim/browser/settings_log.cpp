#include "sim/browser/settings_log.h"

#include "sim/boot.h"

namespace sim::browser {

std::vector<SettingWrite> SettingWrites(Boot& boot) {
  (void)boot;  // the platform of this build has no setting store yet
  return {};
}

}  // namespace sim::browser
