#include "sim/state_writes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <utility>

namespace sim {
namespace {

bool Exists(const std::filesystem::path& file) {
  struct stat st {};
  return ::lstat(file.c_str(), &st) == 0;
}

// A journal's id: records of another journal (a block of an old one that
// the file system hands out again) never match this one's checks.
uint64_t NewJournalId() {
  std::random_device random;
  return (uint64_t(random()) << 32) ^ random();
}

}  // namespace

const char* SyncModeName(SyncMode mode) {
  switch (mode) {
    case SyncMode::Full: return "full";
    case SyncMode::Normal: return "normal";
    case SyncMode::Off: return "off";
  }
  return "?";
}

std::optional<SyncMode> SyncModeFromName(std::string_view name) {
  for (SyncMode m : {SyncMode::Full, SyncMode::Normal, SyncMode::Off})
    if (name == SyncModeName(m)) return m;
  return std::nullopt;
}

std::string FoldName(const std::string& name) { return name + ".fold"; }

std::shared_ptr<StateWrites> OwnStateWrites(const std::filesystem::path& file) {
  if (file.empty()) return std::make_shared<StateWrites>();
  const std::string name = file.filename().string();
  return std::make_shared<StateWrites>(
      StateFiles{file.has_parent_path() ? file.parent_path() : ".", {name}, name + ".journal"}, SyncMode::Normal,
      /*commit_each_write=*/true);
}

void RecoverCommit(const StateFiles& files) {
  // With the journal there, the commit was not made: the journal holds the
  // state, and the new files may be cut short. Without it, they are whole.
  const bool committed = !Exists(files.dir / files.journal);
  for (const std::string& name : files.names) {
    const std::filesystem::path fold = files.dir / FoldName(name);
    if (!Exists(fold)) continue;
    // A link or anything but a regular file under that name is no commit's
    // file (one was planted): it goes, unfollowed, as a stale temporary.
    if (committed && StateFileRefusal(fold).empty()) {
      RenameStateFile(fold, files.dir / name);
    } else {
      RemoveStateFile(fold);
    }
  }
}

StateWrites::StateWrites(StateFiles files, SyncMode sync, bool commit_each_write)
    : files_(std::move(files)), sync_(sync), commit_each_(commit_each_write) {
  for (const std::string& name : files_.names) {
    tracked_.emplace_back();
    tracked_.back().name = name;
  }
  if (in_memory()) return;
  RecoverCommit(files_);
  const std::filesystem::path journal = Path(files_.journal);
  const auto text = ReadWholeFile(journal);
  if (!text) return;
  journal_on_disk_ = true;
  for (JournalRecord& r : ReadJournal(*text, journal.string(), files_.names)) {
    Tracked& t = *Named(r.file);  // ReadJournal takes only the group's names
    t.journaled = t.dirty = true;
    if (r.kind == JournalKind::Contents) {
      t.contents = std::move(r.body);
    } else {
      t.replayed.push_back(std::move(r.body));
    }
    replayed_ = true;
  }
}

StateWrites::~StateWrites() { CloseJournal(); }

const StateWrites::Tracked* StateWrites::Named(const std::string& name) const {
  for (const Tracked& t : tracked_)
    if (t.name == name) return &t;
  return nullptr;
}

StateWrites::Tracked* StateWrites::Named(const std::string& name) {
  return const_cast<Tracked*>(std::as_const(*this).Named(name));
}

StateWrites::Tracked& StateWrites::Of(const std::filesystem::path& file) {
  for (Tracked& t : tracked_)
    if (files_.dir / t.name == file) return t;
  // A group writes only the files it was made for: anything else is the
  // caller's mistake, not a disk's.
  throw std::logic_error(file.string() + " is not a file of this group of state files");
}

std::optional<StateWrites::Text> StateWrites::Read(const std::string& name) const {
  if (in_memory()) return std::nullopt;
  if (const Tracked* t = Named(name); t && t->contents) return Text{*t->contents, JournalPlace(name)};
  auto bytes = ReadWholeFile(Path(name));
  if (!bytes) return std::nullopt;
  return Text{std::move(*bytes), Path(name).string()};
}

std::vector<std::string_view> StateWrites::Changes(const std::string& name) const {
  std::vector<std::string_view> out;
  if (const Tracked* t = Named(name))
    for (const std::string& c : t->replayed) out.push_back(c);
  return out;
}

std::string StateWrites::JournalPlace(const std::string& name) const {
  return Path(files_.journal).string() + " (a record of " + name + ")";
}

bool StateWrites::Kept(const std::string& name) const {
  if (in_memory()) return false;
  const Tracked* t = Named(name);
  return (t && t->journaled) || Exists(Path(name));
}

void StateWrites::Forget() {
  for (Tracked& t : tracked_) {
    t.contents.reset();
    t.replayed.clear();
    t.journaled = t.dirty = false;
  }
  replayed_ = false;
}

void StateWrites::SetContentsOf(const std::string& name, ContentsOf contents) {
  Tracked* t = Named(name);
  if (!t) return;
  if (t->contents) throw StateFileError(JournalPlace(name) + ": the whole file, of which the journal keeps only changes");
  t->contents_of = std::move(contents);
}

bool StateWrites::pending() const {
  for (const Tracked& t : tracked_)
    if (t.dirty) return true;
  return false;
}

void StateWrites::Fail(const Tracked& t, const std::exception& e) {
  // std::system_error from the disk; anything else (a test's hook, the host
  // out of memory) is the same to the caller.
  if (!failure_) failure_ = Path(t.name).string() + ": cannot be written: " + e.what();
}

void StateWrites::OpenJournal() {
  const std::filesystem::path journal = Path(files_.journal);
  // One that was there at the start holds nothing that counts by now (no
  // records, or those of a first start cut short, or folded since).
  if (journal_on_disk_ && journal_fd_ < 0) {
    RemoveStateFile(journal);
    journal_on_disk_ = false;
  }
  journal_fd_ = CreateStateFile(journal, /*append=*/true);
  journal_on_disk_ = true;
  journal_id_ = NewJournalId();
  sequence_ = 0;
  const std::string header = JournalHeader(journal_id_);
  WriteStateBytes(journal_fd_, journal, header);
  journal_size_ = header.size();
  if (sync_ == SyncMode::Full) {
    SyncStateFile(journal_fd_, journal, /*data_only=*/true);
    SyncDirectory(files_.dir);  // its name too, before any record counts as kept
  }
}

void StateWrites::CloseJournal() {
  if (journal_fd_ >= 0) ::close(journal_fd_);
  journal_fd_ = -1;
}

bool StateWrites::Append(Tracked& t, JournalKind kind, std::string_view body) {
  if (failure_) return false;
  if (holding_) return true;
  // Records the journal held at the start go into the files first, so that
  // a new journal starts from files that hold them.
  if (journal_fd_ < 0 && replayed_ && !Commit()) return false;
  const std::filesystem::path journal = Path(files_.journal);
  try {
    if (journal_fd_ < 0) OpenJournal();
  } catch (const std::exception& e) {
    Fail(t, e);
    return false;
  }
  const std::string record = JournalRecordBytes(journal_id_, sequence_, kind, t.name, body);
  try {
    WriteStateBytes(journal_fd_, journal, record);
    if (sync_ == SyncMode::Full) SyncStateFile(journal_fd_, journal, /*data_only=*/true);
  } catch (const std::exception& e) {
    // The change is not made: what of its record got into the journal
    // goes again, as far as it can (what is left is a record cut short,
    // which the next start ignores).
    (void)::ftruncate(journal_fd_, off_t(journal_size_));
    Fail(t, e);
    return false;
  }
  journal_size_ += record.size();
  ++sequence_;
  return true;
}

bool StateWrites::Write(const std::filesystem::path& file, std::string_view bytes) {
  if (in_memory()) return true;
  Tracked& t = Of(file);
  if (!Append(t, JournalKind::Contents, bytes)) return false;
  t.contents.emplace(bytes);
  t.dirty = true;
  if (holding_) return true;
  ObserveStateChange(file, &*t.contents);
  // Kept from here on, in the journal if not in the file: a commit that
  // fails is the group's failure, not this change's.
  if (commit_each_) (void)Commit();
  return true;
}

bool StateWrites::WriteChange(const std::filesystem::path& file, std::string_view change) {
  if (in_memory()) return true;
  Tracked& t = Of(file);
  if (!Append(t, JournalKind::Change, change)) return false;
  t.dirty = true;
  if (holding_) return true;
  if (ObservingStateChanges() && t.contents_of) {
    const std::string now = t.contents_of();
    ObserveStateChange(file, &now);
  }
  if (commit_each_) (void)Commit();  // as in Write
  return true;
}

bool StateWrites::Commit() {
  holding_ = false;
  if (failure_) return false;
  std::vector<Tracked*> changed;
  for (Tracked& t : tracked_)
    if (t.dirty) changed.push_back(&t);
  if (in_memory()) {
    for (Tracked* t : changed) t->dirty = false;
    return true;
  }
  const std::filesystem::path journal = Path(files_.journal);
  std::vector<std::filesystem::path> folds;
  Tracked* current = changed.empty() ? &tracked_.front() : changed.front();
  try {
    if (changed.empty()) {
      // Nothing to write; a journal without records that count goes.
      CloseJournal();
      if (journal_on_disk_) RemoveStateFile(journal);
      journal_on_disk_ = false;
      return true;
    }
    // The journal says that the commit is not made yet: it is there before
    // the first new file is (a run that held its writes has none yet).
    if (!journal_on_disk_) OpenJournal();
    for (Tracked* t : changed) {
      current = t;
      const std::string bytes = t->contents_of && !t->contents ? t->contents_of() : *t->contents;
      folds.push_back(Path(FoldName(t->name)));
      WriteTemporary(folds.back(), bytes, sync_ != SyncMode::Off);
    }
    current = changed.front();
    if (sync_ == SyncMode::Full) SyncDirectory(files_.dir);
    CloseJournal();
    RemoveStateFile(journal);  // the commit
    journal_on_disk_ = replayed_ = false;
  } catch (const std::exception& e) {
    // Not committed: the journal still holds every change. The new files
    // are removed again, as far as they can be; the next start removes
    // what is left of them.
    for (const std::filesystem::path& f : folds) (void)::unlink(f.c_str());
    Fail(*current, e);
    return false;
  }
  try {
    for (Tracked* t : changed) {
      current = t;
      RenameStateFile(Path(FoldName(t->name)), Path(t->name));
    }
  } catch (const std::exception& e) {
    Fail(*current, e);  // committed all the same: the next start renames the rest
    return false;
  }
  for (Tracked* t : changed) {
    t->contents.reset();
    t->replayed.clear();
    t->journaled = t->dirty = false;
  }
  if (sync_ == SyncMode::Off) return true;
  try {
    SyncDirectory(files_.dir);
  } catch (const std::exception& e) {
    Fail(*changed.front(), e);  // the files hold the new contents, which may not survive a power loss
    return false;
  }
  return true;
}

void StateWrites::ThrowIfFailed() const {
  if (failure_) throw StateWriteError(*failure_);
}

}  // namespace sim
