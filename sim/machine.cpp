#include "sim/machine.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace sim {
namespace {

MachineOptions PrepareStateDir(MachineOptions options) {
  if (!options.state_dir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(options.state_dir, ec);
    if (ec)
      throw std::runtime_error(options.state_dir.string() +
                               ": cannot create the state directory: " + ec.message());
  }
  return options;
}

std::shared_ptr<StateWrites> MakeStateWrites(bool hold) {
  auto writes = std::make_shared<StateWrites>();
  if (hold) writes->Hold();
  return writes;
}

std::filesystem::path StateFile(const std::filesystem::path& dir, const char* name) {
  return dir.empty() ? std::filesystem::path() : dir / name;
}

}  // namespace

std::filesystem::path DefaultDriverModule() { return SETUP_DRIVER_MODULE; }

Machine::Machine(MachineOptions options)
    : options_(PrepareStateDir(std::move(options))),
      writes_(MakeStateWrites(options_.hold_state_writes)),
      seeded_(options_.state_dir.empty() ||
              // A link counts as a store: reading it refuses it.
              !std::filesystem::exists(std::filesystem::symlink_status(StateFile(options_.state_dir, kVariablesFile)))),
      seed_(seeded_ ? NewMachineSeed(options_) : Seed{}),
      variables_(StateFile(options_.state_dir, kVariablesFile), writes_),
      cmos_(seeded_ ? Cmos::Seeded(StateFile(options_.state_dir, kCmosFile), seed_.cmos, writes_)
                    : Cmos(StateFile(options_.state_dir, kCmosFile), options_.profile.cmos, writes_)) {
  for (const auto& v : options_.profile.variables) {
    if (v.read_only) variables_.SetReadOnly(v.name, v.guid);
    if (v.terminated_text) variables_.SetTerminatedText(v.name, v.guid);
  }
  if (!seeded_) return;
  // The store last: its file is what makes the directory a used machine.
  if (seed_.variables.empty()) {
    (void)variables_.Flush();  // the failure, if any, is thrown just below
  } else {
    (void)variables_.PutAll(std::move(seed_.variables));
  }
  seed_ = Seed{};
  writes_->ThrowIfFailed();
}

Machine::Seed Machine::NewMachineSeed(const MachineOptions& options) {
  Seed seed;
  seed.cmos = options.profile.cmos;
  if (!options.factory_run || options.profile.boot.factory_boots == 0) {
    for (const auto& v : options.profile.variables)
      if (v.attributes & EFI_VARIABLE_NON_VOLATILE) seed.variables.push_back({v.name, v.guid, v.attributes, v.data});
    return seed;
  }
  Machine factory(MachineOptions{{}, options.profile, options.module});
  for (uint32_t i = 0; i < options.profile.boot.factory_boots; ++i) factory.BootDriver();
  factory.ShutDown();
  for (Variable& v : factory.variables().All())
    if (v.attributes & EFI_VARIABLE_NON_VOLATILE) seed.variables.push_back(std::move(v));
  seed.cmos = factory.cmos().Contents();
  return seed;
}

Machine::Machine(std::filesystem::path state_dir, Profile profile)
    : Machine(MachineOptions{std::move(state_dir), std::move(profile), DefaultDriverModule()}) {}

Machine::~Machine() { ShutDown(); }

Boot& Machine::PowerOn() {
  ShutDown();
  variables_.ClearCallLogs();
  ++boots_;
  variables_.SetBootNumber(boots_);
  boot_ = std::make_unique<Boot>(*this, boots_);
  return *boot_;
}

Boot& Machine::BootDriver() {
  Boot& boot = PowerOn();
  boot.RunDriver();
  return boot;
}

void Machine::ShutDown() {
  if (!boot_) return;
  if (detail::IsActive(boot_.get())) {
    std::fprintf(stderr, "sim: a boot cannot be torn down from inside its own driver code\n");
    std::abort();
  }
  boot_.reset();
  variables_.DropVolatile();
  variables_.SetBootNumber(0);
}

}  // namespace sim
