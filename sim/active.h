// Which boot a firmware service call belongs to. The service tables hold
// plain function pointers, so every service finds its boot here: the boot
// that is currently calling into driver code (entry point, notify function,
// script), else the most recently built boot that is still alive. The
// simulator is single-threaded, like the firmware it stands for.
#pragma once

#include "services/efi.h"

namespace sim {
class Boot;
namespace detail {

Boot* ActiveBoot();  // null when no boot is alive
// Like ActiveBoot, but aborts with a message naming the service when no
// boot is alive.
Boot& ActiveBootFor(const char* service);
// For service slots the driver must not use: records the call on the
// active boot and returns UNSUPPORTED.
EFI_STATUS UnexpectedService(const char* service);

void RegisterLiveBoot(Boot* boot);
void UnregisterLiveBoot(Boot* boot);
bool IsActive(const Boot* boot);  // on the scope stack

// Marks boot as the one calling into driver code for the scope's lifetime.
class ActiveScope {
 public:
  explicit ActiveScope(Boot* boot);
  ~ActiveScope();
  ActiveScope(const ActiveScope&) = delete;
  ActiveScope& operator=(const ActiveScope&) = delete;

 private:
  Boot* boot_;
};

}  // namespace detail
}  // namespace sim
