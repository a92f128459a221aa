/*
 * Keeps two process-wide lists of boot pointers, neither of which owns its boots: those registered
 * as alive, and those being entered right now. ActiveScope pushes to and removes from the second,
 * and a lookup takes the last entry there before the last of the first, so nested scopes resolve
 * to the innermost boot.
 */
#include "sim/active.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "sim/boot.h"

namespace sim::detail {
namespace {
std::vector<Boot*>& Live() {
  static std::vector<Boot*> live;
  return live;
}
std::vector<Boot*>& Stack() {
  static std::vector<Boot*> stack;
  return stack;
}
}  // namespace

Boot* ActiveBoot() {
  if (!Stack().empty()) return Stack().back();
  if (!Live().empty()) return Live().back();
  return nullptr;
}

Boot& ActiveBootFor(const char* service) {
  Boot* b = ActiveBoot();
  if (!b) {
    std::fprintf(stderr, "sim: %s called while no simulated boot is alive\n", service);
    std::fflush(stderr);
    std::abort();
  }
  return *b;
}

EFI_STATUS UnexpectedService(const char* service) {
  ActiveBootFor(service).RecordUnexpectedCall(service);
  return EFI_UNSUPPORTED;
}

void RegisterLiveBoot(Boot* boot) { Live().push_back(boot); }

// Erases every occurrence, since nested scopes can list one boot several times. A scope that ends
// later then finds no entry and does nothing.
void UnregisterLiveBoot(Boot* boot) {
  std::erase(Live(), boot);
  std::erase(Stack(), boot);
}

bool IsActive(const Boot* boot) {
  return std::find(Stack().begin(), Stack().end(), boot) != Stack().end();
}

ActiveScope::ActiveScope(Boot* boot) : boot_(boot) {
  if (boot_) Stack().push_back(boot_);
}

ActiveScope::~ActiveScope() {
  if (!boot_) return;
  auto& s = Stack();
  // Remove the innermost entry of this boot.
  for (auto it = s.rbegin(); it != s.rend(); ++it) {
    if (*it == boot_) {
      // A reverse iterator's base() is one place further on, hence the step. With A, B, A on the
      // stack, ending a scope of A leaves A, B.
      s.erase(std::next(it).base());
      break;
    }
  }
}

}  // namespace sim::detail
