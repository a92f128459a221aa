// A setupsim session: one simulated notebook (a Machine over a state
// directory and a platform profile), booted once or several times in one
// process, with a browser over each boot.
//
//   sim::browser::Session session({.profile_file = "notebook.json", .state_dir = dir});
//   sim::Boot& boot = session.BootOnce();   // first boot of this run
//   session.browser().Save();
//   session.BootOnce();                     // a reboot
//
// Everything that can be wrong with the profile or the state directory is
// found by the constructor, before anything is written: a bad profile
// throws ProfileError and leaves the state directory untouched; a state
// directory that cannot be used, or a malformed state file, throws
// StateError. The session holds the state directory's lock from its
// construction to its destruction.
//
// Every change of the state is kept in the state directory's journal as it
// is made; the state files are written whole once a command (the commit,
// sim/state_writes.h): at the end of each boot (BootOnce), or, for a run
// that makes many boots and saves (a script), when it calls
// CommitStateWrites. A state file that cannot be written (disk full, ...)
// ends the session's work with sim::StateWriteError, after the boot or step
// in which it happened (CheckStateWrites): the directory keeps every change
// made before it.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "sim/browser/browser.h"
#include "sim/browser/state_dir.h"
#include "sim/machine.h"
#include "sim/profile.h"

namespace sim::browser {

struct SessionOptions {
  std::optional<std::filesystem::path> profile_file;  // none: the built-in notebook
  std::filesystem::path state_dir;                    // empty: nothing is kept
  bool fresh = false;     // forget the directory's state before the first boot
  bool cmos_bad = false;  // set the CMOS status bits 7 and 6 before the first boot
  // In place of the profile's boot.factory_boots: how many boots a new
  // machine had before this session (0: its first boot is this session's).
  std::optional<uint32_t> factory_boots;
  std::filesystem::path module = DefaultDriverModule();
  // How long to wait for another process that holds the state directory.
  std::chrono::milliseconds lock_wait = kDefaultLockWait;
  // Hold every state file write (the boot count, the store, the CMOS, a
  // new machine's seed) in memory until CommitStateWrites: a session that
  // does not commit leaves the state files as it found them.
  bool hold_state_writes = false;
  // What survives a crash of the host (docs/SETUPSIM.md, --sync).
  sim::SyncMode sync = sim::SyncMode::Normal;
};

// The state directory used when none is given: $SETUPSIM_STATE, else
// $XDG_STATE_HOME/setupsim, else $HOME/.local/state/setupsim, else
// ./.setupsim-state.
std::filesystem::path DefaultStateDir();
// $SETUPSIM_LOCK_WAIT (seconds, 0 to 3600, a fraction allowed), else
// kDefaultLockWait. Throws StateError for another value.
std::chrono::milliseconds LockWaitFromEnvironment();

// Reads a profile file and checks everything a boot would check (held-back
// names included) without touching any state. Throws ProfileError.
Profile CheckProfile(const std::filesystem::path& file);

class Session {
 public:
  explicit Session(SessionOptions options);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Powers on (rebooting a running boot) and runs the driver's entry point;
  // then commits, unless the writes are held or commit_after_boot is off.
  // Throws ModuleError when the driver cannot be loaded,
  // sim::StateWriteError when a state file could not be written.
  Boot& BootOnce();
  // Off: BootOnce does not commit; the session's owner calls
  // CommitStateWrites when its command is done (a script, after its last
  // step).
  void set_commit_after_boot(bool on) { commit_after_boot_ = on; }
  // Throws sim::StateWriteError when a state file could not be written
  // since the session began.
  void CheckStateWrites() const;
  // Writes the state files whole with every change so far (held ones
  // included) and removes the journal. Throws sim::StateWriteError when a
  // file could not be written.
  void CommitStateWrites();
  bool booted() const { return boot_ != nullptr; }
  // The machine's boots so far, counted across runs on the same state
  // directory (kept in its "boot-count" file); the running boot's number.
  uint64_t boot_number() const { return boot_number_; }
  Boot& boot();        // the running boot; std::logic_error when none
  Browser& browser();  // the browser over the running boot
  Machine& machine() { return *machine_; }
  const SessionOptions& options() const { return options_; }

 private:
  SessionOptions options_;
  std::optional<StateDirectory> state_;  // released after the machine is gone
  std::unique_ptr<Machine> machine_;
  std::unique_ptr<Browser> browser_;
  Boot* boot_ = nullptr;
  uint64_t boot_number_ = 0;
  bool commit_after_boot_ = true;
};

}  // namespace sim::browser
