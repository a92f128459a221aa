#include "sim/platform/setup_record_bytes.h"

#include "services/guids.h"
#include "setup/setup_data.h"
#include "sim/boot.h"

namespace sim {

void PutPlatformSetupBytes(Boot& boot, const std::vector<std::pair<size_t, uint8_t>>& bytes) {
  std::optional<Variable> setup = boot.variables().Find(u"Setup", kSetupVariableGuid);
  if (!setup || setup->data.size() != kSetupDataSize) return;
  bool changed = false;
  for (const auto& [offset, value] : bytes) {
    // The differences accumulate, so a later equal byte cannot cancel the write an earlier one
    // needs.
    changed |= setup->data.at(offset) != value;
    setup->data.at(offset) = value;
  }
  if (changed) boot.variables().Put(std::move(*setup));
}

}  // namespace sim
