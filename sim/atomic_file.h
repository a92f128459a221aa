// The state files' writes, one operation at a time: a file written whole
// to a temporary in the same directory and renamed over the target, the
// temporary created anew (exclusively, not following a link; a name already
// there is a stale temporary, removed first), a removal, a flush of the
// directory. A state file that is a link, or anything but a regular file, is
// refused before it is opened. sim/state_writes.h builds a machine's commits
// out of these.
//
//   WriteFileAtomically(dir / "setupsim-state", text, /*sync=*/true);
//
// Every operation on a state file (creating a temporary or the journal,
// each write, each flush, each rename, each removal) passes a process-wide
// hook first, so that tests can end the process or fail the operation at
// any of them.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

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
  const std::filesystem::path& file;  // the file created, written, flushed, removed; a rename's target
  int fd;                             // the open file (Write, Sync), else -1
  std::string_view bytes;             // what this write is about to write
  const std::filesystem::path* from = nullptr;  // a rename's source
};

// Called before every operation. Returns 0 to go on, or an errno value with
// which the operation fails. It may also end the process (a power loss).
using FileOperationHook = std::function<int(const FileOperationEvent& event)>;
// Process-wide; an empty hook removes it.
void SetFileOperationHook(FileOperationHook hook);

// Called after every removal of a state file (contents null) and, by
// sim/state_writes.h, after every change of one is kept (contents: what the
// file holds from then on): what the state is at each moment, for tests
// that judge what a cut leaves. Process-wide; an empty one removes it.
using StateChangeObserver = std::function<void(const std::filesystem::path& file, const std::string* contents)>;
void SetStateChangeObserver(StateChangeObserver observer);
void ObserveStateChange(const std::filesystem::path& file, const std::string* contents);
bool ObservingStateChanges();

// The temporary "<file>.tmp.<pid>" with the bytes, then renamed over the
// file; with sync, the temporary is flushed before the rename and the
// directory after it. Throws std::system_error when the file cannot be
// written; a temporary it made is removed again. When only the flush of the
// directory after the rename fails (DirectoryNotFlushed), the file already
// holds the new contents.
void WriteFileAtomically(const std::filesystem::path& file, std::string_view bytes, bool sync);

// A flush of the directory that failed after a rename: the new contents are
// in place, but the rename may not survive a power loss.
class DirectoryNotFlushed : public std::system_error {
 public:
  using std::system_error::system_error;
};

// The pieces, each through the hook; each throws std::system_error.
// A state file created anew for writing (a temporary, the journal):
// exclusively, not following a link; a name already there is removed first,
// once (the directory's lock is held: it is a stale file or one planted
// since). The open descriptor.
int CreateStateFile(const std::filesystem::path& file, bool append = false);
// All of the bytes, at the descriptor's offset.
void WriteStateBytes(int fd, const std::filesystem::path& file, std::string_view bytes);
// fsync, or fdatasync with data_only.
void SyncStateFile(int fd, const std::filesystem::path& file, bool data_only = false);
// A temporary created anew with these bytes, flushed when sync is set; it is
// removed again when it cannot be written.
void WriteTemporary(const std::filesystem::path& temporary, std::string_view bytes, bool sync);
void RenameStateFile(const std::filesystem::path& from, const std::filesystem::path& to);
void SyncDirectory(const std::filesystem::path& dir);  // throws DirectoryNotFlushed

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

}  // namespace sim
