#include "sim/platform/setup_record_bytes.h"

#include "core/services/guids.h"
#include "core/setup_data.h"
#include "sim/boot.h"

namespace sim {

void PutPlatformSetupByte(Boot& boot, size_t offset, uint8_t value) {
  std::optional<Variable> setup = boot.variables().Find(u"Setup", kSetupVariableGuid);
  if (!setup || setup->data.size() != kSetupDataSize || setup->data[offset] == value) return;
  setup->data[offset] = value;
  boot.variables().Put(std::move(*setup));
}

}  // namespace sim
