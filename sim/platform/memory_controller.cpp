// The memory controller in the processor package: its size and clock
// registers, which the memory reference code has programmed by the time the
// setup driver runs, as memory-mapped registers of the simulated processor.
#include "sim/boot.h"
#include "sim/platform/memory_components.h"

namespace sim {
namespace {

class MemoryControllerComponent : public PlatformComponent {
 public:
  explicit MemoryControllerComponent(MemoryControllerConfig config) : config_(config) {}
  void Start(Boot& boot) override {
    for (size_t c = 0; c < 2; ++c) {
      boot.cpu().SetMmio(kMemoryControllerFirstModuleEnd[c], 2, config_.first_module_end[c]);
      boot.cpu().SetMmio(kMemoryControllerChannelEnd[c], 2, config_.channel_end[c]);
    }
    boot.cpu().SetMmio(kMemoryControllerClock, 2, config_.clock);
  }

 private:
  MemoryControllerConfig config_;
};

MemoryControllerConfig ParseMemoryController(const ProfileNode& node) {
  node.ExpectObject({"channels", "clock"});
  MemoryControllerConfig config;
  if (auto channels = node.Optional("channels")) {
    const auto items = channels->Items();
    if (items.size() != 2) channels->Fail("two channels are expected");
    for (size_t c = 0; c < 2; ++c) {
      items[c].ExpectObject({"first_module_end", "channel_end"});
      if (auto f = items[c].Optional("first_module_end")) config.first_module_end[c] = f->Uint<uint16_t>();
      if (auto e = items[c].Optional("channel_end")) config.channel_end[c] = e->Uint<uint16_t>();
    }
  }
  if (auto clock = node.Optional("clock")) config.clock = clock->Uint<uint16_t>();
  return config;
}

}  // namespace

ComponentType MemoryControllerComponentType() {
  return {"memory_controller",
          [](const ProfileNode& node) -> std::any { return ParseMemoryController(node); },
          [](const std::any& config) -> std::unique_ptr<PlatformComponent> {
            return std::make_unique<MemoryControllerComponent>(ComponentConfig<MemoryControllerConfig>(config));
          }};
}

}  // namespace sim
