// Bad disks, kills and power losses for tests: a file-operation hook of the
// simulator's state files (sim/atomic_file.h), set for the life of an object.
//
//   FileFaults faults;
//   faults.FailAt(3, ENOSPC);          // the third operation fails: disk full
//   faults.FailWhere([](const sim::FileOperationEvent& e) { ... }, EIO);
//   faults.KillAt(5, 77);              // the fifth ends the process
//   faults.CrashAt(5, 77);             // ... as a power loss would
//   ... faults.operations() counts what was tried ...
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/atomic_file.h"

namespace testing_support {

class FileFaults {
 public:
  struct Seen {
    sim::FileOperation op;
    std::string file;  // file name only
  };

  FileFaults() {
    sim::SetFileOperationHook([this](const sim::FileOperationEvent& e) { return On(e); });
  }
  ~FileFaults() { sim::SetFileOperationHook({}); }
  FileFaults(const FileFaults&) = delete;
  FileFaults& operator=(const FileFaults&) = delete;

  // Operation n (1-based, counted from now) fails with error; 0: none.
  void FailAt(uint64_t n, int error) {
    fail_at_ = seen_.size() + n;
    error_ = error;
  }
  // Every operation for which pred holds fails with error.
  void FailWhere(std::function<bool(const sim::FileOperationEvent&)> pred, int error) {
    pred_ = std::move(pred);
    error_ = error;
  }
  // Operation n ends the process with status, as a kill does: what was
  // written is in the files (a write gets half of its bytes there first).
  void KillAt(uint64_t n, int status) {
    kill_at_ = seen_.size() + n;
    kill_status_ = status;
  }
  // What a crash of the host leaves of the bytes written to a file after
  // its last flush: none; zeros in their place (a file system that kept the
  // size but not the data); the first half of them (one that wrote some of
  // them out before the crash).
  enum class Unflushed { Lost, Zeros, HalfKept };
  // Operation n ends the process with status as a crash of the host (a
  // power loss) would: a file written since this object began keeps of
  // what was written to it after its last flush only what `unflushed` says;
  // the directory keeps its names, each in the order it was made, or with
  // directory_lost loses its changes (creations, renames, removals) since
  // its last flush, the latest first, as a file system that keeps them in
  // order but had not written the last of them out.
  void CrashAt(uint64_t n, int status, Unflushed unflushed = Unflushed::Lost, bool directory_lost = false) {
    crash_at_ = seen_.size() + n;
    kill_status_ = status;
    unflushed_ = unflushed;
    directory_lost_ = directory_lost;
  }
  // The same crash now, after the last operation.
  [[noreturn]] void CrashNow(int status, Unflushed unflushed = Unflushed::Lost, bool directory_lost = false) {
    unflushed_ = unflushed;
    LoseWhatIsNotFlushed();
    if (directory_lost) UndoDirectoryChanges();
    ::_exit(status);
  }
  void Clear() {
    fail_at_ = kill_at_ = crash_at_ = 0;
    pred_ = nullptr;
  }

  const std::vector<Seen>& operations() const { return seen_; }
  size_t Count(sim::FileOperation op, const std::string& file) const {
    size_t n = 0;
    for (const Seen& s : seen_) n += s.op == op && s.file == file;
    return n;
  }

 private:
  // What a file written since this object began holds on the disk: its
  // contents at its last flush (none for a file never flushed).
  struct Written {
    std::string flushed;
    bool since = false;  // written after that flush
  };

  int On(const sim::FileOperationEvent& e) {
    seen_.push_back({e.op, e.file.filename().string()});
    const uint64_t n = seen_.size();
    if (n == kill_at_) {
      if (e.op == sim::FileOperation::Write) {
        const ssize_t half = ::write(e.fd, e.bytes.data(), e.bytes.size() / 2);
        (void)half;  // a torn write, as far as it goes
      }
      ::_exit(kill_status_);
    }
    if (n == crash_at_) CrashNow(kill_status_, unflushed_, directory_lost_);
    Track(e);
    if (n == fail_at_ || (pred_ && pred_(e))) return error_;
    return 0;
  }

