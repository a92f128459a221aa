#include "sim/browser/settings_log.h"

#include "sim/boot.h"

namespace sim::browser {

std::vector<SettingWrite> SettingWrites(Boot& boot) {
  if (const SettingWriteSource* store = boot.Component<SettingWriteSource>()) return store->SettingWrites();
  return {};
}

}  // namespace sim::browser
