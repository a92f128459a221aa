// The writes of the files that hold one machine's state (a state
// directory's "variables.json", "cmos.bin" and "boot-count"), made in two
// steps:
//
// 1. Each change is appended to the directory's journal as one record with
//    its check (sim/journal.h) before the call that makes it returns. So a
//    process that is killed loses no change it made: the next start reads
//    the files, then the journal's records over them, in order, up to the
//    first record that is cut short.
// 2. Commit writes every file that changed whole, once, and removes the
//    journal: each new file is written to "<file>.fold" and flushed; then
//    the journal is removed, which is the commit; then each "<file>.fold" is
//    renamed over its file, and the directory is flushed. A start that finds
//    "<file>.fold" files beside a journal removes them (the commit did not
//    happen: the journal holds the state); without a journal it renames them
//    into place (the commit happened: they hold it whole).
//
// The sync mode says how much survives a crash of the host (a power loss),
// which loses what was written but not yet flushed (docs/SETUPSIM.md):
//
//   Full    each record is flushed (fdatasync) before its call returns, and
//           the directory before and after the commit: the state of the last
//           change. Relies on nothing but the flushes.
//   Normal  the records are not flushed; the commit flushes each new file
//           and then the directory once: the state of the last commit, or a
//           later one up to some change after it, never a mix. Relies on the
//           file system keeping a directory's changes (creations, renames,
//           removals) in the order they were made, as the journaling file
//           systems (ext4, XFS, btrfs) do.
//   Off     nothing is flushed: a kill loses nothing, a crash of the host may
//           lose anything, and a file cut short is refused at the next start.
//
// Once a write fails, the group writes nothing more: the files and the
// journal keep every change made before it, and the first failure is kept
// for the caller to report. Nothing here throws for a failed write.
//
//   StateWrites writes({dir, {"cmos.bin"}, "setupsim.journal"}, SyncMode::Normal);
//   writes.Write(dir / "cmos.bin", bytes);   // in the journal now
//   writes.Commit();                         // in cmos.bin now
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/atomic_file.h"
#include "sim/journal.h"

namespace sim {

enum class SyncMode { Full, Normal, Off };
const char* SyncModeName(SyncMode mode);  // "full", "normal", "off"
std::optional<SyncMode> SyncModeFromName(std::string_view name);

// The files one group writes: their directory, their names, and the name of
// the journal beside them.
struct StateFiles {
  std::filesystem::path dir;
  std::vector<std::string> names;
  std::string journal;
};

// "<file>.fold": the new contents of a file that a commit writes.
std::string FoldName(const std::string& name);

// Finishes or undoes a commit that a kill or a crash cut short (above); a
// "<file>.fold" that is a link or not a regular file is removed, never
// followed. Throws std::system_error when one cannot be renamed or removed.
void RecoverCommit(const StateFiles& files);

class StateWrites;
// The group of a store or a CMOS that has none: its file alone, with a
// journal "<file>.journal" beside it, each write committed at once; in
// memory for an empty path.
std::shared_ptr<StateWrites> OwnStateWrites(const std::filesystem::path& file);

class StateWrites {
 public:
  // How to build the whole contents of a file whose changes are records of
  // kind Change (the variable store's).
  using ContentsOf = std::function<std::string()>;

  // In memory: nothing is read or written.
  StateWrites() = default;
  // Recovers a commit cut short and reads the journal. commit_each_write:
  // every write is committed at once (a store or CMOS of its own). Throws
  // StateFileError for a journal setupsim did not write, std::system_error
  // when a file cannot be read, renamed or removed.
  StateWrites(StateFiles files, SyncMode sync, bool commit_each_write = false);
  ~StateWrites();
  StateWrites(const StateWrites&) = delete;
  StateWrites& operator=(const StateWrites&) = delete;

  bool in_memory() const { return files_.dir.empty(); }
  SyncMode sync() const { return sync_; }
  const std::filesystem::path& dir() const { return files_.dir; }

  // What a file holds, the journal's records over it.
  struct Text {
    std::string bytes;
    std::string source;  // the file, or "<journal> (record of <file>)"
  };
  // The latest whole contents the journal gives, else the file's; nullopt
  // when neither has any. Throws as ReadWholeFile.
  std::optional<Text> Read(const std::string& name) const;
  // The bodies of the journal's changes of the file, in order.
  std::vector<std::string_view> Changes(const std::string& name) const;
  std::string JournalPlace(const std::string& name) const;  // for messages on those
  // Whether the file exists, or the journal holds a record of it.
  bool Kept(const std::string& name) const;
  // A new machine: the journal's records (of a first start cut short) no
  // longer count; the next write starts a new journal.
  void Forget();
  // How Commit builds the file (its owner's whole text).
  void SetContentsOf(const std::string& name, ContentsOf contents);

  // The file's whole new contents. True when the change is kept (in the
  // journal, or held); false when it is not.
  bool Write(const std::filesystem::path& file, std::string_view bytes);
  // A change of a file built by ContentsOf, as its owner encodes it.
  bool WriteChange(const std::filesystem::path& file, std::string_view change);

  // What went wrong first: "<file>: cannot be written: <reason>".
  const std::optional<std::string>& failure() const { return failure_; }
  // Throws StateWriteError with the failure, if any.
  void ThrowIfFailed() const;

  // From now on the writes are held in memory and neither the journal nor
  // the files are touched: a run that may still be refused (an import)
  // leaves the directory as it was unless it commits. Write then always
  // succeeds.
  void Hold() { holding_ = true; }
  bool holding() const { return holding_; }
  // Writes every file that changed, whole, as above, and stops holding.
  // False when a write failed (failure() says which: the state is then what
  // the files and the journal keep).
  bool Commit();
  // Whether a change waits for a commit.
  bool pending() const;

 private:
  struct Tracked {
    std::string name;
    std::optional<std::string> contents;  // whole contents not yet in the file
    std::vector<std::string> replayed;    // the journal's changes, as read
    ContentsOf contents_of;
    bool journaled = false;  // the journal read at the start has a record of it
    bool dirty = false;      // the file is behind
  };
  Tracked& Of(const std::filesystem::path& file);  // one of the group's files
  Tracked* Named(const std::string& name);
  const Tracked* Named(const std::string& name) const;
  bool Append(Tracked& t, JournalKind kind, std::string_view body);
  void OpenJournal();
  void CloseJournal();
  std::filesystem::path Path(const std::string& name) const { return files_.dir / name; }
  void Fail(const Tracked& t, const std::exception& e);

  StateFiles files_;
  SyncMode sync_ = SyncMode::Normal;
  bool commit_each_ = false;
  std::vector<Tracked> tracked_;
  std::optional<std::string> failure_;
  bool holding_ = false;
  bool journal_on_disk_ = false;  // a journal is there (read at the start, or this group's)
  bool replayed_ = false;         // ... and holds records not yet in the files
  int journal_fd_ = -1;
  uint64_t journal_id_ = 0;
  uint64_t sequence_ = 0;
  uint64_t journal_size_ = 0;  // the journal's bytes that count
};

}  // namespace sim
