#include "sim/browser/state_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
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

static_assert(std::string_view(kBootCountFile) == Machine::kBootCountFile);

// The files that hold the machine's state, in the order --fresh removes
// them: the journal first, since its records apply to the files it was
// written beside; then the store, since a directory without it is a new
// machine.
constexpr const char* kStateFiles[] = {Machine::kJournalFile, Machine::kVariablesFile, Machine::kCmosFile,
                                       kBootCountFile};

// Files written through WriteFileAtomically, whose temporaries may be left.
constexpr const char* kAtomicFiles[] = {kStateMarkerFile};

// Those of older versions of setupsim, which wrote every state file so.
constexpr const char* kOlderAtomicFiles[] = {Machine::kVariablesFile, Machine::kCmosFile, kBootCountFile};

bool IsTemporary(const fs::path& name) {
  for (const auto& files : {std::span<const char* const>(kAtomicFiles), std::span<const char* const>(kOlderAtomicFiles)})
    for (const char* f : files)
      if (IsTemporaryOf(name, f)) return true;
  return false;
}

// What a first start leaves before the marker is in place: the lock, and
// the marker's temporary. A directory holding nothing else is still empty.
bool LeftBeforeTheMarker(const fs::path& name) {
  return name == kLockFile || IsTemporaryOf(name, kStateMarkerFile);
}

struct Survey {
  bool marked = false;
  std::string unowned;  // without the marker, the first file a first start does not leave
  std::vector<fs::path> temporaries;
};

Survey Look(const fs::path& dir) {
  Survey s;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path name = it->path().filename();
    if (name == kStateMarkerFile) s.marked = true;
    if (IsTemporary(name)) s.temporaries.push_back(it->path());
    if (name != kStateMarkerFile && !LeftBeforeTheMarker(name) && s.unowned.empty()) s.unowned = name.string();
  }
  if (ec) throw StateError(dir.string() + ": cannot be read: " + ec.message());
  return s;
}

// A directory is taken when it is new, empty (but for what a first start
// cut short leaves) or marked; files named like setupsim's own do not make
// it setupsim's.
void RefuseUnlessTaken(const fs::path& dir, const Survey& s) {
  if (s.marked || s.unowned.empty()) return;
  throw StateError(dir.string() + ": is not a setupsim state directory: it holds files (\"" +
                   Abbreviated(s.unowned) + "\", ...) but no " + kStateMarkerFile +
                   " file. setupsim takes only a new or empty directory, or one it made; give another --state");
}

// Every file setupsim reads or replaces is a regular file of the directory:
// a link (to a file of the user's elsewhere) or a FIFO is refused before
// anything is read or written.
void RefuseStrangeStateFiles(const fs::path& dir) {
  std::vector<std::string> names = Machine::StateFilesOf(dir).names;
  names.push_back(Machine::kJournalFile);
  names.push_back(kStateMarkerFile);
  for (const std::string& f : names)
    if (std::string why = StateFileRefusal(dir / f); !why.empty()) throw StateError((dir / f).string() + ": " + why);
}

