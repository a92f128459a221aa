// A setupsim state directory, taken for one command (docs/SETUPSIM.md).
//
//   StateDirectory dir(path, /*fresh=*/false, std::chrono::seconds(10));
//   ... a Machine over dir.path(); the lock is held until dir goes ...
//
// Taking it:
// 1. The path is resolved once (a state directory may be a symbolic link,
//    or lie under one), and path() is the directory it names for the rest
//    of the command. A missing directory is created; a link to nowhere is
//    refused. A directory that holds the marker file is setupsim's; one
//    without it is taken only when it holds nothing (but the lock and the
//    marker's temporary, which a first start cut short leaves): files with
//    the names of state files do not make a directory setupsim's. Any other
//    directory is refused before anything is written in it, so that no
//    command ever adopts (and --fresh never empties) a directory of the
//    user's.
// 2. The lock: an exclusive flock(2) on the lock file, held for as long as
//    the object lives. A second process waits up to lock_wait for it, then
//    gives up with a StateError naming the directory (and the holder's
//    process id, which the lock file holds). A lock file that is a link, not
//    a regular file, has other names, or holds anything but a process id is
//    refused before it is written.
// 3. Under the lock: a state file, the journal, a commit's new file or the
//    marker that is a symbolic link or not a regular file is refused
//    (nothing outside the directory is read or written through it); the
//    marker is written when missing (the directory is adopted), temporaries
//    that a killed run left are removed, a commit cut short is finished or
//    undone (sim/state_writes.h), and with fresh the state files are
//    removed (the journal first, then the store, so that a run cut short
//    after it is a new machine).
#pragma once

#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "sim/state_writes.h"

namespace sim::browser {

// A state directory that cannot be used.
class StateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The name of the file that marks a directory as a setupsim state
// directory.
inline constexpr const char* kStateMarkerFile = "setupsim-state";
inline constexpr const char* kBootCountFile = "boot-count";
inline constexpr const char* kLockFile = "setupsim.lock";
inline constexpr std::chrono::seconds kDefaultLockWait{10};

class StateDirectory {
 public:
  // Throws StateError for a directory that cannot be used (refused, in use
  // beyond lock_wait, not a directory, cannot be created or read, a state
  // file that is a link or not a regular file), and
  // sim::StateWriteError when the marker cannot be written or a file cannot
  // be removed or renamed. sync: how the marker and the removals are
  // flushed (Full: each; else none, as they come before any state).
  StateDirectory(std::filesystem::path dir, bool fresh, std::chrono::milliseconds lock_wait,
                 sim::SyncMode sync = sim::SyncMode::Normal);
  ~StateDirectory();
  StateDirectory(const StateDirectory&) = delete;
  StateDirectory& operator=(const StateDirectory&) = delete;

  // The directory, its symbolic links resolved.
  const std::filesystem::path& path() const { return dir_; }

 private:
  void Lock(std::chrono::milliseconds wait);
  void RecordHolder();  // writes this process's id into the lock

  std::filesystem::path dir_;
  int lock_fd_ = -1;
};

}  // namespace sim::browser
