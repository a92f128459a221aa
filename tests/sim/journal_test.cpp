// The state directory's journal: what a start reads back from it after a
// kill or a crash cut it anywhere, and what it refuses. Then a store whose
// changes are in the journal alone (a run killed before its commit).
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/atomic_file.h"
#include "sim/journal.h"
#include "sim/state_writes.h"
#include "sim/variables.h"
#include "sim_test_support.h"

namespace {

using simtest::kGuidA;
using simtest::TempDir;

const std::vector<std::string> kFiles = {"variables.json", "cmos.bin"};
constexpr uint64_t kId = 0x0123456789ABCDEFull;

struct Built {
  std::string text;
  std::vector<size_t> ends;  // where each record ends
};

// A journal of three records, as setupsim appends them.
Built ThreeRecords(uint64_t id = kId) {
  Built b{sim::JournalHeader(id), {}};
  b.text += sim::JournalRecordBytes(id, 0, sim::JournalKind::Contents, "cmos.bin", std::string(128, '\x11'));
  b.ends.push_back(b.text.size());
  b.text += sim::JournalRecordBytes(id, 1, sim::JournalKind::Change, "variables.json", "first change");
  b.ends.push_back(b.text.size());
  b.text += sim::JournalRecordBytes(id, 2, sim::JournalKind::Change, "variables.json", "");
  b.ends.push_back(b.text.size());
  return b;
}

size_t RecordsRead(const std::string& text) { return sim::ReadJournal(text, "j", kFiles).size(); }

// The whole records before the byte at `at`.
size_t WholeBefore(const Built& b, size_t at) {
  size_t n = 0;
  while (n < b.ends.size() && b.ends[n] <= at) ++n;
  return n;
}

TEST(Journal, Crc32cIsTheCastagnoliChecksumByTheProcessorAndByTables) {
  for (auto* crc : {&sim::Crc32c, &sim::Crc32cByTables}) {
    EXPECT_EQ(crc("123456789", 0), 0xE3069283u);  // the standard check value
    EXPECT_EQ(crc("", 0), 0u);
    // Continued in pieces as in one go, the eight-byte steps and the tail alike.
    const std::string text = "a journal record's payload, longer than a few steps of eight bytes";
    for (size_t cut = 0; cut <= text.size(); ++cut)
      ASSERT_EQ(crc(text.substr(cut), crc(text.substr(0, cut), 0)), crc(text, 0)) << cut;
  }
  std::string bytes;
  for (int i = 0; i < 4096; ++i) bytes += char(i * 131 + (i >> 3));
  for (size_t start = 0; start < 9; ++start)
    EXPECT_EQ(sim::Crc32c(std::string_view(bytes).substr(start)), sim::Crc32cByTables(std::string_view(bytes).substr(start)));
}

TEST(Journal, WhatIsAppendedReadsBackInOrder) {
  const auto records = sim::ReadJournal(ThreeRecords().text, "j", kFiles);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].kind, sim::JournalKind::Contents);
  EXPECT_EQ(records[0].file, "cmos.bin");
  EXPECT_EQ(records[0].body, std::string(128, '\x11'));
  EXPECT_EQ(records[1].kind, sim::JournalKind::Change);
  EXPECT_EQ(records[1].file, "variables.json");
  EXPECT_EQ(records[1].body, "first change");
  EXPECT_EQ(records[2].body, "");
}

TEST(Journal, ACutAnywhereKeepsTheWholeRecordsBeforeIt) {
  // A kill mid-write, or a crash that lost the end of the file: every
  // length reads as the records that are whole in it, and never fails.
  const Built b = ThreeRecords();
  for (size_t length = 0; length <= b.text.size(); ++length)
    ASSERT_EQ(RecordsRead(b.text.substr(0, length)), WholeBefore(b, length)) << "cut at " << length;
}

TEST(Journal, ADamagedByteEndsTheJournalAtItsRecord) {
  // A crash that left zeros, or old blocks, in place of what was written:
  // the record that holds the byte and all after it are not read.
  const Built b = ThreeRecords();
  for (size_t at = sim::kJournalHeaderSize; at < b.text.size(); ++at) {
    std::string text = b.text;
    text[at] = char(text[at] ^ 0x20);
    ASSERT_EQ(RecordsRead(text), WholeBefore(b, at)) << "byte " << at;
  }
  std::string zeros = b.text;
  std::fill(zeros.begin() + std::ptrdiff_t(b.ends[0]), zeros.end(), '\0');
  EXPECT_EQ(RecordsRead(zeros), 1u);
  // A header cut short or damaged holds nothing (the first write of a new
  // journal, cut).
  for (size_t at = 0; at < sim::kJournalHeaderSize; ++at) {
    std::string text = b.text;
    text[at] = char(text[at] ^ 0x01);
    ASSERT_EQ(RecordsRead(text), 0u) << "header byte " << at;
  }
}

