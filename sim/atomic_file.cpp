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
bool Allowed(FileOperation op, const std::filesystem::path& file, int fd = -1,
             std::string_view bytes = {}) {
  if (!Hook()) return true;
  const int error = Hook()(FileOperationEvent{op, file, fd, bytes});
  if (error == 0) return true;
  errno = error;
  return false;
}

[[noreturn]] void Throw(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// The new contents are in place, but the rename may not survive a power
// loss.
class DirectoryNotFlushed : public std::system_error {
 public:
  using std::system_error::system_error;
};

[[noreturn]] void ThrowNotFlushed(const std::filesystem::path& dir) {
  throw DirectoryNotFlushed(errno, std::generic_category(), "cannot flush the directory " + dir.string());
}

// Removes the temporary of a write that failed, keeping errno. Its own
// failure is ignored on purpose: the next start removes stale temporaries.
void Abandon(const std::filesystem::path& temporary, int fd = -1) {
  const int saved = errno;
  if (fd >= 0) ::close(fd);
  (void)::unlink(temporary.c_str());
  errno = saved;
}

// The temporary, created for this write alone: never through a link, never
// over a file that is there. A name that is there is a stale temporary (the
// directory's lock is held, and no live process writes under this process's
// id) or one planted since: it is removed, once.
int CreateTemporary(const std::filesystem::path& temporary) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(temporary.c_str(), kFlags, 0644);
  if (fd < 0 && errno == EEXIST) {
    if (!Allowed(FileOperation::Remove, temporary) || ::unlink(temporary.c_str()) != 0)
      Throw("cannot remove the stale temporary " + temporary.string());
    fd = ::open(temporary.c_str(), kFlags, 0644);
  }
  return fd;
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

void WriteFileAtomically(const std::filesystem::path& file, std::string_view bytes,
                         const BeforeRenameHook& before_rename) {
  const std::filesystem::path temporary = file.string() + ".tmp." + std::to_string(::getpid());
  if (!Allowed(FileOperation::Create, temporary)) Throw("cannot create " + temporary.string());
  const int fd = CreateTemporary(temporary);
  if (fd < 0) Throw("cannot create " + temporary.string());
  size_t done = 0;
  while (done < bytes.size()) {
    const std::string_view rest = bytes.substr(done);
    if (!Allowed(FileOperation::Write, temporary, fd, rest)) {
      Abandon(temporary, fd);
      Throw("cannot write " + temporary.string());
    }
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      Abandon(temporary, fd);
      Throw("cannot write " + temporary.string());
    }
    done += size_t(n);
  }
  if (!Allowed(FileOperation::Sync, temporary, fd) || ::fsync(fd) != 0) {
    Abandon(temporary, fd);
    Throw("cannot flush " + temporary.string());
  }
  if (::close(fd) != 0) {
    Abandon(temporary);
    Throw("cannot flush " + temporary.string());
  }
  if (before_rename) {
    try {
      before_rename(temporary);
    } catch (...) {
      Abandon(temporary);
      throw;
    }
  }
  if (!Allowed(FileOperation::Rename, file) || ::rename(temporary.c_str(), file.c_str()) != 0) {
    Abandon(temporary);
    Throw("cannot rename " + temporary.string() + " to " + file.string());
  }
  // The new contents are in place; flushing the directory makes the rename
  // itself survive a power loss.
  const std::filesystem::path dir = file.has_parent_path() ? file.parent_path() : ".";
  if (!Allowed(FileOperation::SyncDirectory, dir)) ThrowNotFlushed(dir);
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) ThrowNotFlushed(dir);
  const bool synced = ::fsync(dfd) == 0;
  const int saved = errno;
  ::close(dfd);
  errno = saved;
  if (!synced) ThrowNotFlushed(dir);
}

bool RemoveStateFile(const std::filesystem::path& file) {
  if (!Allowed(FileOperation::Remove, file)) Throw("cannot remove " + file.string());
  if (::unlink(file.c_str()) == 0) return true;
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
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
  for (size_t i = prefix.size(); i < name.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

bool StateWrites::Write(const std::filesystem::path& file, std::string_view bytes,
                        const BeforeRenameHook& before_rename) {
  if (failure_) return false;
  if (holding_) {
    for (Held& h : held_)
      if (h.file == file) {
        h.bytes.assign(bytes);
        h.before_rename = before_rename;
        return true;
      }
    held_.push_back(Held{file, std::string(bytes), before_rename});
    return true;
  }
  try {
    WriteFileAtomically(file, bytes, before_rename);
    return true;
  } catch (const DirectoryNotFlushed& e) {
    failure_ = file.string() + ": cannot be written: " + e.what();
    return true;  // the file holds the new contents
  } catch (const std::exception& e) {
    // std::system_error from the disk; anything else (a test's hook, the
    // host out of memory) is the same to the caller.
    failure_ = file.string() + ": cannot be written: " + e.what();
  }
  return false;
}

bool StateWrites::Commit() {
  holding_ = false;
  std::vector<Held> held = std::move(held_);
  held_.clear();
  for (const Held& h : held)
    if (!Write(h.file, h.bytes, h.before_rename)) return false;
  return !failure_;
}

void StateWrites::ThrowIfFailed() const {
  if (failure_) throw StateWriteError(*failure_);
}

}  // namespace sim
