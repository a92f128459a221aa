// Bad disks and power losses for tests: a file-operation hook of the
// simulator's state files (sim/atomic_file.h), set for the life of an object.
//
//   FileFaults faults;
//   faults.FailAt(3, ENOSPC);          // the third operation fails: disk full
//   faults.FailWhere([](const sim::FileOperationEvent& e) { ... }, EIO);
//   ... faults.operations() counts what was tried ...
#pragma once

#include <unistd.h>

#include <cstdint>
#include <functional>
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
  // Operation n ends the process with status as a power loss would: a write
  // gets half of its bytes to the file first.
  void KillAt(uint64_t n, int status) {
    kill_at_ = seen_.size() + n;
    kill_status_ = status;
  }
  void Clear() {
    fail_at_ = kill_at_ = 0;
    pred_ = nullptr;
  }

  const std::vector<Seen>& operations() const { return seen_; }
  size_t Count(sim::FileOperation op, const std::string& file) const {
    size_t n = 0;
    for (const Seen& s : seen_) n += s.op == op && s.file == file;
    return n;
  }

 private:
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
    if (n == fail_at_ || (pred_ && pred_(e))) return error_;
    return 0;
  }

  std::vector<Seen> seen_;
  uint64_t fail_at_ = 0, kill_at_ = 0;
  int error_ = 0, kill_status_ = 0;
  std::function<bool(const sim::FileOperationEvent&)> pred_;
};

}  // namespace testing_support
