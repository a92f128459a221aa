/*
 * Builds a simulated computer from its state directory, decides once whether that directory holds
 * a new machine, and runs boots on it one at a time. The constructor works through the order of
 * the members: prepared options, writes, the new-or-used decision, seed, store, CMOS, where later
 * ones read earlier ones. PowerOn and ShutDown then replace or remove the current boot while the
 * store and the CMOS stay. Both of these write through the one StateWrites made here.
 */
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

std::shared_ptr<StateWrites> MakeStateWrites(const MachineOptions& options) {
  auto writes = options.state_dir.empty()
                    ? std::make_shared<StateWrites>()
                    : std::make_shared<StateWrites>(Machine::StateFilesOf(options.state_dir), options.sync);
  // Held before the first write, so that the seed of a new machine is held too.
  if (options.hold_state_writes) writes->Hold();
  return writes;
}

// No store file and no record of one: a new machine, whose journal (of a
// first start cut short, if any) no longer counts.
bool IsNewMachine(StateWrites& writes) {
  if (writes.Kept(Machine::kVariablesFile)) return false;
  writes.Forget();
  return true;
}

// No directory must stay no path: an empty path joined with "cmos.bin" would name a file in the
// working directory.
std::filesystem::path StateFile(const std::filesystem::path& dir, const char* name) {
  return dir.empty() ? std::filesystem::path() : dir / name;
}

}  // namespace

std::filesystem::path DefaultDriverModule() { return SETUP_DRIVER_MODULE; }

Machine::Machine(MachineOptions options)
    : options_(PrepareStateDir(std::move(options))),
      writes_(MakeStateWrites(options_)),
      // A link counts as a store: reading it refuses it.
      seeded_(IsNewMachine(*writes_)),
      seed_(seeded_ ? NewMachineSeed(options_) : Seed{}),
      variables_(StateFile(options_.state_dir, kVariablesFile), writes_),
      cmos_(seeded_ ? Cmos::Seeded(StateFile(options_.state_dir, kCmosFile), seed_.cmos, writes_)
                    : Cmos(StateFile(options_.state_dir, kCmosFile), options_.profile.cmos, writes_)) {
  for (const auto& v : options_.profile.variables) {
    if (v.read_only) variables_.SetReadOnly(v.name, v.guid);
    if (v.terminated_text) variables_.SetTerminatedText(v.name, v.guid);
  }
  if (!seeded_) return;
  // The store last: its record is what makes the directory a used machine.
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
  // The factory machine has no state directory and leaves factory_run at false, so its own seed
  // comes from the branch above and the recursion ends there.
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

Machine::~Machine() {
  ShutDown();
  if (!writes_->holding()) (void)writes_->Commit();  // a failure leaves the journal to the next start
}

StateFiles Machine::StateFilesOf(const std::filesystem::path& dir) {
  return {dir, {kVariablesFile, kCmosFile, kBootCountFile}, kJournalFile};
}

Boot& Machine::PowerOn() {
  ShutDown();
  variables_.ClearCallLogs();
  // Boots count from 1 in each Machine; ShutDown gives the store 0 while none is running.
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
  // Going on would unload the module whose code is still on the call stack, so the process ends
  // instead.
  if (detail::IsActive(boot_.get())) {
    std::fprintf(stderr, "sim: a boot cannot be torn down from inside its own driver code\n");
    std::abort();
  }
  // The boot goes first, so that volatile variables set while it is torn down are dropped too.
  boot_.reset();
  variables_.DropVolatile();
  variables_.SetBootNumber(0);
}

}  // namespace sim
