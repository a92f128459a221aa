// A simulated machine: the platform profile and the state that outlives a
// boot, kept in a state directory: the non-volatile variables
// ("variables.json"), the battery-backed CMOS ("cmos.bin"), and for a
// session its boot count ("boot-count"). A new Machine on the same
// directory is the same computer switched on again.
//
// All of those files are written through one StateWrites
// (sim/state_writes.h): each change is in the directory's journal
// ("setupsim.journal") as it is made, and the files are written whole when
// the writes commit (state_writes().Commit(), and when the Machine goes).
// After a write fails, nothing more is written, and the directory keeps
// every change made before it (StateWriteFailure says what failed).
//
// A directory whose store has no file and no journal record holds a new
// machine: the Machine seeds it, keeping the profile's CMOS contents and
// then the store with all of the profile's non-volatile variables in one
// record. So the seed is complete or absent, and a seed that was cut short
// (a CMOS alone) is started over.
//
//   sim::Machine machine(dir);              // built-in notebook profile
//   sim::Boot& boot = machine.BootDriver(); // fresh firmware, driver entry run
//   boot.InstallProtocol(guid, &iface);     // later in the boot
//   machine.BootDriver();                   // reboot: volatile variables vanish
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "sim/state_writes.h"
#include "sim/boot.h"
#include "sim/cmos.h"
#include "sim/profile.h"
#include "sim/variables.h"

namespace sim {

// The driver module the build produces.
std::filesystem::path DefaultDriverModule();

struct MachineOptions {
  // Created when missing. Empty: all state in memory, lost with the Machine.
  std::filesystem::path state_dir;
  Profile profile = DefaultProfile();
  std::filesystem::path module = DefaultDriverModule();
  // A new machine starts as the profile's factory run left it
  // (profile.boot.factory_boots): those boots run on a machine that keeps
  // nothing, and the new machine's store and CMOS are seeded, in one write
  // as ever, with their non-volatile variables and CMOS contents. Off, a
  // new machine starts from the profile's variables and CMOS alone.
  bool factory_run = false;
  // Every state file write of this Machine (the seed of a new machine
  // included) is held in memory until state_writes().Commit(); a Machine
  // that never commits leaves the directory as it found it.
  bool hold_state_writes = false;
  // What survives a crash of the host (sim/state_writes.h).
  SyncMode sync = SyncMode::Normal;
};

class Machine {
 public:
  static constexpr const char* kVariablesFile = "variables.json";
  static constexpr const char* kCmosFile = "cmos.bin";
  static constexpr const char* kBootCountFile = "boot-count";  // a session's (sim/browser/session.h)
  static constexpr const char* kJournalFile = "setupsim.journal";
  // The state files of a directory, as one group.
  static StateFiles StateFilesOf(const std::filesystem::path& dir);

  // Reads the state directory (finishing or undoing a commit cut short, and
  // reading the journal's records over the files); on its first use keeps
  // the profile's non-volatile variables and CMOS contents there. Throws
  // StateFileError for malformed state files, std::system_error for files
  // that cannot be read, StateWriteError when the seed cannot be kept.
  explicit Machine(MachineOptions options);
  explicit Machine(std::filesystem::path state_dir, Profile profile = DefaultProfile());
  // Commits what the writes hold (unless they are held), quietly: a
  // failure leaves the changes in the journal for the next start.
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  const Profile& profile() const { return options_.profile; }
  const std::filesystem::path& state_dir() const { return options_.state_dir; }
  const std::filesystem::path& module() const { return options_.module; }
  void set_module(std::filesystem::path module) { options_.module = std::move(module); }

  VariableStore& variables() { return variables_; }
  Cmos& cmos() { return cmos_; }
  // True when this Machine found a new machine and seeded it.
  bool seeded() const { return seeded_; }
  // The writes of the state files; other files of the state directory that
  // must change with them are written through it too.
  StateWrites& state_writes() { return *writes_; }
  // The first write of a state file that failed, if any.
  const std::optional<std::string>& StateWriteFailure() const { return writes_->failure(); }

  // Tears down the running boot, if any, and builds a new one whose driver
  // has not run yet (set faults or install protocols, then RunDriver). The
  // store's call logs start again.
  Boot& PowerOn();
  // PowerOn, then RunDriver. Also a reboot when a boot is running.
  Boot& BootDriver();
  // Tears down the running boot: the module is unloaded, volatile
  // variables vanish. Must not be called from inside driver code.
  void ShutDown();

  Boot* current_boot() { return boot_.get(); }
  uint64_t boot_count() const { return boots_; }

 private:
  struct Seed {
    std::vector<Variable> variables;  // non-volatile ones
    std::array<uint8_t, 128> cmos{};
  };
  // The profile's, or what its factory run left when factory_run is set.
  static Seed NewMachineSeed(const MachineOptions& options);

  MachineOptions options_;
  std::shared_ptr<StateWrites> writes_;
  bool seeded_;  // no variable store file existed
  Seed seed_;    // what a new machine starts from
  VariableStore variables_;
  Cmos cmos_;
  std::unique_ptr<Boot> boot_;
  uint64_t boots_ = 0;
};

}  // namespace sim
