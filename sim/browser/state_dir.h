// A setupsim state directory, taken for one command (docs/SETUPSIM.md).
//
//   StateDirectory dir(path, /*fresh=*/false, std::chrono::seconds(10));
//   ... a Machine over dir.path(); the lock is held until dir goes ...
//
// Taking it:
// 1. A missing directory is created. A directory that holds anything but
//    setupsim's own files and has no marker file is refused before anything
//    is written in it, so that no command ever adopts (and --fresh never
//    empties) a directory of the user's.
// 2. The lock: an exclusive flock(2) on the lock file, held for as long as
//    the object lives. A second process waits up to lock_wait for it, then
//    gives up with a StateError naming the directory (and the holder's
//    process id, which the lock file holds).
// 3. Under the lock: the marker is written when missing (the directory is
//    adopted), temporaries that a killed run left are removed, and with
//    fresh the state files are removed (the store first, so that a run cut
//    short after it is a new machine).
#pragma once

#include <chrono>
#include <filesystem>
#include <stdexcept>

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
  // beyond lock_wait, not a directory, cannot be created or read), and
  // sim::StateWriteError when the marker cannot be written or a file cannot
  // be removed.
  StateDirectory(std::filesystem::path dir, bool fresh, std::chrono::milliseconds lock_wait);
  ~StateDirectory();
  StateDirectory(const StateDirectory&) = delete;
  StateDirectory& operator=(const StateDirectory&) = delete;

  const std::filesystem::path& path() const { return dir_; }

  // Whether setupsim writes a file of this name in a state directory (the
  // marker, the lock, the state files and their temporaries).
  static bool IsOwnFile(const std::filesystem::path& name);

 private:
  void Lock(std::chrono::milliseconds wait);

  std::filesystem::path dir_;
  int lock_fd_ = -1;
};

}  // namespace sim::browser