// The directory to work in: the path given, with any symbolic links in it
// resolved once, so that a link changed during the run cannot move its
// writes. A link to nowhere is refused: setupsim does not create the
// directory a link names.
fs::path Resolved(const fs::path& given) {
  std::error_code ec;
  const fs::file_status link = fs::symlink_status(given, ec);
  if (fs::is_symlink(link) && !fs::exists(given, ec))
    throw StateError(given.string() + ": is a symbolic link to " + fs::read_symlink(given, ec).string() +
                     ", which does not exist; setupsim does not create the directory a link names");
  if (!fs::exists(given, ec)) {
    fs::create_directories(given, ec);
    if (ec) throw StateError(given.string() + ": cannot create the state directory: " + ec.message());
  } else if (!fs::is_directory(given, ec)) {
    throw StateError(given.string() + ": is not a directory");
  }
  fs::path resolved = fs::canonical(given, ec);
  if (ec) throw StateError(given.string() + ": cannot be used: " + ec.message());
  return resolved;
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

StateDirectory::StateDirectory(fs::path dir, bool fresh, std::chrono::milliseconds lock_wait, SyncMode sync) {
  // A directory that is not setupsim's is refused before the lock is made.
  std::error_code ec;
  const bool existed = fs::exists(dir, ec);
  dir_ = Resolved(dir);
  if (existed) RefuseUnlessTaken(dir_, Look(dir_));

  Lock(lock_wait);
  try {
    // Looked at again: the directory may have changed while this waited.
    const Survey s = Look(dir_);
    RefuseUnlessTaken(dir_, s);
    RefuseStrangeStateFiles(dir_);
    RecordHolder();
    // Unflushed but for --sync full: the directory keeps its changes in
    // order (sim/state_writes.h), so no state written later survives a
    // crash without the marker (whose name is all that counts).
    if (!s.marked) WriteFileAtomically(dir_ / kStateMarkerFile, kMarkerText, sync == SyncMode::Full);
    // Whoever wrote these is gone: the lock is ours.
    for (const fs::path& t : s.temporaries) RemoveStateFile(t);
    RecoverCommit(Machine::StateFilesOf(dir_));
    if (fresh) {
      for (const char* f : kStateFiles) {
        RemoveStateFile(dir_ / f);
        // Without the order kept, the journal must be gone for good before
        // the files it applies to go.
        if (sync == SyncMode::Full && f == std::string_view(Machine::kJournalFile)) SyncDirectory(dir_);
      }
    }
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

namespace {

// What setupsim writes into its lock file: nothing yet, or a process id and
// a line end (the line end may be missing after a write cut short).
bool HoldsAProcessId(int fd) {
  char text[32];
  const ssize_t n = ::pread(fd, text, sizeof text, 0);
  if (n < 0 || size_t(n) == sizeof text) return false;
  const ssize_t digits = n > 0 && text[n - 1] == '\n' ? n - 1 : n;
  for (ssize_t i = 0; i < digits; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

}  // namespace

void StateDirectory::Lock(std::chrono::milliseconds wait) {
  const fs::path file = dir_ / kLockFile;
  // Never through a link, never waiting on a FIFO; a file that is not the
  // lock as setupsim makes it (a regular file of one name, holding a
  // process id or nothing) is refused before it is written.
  lock_fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (lock_fd_ < 0) {
    const std::string why = std::strerror(errno);
    if (std::string refusal = StateFileRefusal(file); !refusal.empty()) throw StateError(file.string() + ": " + refusal);
    throw StateError(file.string() + ": cannot be opened: " + why);
  }
  struct stat st {};
  std::string refusal;
  if (::fstat(lock_fd_, &st) != 0) refusal = std::string("cannot be opened: ") + std::strerror(errno);
  else if (!S_ISREG(st.st_mode)) refusal = StateFileRefusal(file);
  else if (st.st_nlink != 1)
    refusal = "has other names (hard links): setupsim writes its lock only into a file of its own (remove it, or give "
              "another --state)";
  else if (!HoldsAProcessId(lock_fd_))
    refusal = "is not setupsim's lock: it holds something else than a process id (remove it, or give another --state)";
  if (!refusal.empty()) {
    ::close(lock_fd_);
    throw StateError(file.string() + ": " + refusal);
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      const std::string why = std::strerror(errno);
      ::close(lock_fd_);
      throw StateError(file.string() + ": cannot be locked: " + why);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      char holder[32] = {};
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
}

void StateDirectory::RecordHolder() {
  // Who holds it, for the message of a process that waits in vain. Not
  // state: a failure here is of no consequence.
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(lock_fd_, 0) == 0) {
    const ssize_t written = ::pwrite(lock_fd_, pid.data(), pid.size(), 0);
    (void)written;  // only a message would lack it
  }
}

}  // namespace sim::browser
