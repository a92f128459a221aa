// The memory reference code's information block, installed as the
// interface of MemoryInfoProtocol: module sizes (in 64 MB units) and the
// memory clock code.
#include "sim/boot.h"
#include "sim/platform/memory_components.h"

namespace sim {

// The interface is the component's own block_, not a copy: later changes through block() show to
// whoever holds the pointer, and the component must outlive its use.
void MemoryInfoComponent::Start(Boot& boot) {
  boot.Offer("MemoryInfoProtocol", [this, &boot] { boot.InstallProtocol(kMemoryInfoProtocolGuid, &block_); });
}

namespace {

MemoryInfoProtocol ParseMemoryInfo(const ProfileNode& node) {
  node.ExpectObject({"clock_code", "modules"});
  // Zeroed first, so a clock code or module list the profile omits reads as 0.
  MemoryInfoProtocol block{};
  if (auto code = node.Optional("clock_code")) block.ClockCode = code->Uint<uint8_t>();
  if (auto modules = node.Optional("modules")) {
    const auto channels = modules->Items();
    // The loops below index by the fixed dimensions of ModuleSize, so both counts must match
    // before an item is read; a slot cannot be left out.
    if (channels.size() != kMemoryChannels) modules->Fail("two channels of two module sizes are expected");
    for (size_t c = 0; c < kMemoryChannels; ++c) {
      const auto sizes = channels[c].Items();
      if (sizes.size() != kModulesPerChannel) channels[c].Fail("two module sizes are expected");
      for (size_t m = 0; m < kModulesPerChannel; ++m) block.ModuleSize[c][m] = sizes[m].Uint<uint16_t>();
    }
  }
  return block;
}

}  // namespace

ComponentType MemoryInfoComponentType() {
  return {"memory_info", [](const ProfileNode& node) -> std::any { return ParseMemoryInfo(node); },
          [](const std::any& config) -> std::unique_ptr<PlatformComponent> {
            return std::make_unique<MemoryInfoComponent>(ComponentConfig<MemoryInfoProtocol>(config));
          }};
}

}  // namespace sim