  // Called before each operation is made (an operation that then fails
  // changes nothing that matters here).
  void Track(const sim::FileOperationEvent& e) {
    const std::string file = e.file.string();
    TrackDirectory(e);
    switch (e.op) {
      case sim::FileOperation::Create: written_[file] = Written{"", true}; break;
      case sim::FileOperation::Write: written_[file].since = true; break;
      case sim::FileOperation::Sync: written_[file] = Written{Contents(file), false}; break;
      case sim::FileOperation::Rename:
        if (auto it = written_.find(e.from->string()); it != written_.end()) {
          written_[file] = it->second;
          written_.erase(e.from->string());
        } else {
          written_.erase(file);  // a file that came before this object, as it was
        }
        break;
      case sim::FileOperation::Remove: written_.erase(file); break;
      case sim::FileOperation::SyncDirectory: break;
    }
  }

  // A change of the directory since its last flush, and how to take it
  // back: remove `created`, rename `moved_to` back to `moved_from`, put
  // back `restored` with the contents it had on the disk.
  struct DirectoryChange {
    std::string created, moved_from, moved_to, restored;
    std::optional<std::string> contents;
  };

  static bool Exists(const std::string& file) {
    struct stat st {};
    return ::lstat(file.c_str(), &st) == 0;
  }

  // What a file that is there holds on the disk: its contents at its last
  // flush, if written since this object began.
  std::string OnDisk(const std::string& file) const {
    if (auto it = written_.find(file); it != written_.end() && it->second.since) return it->second.flushed;
    return Contents(file);
  }

  void TrackDirectory(const sim::FileOperationEvent& e) {
    const std::string file = e.file.string();
    switch (e.op) {
      case sim::FileOperation::Create:
        // A name that is there is removed first, a change of its own.
        if (!Exists(file)) directory_.push_back({file, "", "", "", std::nullopt});
        break;
      case sim::FileOperation::Rename: {
        DirectoryChange c{"", e.from->string(), file, "", std::nullopt};
        if (Exists(file)) {
          c.restored = file;
          c.contents = OnDisk(file);
        }
        directory_.push_back(std::move(c));
        break;
      }
      case sim::FileOperation::Remove:
        if (Exists(file)) directory_.push_back({"", "", "", file, OnDisk(file)});
        break;
      case sim::FileOperation::SyncDirectory: directory_.clear(); break;
      case sim::FileOperation::Write:
      case sim::FileOperation::Sync: break;
    }
  }

  void UndoDirectoryChanges() {
    for (auto c = directory_.rbegin(); c != directory_.rend(); ++c) {
      if (!c->created.empty()) (void)::unlink(c->created.c_str());
      if (!c->moved_to.empty()) (void)::rename(c->moved_to.c_str(), c->moved_from.c_str());
      if (!c->restored.empty()) {
        const int fd = ::open(c->restored.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) continue;
        const ssize_t done = ::write(fd, c->contents->data(), c->contents->size());
        (void)done;  // a test's own file: the next session's check says what it finds
        ::close(fd);
      }
    }
  }

  static std::string Contents(const std::string& file) {
    std::string out;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buffer[1 << 16];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, size_t(n));
    ::close(fd);
    return out;
  }

  void LoseWhatIsNotFlushed() {
    for (const auto& [file, w] : written_) {
      if (!w.since) continue;
      struct stat st {};
      if (::lstat(file.c_str(), &st) != 0) continue;
      std::string kept = w.flushed;
      if (unflushed_ == Unflushed::Zeros && size_t(st.st_size) > kept.size()) kept.resize(size_t(st.st_size), '\0');
      if (unflushed_ == Unflushed::HalfKept) {
        // The files are written from their start or appended to: what
        // follows the flushed bytes is what was written since.
        const std::string now = Contents(file);
        if (now.size() > kept.size() && now.compare(0, kept.size(), kept) == 0)
          kept = now.substr(0, kept.size() + (now.size() - kept.size()) / 2);
      }
      const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      if (fd < 0) continue;
      const ssize_t done = ::write(fd, kept.data(), kept.size());
      (void)done;  // a test's own file: the next session's check says what it finds
      ::close(fd);
    }
  }

  std::vector<Seen> seen_;
  uint64_t fail_at_ = 0, kill_at_ = 0, crash_at_ = 0;
  int error_ = 0, kill_status_ = 0;
  Unflushed unflushed_ = Unflushed::Lost;
  bool directory_lost_ = false;
  std::vector<DirectoryChange> directory_;
  std::function<bool(const sim::FileOperationEvent&)> pred_;
  std::map<std::string, Written> written_;
};

}  // namespace testing_support