TEST(Journal, RecordsOfAnotherJournalOrOutOfTurnAreNotItsOwn) {
  // The blocks of a journal removed earlier, handed out again for a new
  // one, hold whole records with good checks of their own.
  const Built old = ThreeRecords(kId ^ 1);
  std::string text = sim::JournalHeader(kId) + old.text.substr(sim::kJournalHeaderSize);
  EXPECT_EQ(RecordsRead(text), 0u);
  // A record of this journal, but out of its place.
  text = sim::JournalHeader(kId) + sim::JournalRecordBytes(kId, 1, sim::JournalKind::Change, "variables.json", "x");
  EXPECT_EQ(RecordsRead(text), 0u);
}

TEST(Journal, WholeRecordsSetupsimDoesNotWriteAreRefused) {
  struct Case {
    const char* what;
    std::string text;
    const char* reason;
  };
  std::string other_version = sim::JournalHeader(kId);
  other_version[16] = 2;
  other_version.replace(28, 4, std::string(4, '\0'));
  const uint32_t crc = sim::Crc32c(other_version.substr(0, 28));
  for (int i = 0; i < 4; ++i) other_version[size_t(28 + i)] = char(uint8_t(crc >> (8 * i)));
  const std::string head = sim::JournalHeader(kId);
  const Case cases[] = {
      {"another version", other_version, "a journal of version 2"},
      {"a kind setupsim does not write", head + sim::JournalRecordBytes(kId, 0, sim::JournalKind(7), "cmos.bin", "x"),
       "record 0: of kind 7"},
      {"a file that is not the group's", head + sim::JournalRecordBytes(kId, 0, sim::JournalKind::Contents, "../x", "x"),
       "record 0: of a file that is not a state file"},
  };
  for (const Case& c : cases) {
    try {
      (void)sim::ReadJournal(c.text, "dir/setupsim.journal", kFiles);
      ADD_FAILURE() << c.what << ": read";
    } catch (const sim::StateFileError& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("dir/setupsim.journal: ") + c.reason), std::string::npos)
          << c.what << ": " << e.what();
    }
  }
}

// --- A store whose changes are in the journal alone --------------------------

std::shared_ptr<sim::StateWrites> Group(const std::filesystem::path& dir) {
  return std::make_shared<sim::StateWrites>(sim::StateFiles{dir, {"vars.json"}, "vars.journal"}, sim::SyncMode::Normal);
}

TEST(JournalReplay, ARunThatNeverCommitsLosesNoChangeAndTheCommitWritesTheSameFile) {
  TempDir dir;
  const auto file = dir.path() / "vars.json";
  const uint8_t one = 1, two = 2;
  std::string expected;
  {
    auto writes = Group(dir.path());
    sim::VariableStore store(file, writes);
    ASSERT_EQ(store.Set(u"Kept", &kGuidA, 7, 1, &one), EFI_SUCCESS);
    ASSERT_EQ(store.Set(u"Gone", &kGuidA, 7, 1, &one), EFI_SUCCESS);
    ASSERT_EQ(store.Set(u"Kept", &kGuidA, 7, 0, nullptr), EFI_SUCCESS);
    ASSERT_EQ(store.Set(u"Kept", &kGuidA, 3, 1, &two), EFI_SUCCESS);  // again, with other attributes
    ASSERT_EQ(store.Set(u"Gone", &kGuidA, 7, 0, nullptr), EFI_SUCCESS);
    ASSERT_EQ(store.Set(u"Volatile", &kGuidA, 6, 1, &one), EFI_SUCCESS);
    expected = store.FileText();
    // Killed here: no commit, the journal holds every change.
    EXPECT_FALSE(std::filesystem::exists(file));
  }
  auto writes = Group(dir.path());
  sim::VariableStore again(file, writes);
  EXPECT_EQ(again.Find(u"Kept", kGuidA)->attributes, 3u);
  EXPECT_EQ(*again.Data(u"Kept", kGuidA), std::vector<uint8_t>{2});
  EXPECT_FALSE(again.Find(u"Gone", kGuidA));
  EXPECT_FALSE(again.Find(u"Volatile", kGuidA));
  ASSERT_TRUE(writes->Commit());
  EXPECT_EQ(*sim::ReadWholeFile(file), expected) << "the file is the one the store would have written";
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "vars.journal"));
}

}  // namespace
