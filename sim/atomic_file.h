// Writes a state file so that a crash leaves either the old or the new
// contents: the bytes go to a temporary file in the same directory, which is
// flushed to disk and then renamed over the target; the directory is
// flushed last. The temporary is "<file>.tmp.<process id>"; one that a
// killed process left behind is stale once its writer is gone.
//
// No state file is ever written or read through a symbolic link: the
// temporary is created anew (exclusively, not following a link; a name
// already there is a stale temporary, removed first), the rename replaces
// the name in the directory, and a state file that is a link, or anything
// but a regular file, is refused before it is opened.
//
//   StateWrites writes;                                 // one machine's files
//   if (!writes.Write(dir / "cmos.bin", bytes)) ...     // *writes.failure() says why
//
// Every operation on a state file (creating the temporary, each write, each
// flush, the rename, the removal of a file) passes a process-wide hook first,
// so that tests can end the process or fail the operation at any of them.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// A stored file that is not as the simulator writes it:
// "<file>: at <place>: <reason>".
class StateFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A state file that could not be written (disk full, file-size limit, ...);
// the files keep what was written before.
class StateWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class FileOperation { Create, Write, Sync, Rename, SyncDirectory, Remove };
const char* FileOperationName(FileOperation op);  // "create", "write", ...

struct FileOperationEvent {
  FileOperation op;
  const std::filesystem::path& file;  // the temporary for Create, Write and Sync
  int fd;                             // the open temporary (Write, Sync), else -1
  std::string_view bytes;             // what this write is about to write
};

// Called before every operation. Returns 0 to go on, or an errno value with
// which the operation fails. It may also end the process (a power loss).
using FileOperationHook = std::function<int(const FileOperationEvent& event)>;
// Process-wide; an empty hook removes it.
void SetFileOperationHook(FileOperationHook hook);

// Called with the temporary file after it is complete and before the rename;
// tests use it to stop a save half-way.
using BeforeRenameHook = std::function<void(const std::filesystem::path& temporary)>;

// Throws std::system_error when the file cannot be written; a temporary it
// made is removed again. When only the flush of the directory after the
// rename fails, the file already holds the new contents.
void WriteFileAtomically(const std::filesystem::path& file, std::string_view bytes,
                         const BeforeRenameHook& before_rename = {});
// Removes a state file; false when there was none. Throws std::system_error.
bool RemoveStateFile(const std::filesystem::path& file);

// Why a state file cannot be read or replaced, judged without opening it:
// "is a symbolic link ..." or "is a FIFO, not a regular file"; empty for a
// regular file or none.
std::string StateFileRefusal(const std::filesystem::path& file);

// The whole file, or nullopt when it does not exist. Throws StateFileError
// ("<file>: <StateFileRefusal>") when it is a symbolic link or not a
// regular file, std::system_error when it cannot be read. It never opens
// anything but a regular file, and never waits for one.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& file);

// "<file>.tmp.<digits>": a temporary of WriteFileAtomically for that file.
bool IsTemporaryOf(const std::filesystem::path& candidate, std::string_view file_name);

// The writes of the files that hold one machine's state. Once one of them
// fails, the group writes nothing more, so the files keep the last state
// that was written whole, and the first failure is kept for the caller to
// report. Never throws for a failed write.
class StateWrites {
 public:
  // Writes the file atomically. True when the file now holds the new
  // contents (also when only the directory's flush failed, which is kept as
  // a failure all the same); false when it still holds the old ones.
  bool Write(const std::filesystem::path& file, std::string_view bytes,
             const BeforeRenameHook& before_rename = {});
  // What went wrong first: "<file>: cannot be written: <reason>".
  const std::optional<std::string>& failure() const { return failure_; }
  // Throws StateWriteError with the failure, if any.
  void ThrowIfFailed() const;

  // From now on the writes are held in memory (the latest bytes of each
  // file) and the files are not touched: a run that may still be refused
  // (an import) leaves the directory as it was unless it commits. Write
  // then always succeeds.
  void Hold() { holding_ = true; }
  bool holding() const { return holding_; }
  // Writes each held file whole, as Write does, in the order the files
  // were first written, and stops holding. False when a write failed
  // (failure() says which; the files after it keep their old contents).
  bool Commit();

 private:
  struct Held {
    std::filesystem::path file;
    std::string bytes;
    BeforeRenameHook before_rename;
  };
  std::optional<std::string> failure_;
  bool holding_ = false;
  std::vector<Held> held_;
};

}  // namespace sim
