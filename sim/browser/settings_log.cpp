/*
 * Finds the boot component that also derives from SettingCallSource and returns its call list; the
 * list of writes is that list filtered, order kept.
 */
#include "sim/browser/settings_log.h"

#include "sim/boot.h"

namespace sim::browser {

std::vector<SettingCall> SettingCalls(Boot& boot) {
  if (const SettingCallSource* store = boot.Component<SettingCallSource>()) return store->SettingCalls();
  return {};
}

std::vector<SettingCall> SettingWrites(Boot& boot) {
  std::vector<SettingCall> writes;
  for (SettingCall& c : SettingCalls(boot))
    if (c.op == SettingOp::Set) writes.push_back(std::move(c));
  return writes;
}

}  // namespace sim::browser
