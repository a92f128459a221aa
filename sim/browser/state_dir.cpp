/*
 * Claims a directory for one process: the constructor surveys it, takes the lock, surveys it again
 * and only then writes the marker or removes files. Look sorts the entries into marker,
 * temporaries and foreign names, and Refuse turns an unacceptable survey into a StateError. System
 * errors raised under the lock leave as StateWriteError. The lock belongs to the open descriptor
 * lock_fd_, so closing that gives the directory up.
 */
#include "sim/browser/state_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "sim/atomic_file.h"
#include "sim/machine.h"
#include "sim/text.h"

namespace sim::browser {
namespace fs = std::filesystem;
namespace {

constexpr const char kMarkerText[] =
    "This directory holds the state of a simulated notebook (setupsim): its\n"
    "variable store and CMOS. setupsim --fresh removes them; it removes no\n"
    "file that setupsim did not write.\n";

// The files that hold the machine's state, in the order --fresh removes
// them: the store first, since a directory without it is a new machine.
constexpr const char* kStateFiles[] = {Machine::kVariablesFile, Machine::kCmosFile, kBootCountFile};

// Files written through WriteFileAtomically, whose temporaries may be left.
constexpr const char* kAtomicFiles[] = {Machine::kVariablesFile, Machine::kCmosFile, kBootCountFile,
                                        kStateMarkerFile};

bool IsTemporary(const fs::path& name) {
  for (const char* f : kAtomicFiles)
    if (IsTemporaryOf(name, f)) return true;
  return false;
}

struct Survey {
  bool marked = false;
  std::string foreign;  // the first file that is not setupsim's, if any
  std::vector<fs::path> temporaries;
};

// A foreign name does not end the walk, since the marker, which makes foreign files acceptable,
// may come later in the listing. An empty directory yields an empty survey, which passes.
Survey Look(const fs::path& dir) {
  Survey s;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path name = it->path().filename();
    if (name == kStateMarkerFile) {
      s.marked = true;
    } else if (IsTemporary(name)) {
      s.temporaries.push_back(it->path());
    } else if (!StateDirectory::IsOwnFile(name) && s.foreign.empty()) {
      s.foreign = name.string();
    }
  }
  // A failed open or step ends the loop with ec set; without this check a partial listing would
  // pass for a full one.
  if (ec) throw StateError(dir.string() + ": cannot be read: " + ec.message());
  return s;
}

void Refuse(const fs::path& dir, const Survey& s) {
  throw StateError(dir.string() + ": is not a setupsim state directory: it holds files (\"" +
                   Abbreviated(s.foreign) + "\", ...) but no " + kStateMarkerFile +
                   " file. setupsim takes only a new or empty directory, or one it made; give another --state");
}

std::string SecondsText(std::chrono::milliseconds wait) {
  const auto ms = wait.count();
  std::string text = std::to_string(ms / 1000);
  if (ms % 1000) {
    // Adding 1000 keeps leading zeros: 1050 ms leaves 50, which becomes "1050", then "050", then
    // "05", so the result is "1.05 s".
    std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
    while (fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return text + " s";
}

[[noreturn]] void CannotWrite(const std::system_error& e) { throw StateWriteError(e.what()); }

}  // namespace

bool StateDirectory::IsOwnFile(const fs::path& name) {
  const std::string n = name.filename().string();
  // The lock file must count as own: Lock creates it before the second survey, which would
  // otherwise refuse a new directory.
  if (n == kLockFile || IsTemporary(n)) return true;
  for (const char* f : kAtomicFiles)
    if (n == f) return true;
  return false;
}

StateDirectory::StateDirectory(fs::path dir, bool fresh, std::chrono::milliseconds lock_wait)
    : dir_(std::move(dir)) {
  std::error_code ec;
  const bool exists = fs::exists(dir_, ec);
  if (exists && !fs::is_directory(dir_, ec)) throw StateError(dir_.string() + ": is not a directory");
  if (exists) {
    // Surveyed before Lock, because opening the lock file would already create a file in a
    // directory about to be refused.
    const Survey s = Look(dir_);
    if (!s.marked && !s.foreign.empty()) Refuse(dir_, s);
  } else {
    fs::create_directories(dir_, ec);
    if (ec) throw StateError(dir_.string() + ": cannot create the state directory: " + ec.message());
  }

  Lock(lock_wait);
  // A constructor that throws gets no destructor call, so both handlers close the descriptor
  // themselves; otherwise the process would keep the lock.
  try {
    // Looked at again: the directory may have changed while this waited.
    const Survey s = Look(dir_);
    if (!s.marked && !s.foreign.empty()) Refuse(dir_, s);
    if (!s.marked) WriteFileAtomically(dir_ / kStateMarkerFile, kMarkerText);
    // Whoever wrote these is gone: the lock is ours.
    for (const fs::path& t : s.temporaries) RemoveStateFile(t);
    if (fresh)
      for (const char* f : kStateFiles) RemoveStateFile(dir_ / f);
  } catch (const std::system_error& e) {
    ::close(lock_fd_);
    CannotWrite(e);
  } catch (...) {
    ::close(lock_fd_);
    throw;
  }
}

StateDirectory::~StateDirectory() {
  if (lock_fd_ >= 0) ::close(lock_fd_);  // releases the lock
}

void StateDirectory::Lock(std::chrono::milliseconds wait) {
  const fs::path file = dir_ / kLockFile;
  // No O_TRUNC here: the file may hold the current holder's process id, which a waiter must not
  // erase. O_CLOEXEC keeps an executed program from inheriting the descriptor and the lock with
  // it.
  lock_fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock_fd_ < 0)
    throw StateError(file.string() + ": cannot be opened: " + std::strerror(errno));
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // LOCK_NB returns at once, which lets the loop enforce the deadline. The lock is tried before
  // the clock is read, so a wait of 0 still gets one try.
  while (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      // Copied before close, which may change errno.
      const std::string why = std::strerror(errno);
      ::close(lock_fd_);
      throw StateError(file.string() + ": cannot be locked: " + why);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      char holder[32] = {};
      // An empty or unreadable file leaves who empty, and the message then names no process.
      const ssize_t n = ::pread(lock_fd_, holder, sizeof holder - 1, 0);
      std::string who = n > 0 ? std::string(holder, size_t(n)) : "";
      while (!who.empty() && (who.back() == '\n' || who.back() == ' ')) who.pop_back();
      ::close(lock_fd_);
      throw StateError(dir_.string() + ": is in use by another setupsim process" +
                       (who.empty() ? "" : " (process " + Abbreviated(who) + ")") + "; gave up after waiting " +
                       SecondsText(wait) + " (SETUPSIM_LOCK_WAIT sets how long)");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Who holds it, for the message of a process that waits in vain. Not
  // state: a failure here is of no consequence.
  const std::string pid = std::to_string(::getpid()) + "\n";
  // Emptied first, or a shorter id would keep the tail of a longer one: "977" written over "12345"
  // would leave a stray "5" line.
  if (::ftruncate(lock_fd_, 0) == 0) {
    const ssize_t written = ::pwrite(lock_fd_, pid.data(), pid.size(), 0);
    (void)written;  // only a message would lack it
  }
}

}  // namespace sim::browser
