#include "sim/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace sim {
namespace {

FileOperationHook& Hook() {
  static FileOperationHook hook;
  return hook;
}

// Runs the hook for an operation; false (errno set) when it makes it fail.
bool Allowed(FileOperation op, const std::filesystem::path& file, int fd = -1, std::string_view bytes = {},
             const std::filesystem::path* from = nullptr) {
  if (!Hook()) return true;
  const int error = Hook()(FileOperationEvent{op, file, fd, bytes, from});
  if (error == 0) return true;
  errno = error;
  return false;
}

// Takes the code from errno at the time of the call, so cleanup that runs between the failure and
// this must put errno back, as Abandon does.
[[noreturn]] void Throw(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

StateChangeObserver& Observer() {
  static StateChangeObserver observer;
  return observer;
}

[[noreturn]] void ThrowNotFlushed(const std::filesystem::path& dir) {
  throw DirectoryNotFlushed(errno, std::generic_category(), "cannot flush the directory " + dir.string());
}

// Removes a file of a write that failed, keeping errno. Its own failure is
// ignored on purpose: the next start removes stale temporaries.
void Abandon(const std::filesystem::path& file, int fd = -1) {
  const int saved = errno;
  if (fd >= 0) ::close(fd);
  (void)::unlink(file.c_str());
  errno = saved;
}

// "a FIFO", ...; empty for a kind without a name of its own.
std::string FileKind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "";
}

std::string Refusal(mode_t mode) {
  if (S_ISREG(mode)) return "";
  if (S_ISLNK(mode))
    return "is a symbolic link: setupsim keeps its state only in files of the state directory itself and follows no "
           "link there (remove the link, or give another --state)";
  const std::string kind = FileKind(mode);
  return (kind.empty() ? "is not a regular file" : "is " + kind + ", not a regular file") +
         ": setupsim keeps its state only in regular files (remove it, or give another --state)";
}

}  // namespace

const char* FileOperationName(FileOperation op) {
  switch (op) {
    case FileOperation::Create: return "create";
    case FileOperation::Write: return "write";
    case FileOperation::Sync: return "sync";
    case FileOperation::Rename: return "rename";
    case FileOperation::SyncDirectory: return "sync directory";
    case FileOperation::Remove: return "remove";
  }
  return "?";
}

void SetFileOperationHook(FileOperationHook hook) { Hook() = std::move(hook); }

void SetStateChangeObserver(StateChangeObserver observer) { Observer() = std::move(observer); }

bool ObservingStateChanges() { return bool(Observer()); }

void ObserveStateChange(const std::filesystem::path& file, const std::string* contents) {
  if (Observer()) Observer()(file, contents);
}

int CreateStateFile(const std::filesystem::path& file, bool append) {
  if (!Allowed(FileOperation::Create, file)) Throw("cannot create " + file.string());
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | (append ? O_APPEND : 0);
  int fd = ::open(file.c_str(), flags, 0644);
  if (fd < 0 && errno == EEXIST) {
    if (!Allowed(FileOperation::Remove, file) || ::unlink(file.c_str()) != 0)
      Throw("cannot remove the stale " + file.string());
    fd = ::open(file.c_str(), flags, 0644);
  }
  if (fd < 0) Throw("cannot create " + file.string());
  return fd;
}

void WriteStateBytes(int fd, const std::filesystem::path& file, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const std::string_view rest = bytes.substr(done);
    if (!Allowed(FileOperation::Write, file, fd, rest)) Throw("cannot write " + file.string());
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      Throw("cannot write " + file.string());
    }
    done += size_t(n);
  }
}

void SyncStateFile(int fd, const std::filesystem::path& file, bool data_only) {
  if (!Allowed(FileOperation::Sync, file, fd) || (data_only ? ::fdatasync(fd) : ::fsync(fd)) != 0)
    Throw("cannot flush " + file.string());
}

void WriteTemporary(const std::filesystem::path& temporary, std::string_view bytes, bool sync) {
  const int fd = CreateStateFile(temporary);
  try {
    WriteStateBytes(fd, temporary, bytes);
    if (sync) SyncStateFile(fd, temporary);
  } catch (...) {
    Abandon(temporary, fd);
    throw;
  }
  if (::close(fd) != 0) {
    Abandon(temporary);
    Throw("cannot flush " + temporary.string());
  }
}

void RenameStateFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!Allowed(FileOperation::Rename, to, -1, {}, &from) || ::rename(from.c_str(), to.c_str()) != 0)
    Throw("cannot rename " + from.string() + " to " + to.string());
}

void SyncDirectory(const std::filesystem::path& dir) {
  if (!Allowed(FileOperation::SyncDirectory, dir)) ThrowNotFlushed(dir);
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) ThrowNotFlushed(dir);
  const bool synced = ::fsync(dfd) == 0;
  const int saved = errno;
  ::close(dfd);
  errno = saved;
  if (!synced) ThrowNotFlushed(dir);
}

void WriteFileAtomically(const std::filesystem::path& file, std::string_view bytes, bool sync) {
  const std::filesystem::path temporary = file.string() + ".tmp." + std::to_string(::getpid());
  WriteTemporary(temporary, bytes, sync);
  try {
    RenameStateFile(temporary, file);
  } catch (...) {
    Abandon(temporary);
    throw;
  }
  // The new contents are in place; flushing the directory makes the rename
  // itself survive a power loss.
  if (sync) SyncDirectory(file.has_parent_path() ? file.parent_path() : ".");
}

bool RemoveStateFile(const std::filesystem::path& file) {
  if (!Allowed(FileOperation::Remove, file)) Throw("cannot remove " + file.string());
  if (::unlink(file.c_str()) == 0) {
    ObserveStateChange(file, nullptr);
    return true;
  }
  if (errno == ENOENT) return false;
  Throw("cannot remove " + file.string());
}

std::string StateFileRefusal(const std::filesystem::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return "";
  return Refusal(st.st_mode);
}

std::optional<std::string> ReadWholeFile(const std::filesystem::path& file) {
  // Judged before it is opened: opening a FIFO or a device may wait for ever
  // or do something. Opened without following a link and without waiting,
  // and judged again, in case it was replaced in between.
  if (std::string why = StateFileRefusal(file); !why.empty()) throw StateFileError(file.string() + ": " + why);
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    if (errno == ELOOP) throw StateFileError(file.string() + ": " + Refusal(S_IFLNK));
    Throw("cannot read " + file.string());
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    Throw("cannot read " + file.string());
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    throw StateFileError(file.string() + ": " + Refusal(st.st_mode));
  }
  std::string out;
  out.reserve(size_t(st.st_size));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int saved = errno;
      ::close(fd);
      errno = saved;
      Throw("cannot read " + file.string());
    }
    out.append(buffer, size_t(n));
  }
  ::close(fd);
  return out;
}

bool IsTemporaryOf(const std::filesystem::path& candidate, std::string_view file_name) {
  const std::string name = candidate.filename().string();
  const std::string prefix = std::string(file_name) + ".tmp.";
  // For cmos.bin, "cmos.bin.tmp.412" passes, while "cmos.bin.tmp." has no digits and fails here,
  // and "cmos.bin.tmp.4a" fails in the loop.
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
  for (size_t i = prefix.size(); i < name.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

}  // namespace sim
