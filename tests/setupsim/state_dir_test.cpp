// The state directory as users meet it: which directories setupsim takes,
// what --fresh removes, two processes at once, bad state files, a disk that
// refuses a write, and the limits on what setupsim reads.
#include <sys/file.h>
#include <sys/resource.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/file_faults.h"
#include "program.h"
#include "setupsim_test_support.h"
#include "sim/browser/script.h"
#include "sim/browser/session.h"

namespace {

namespace fs = std::filesystem;
using setupsim_test::ReadFile;
using setupsim_test::Result;
using setupsim_test::RunOptions;
using setupsim_test::TempDir;
using setupsim_test::WriteFile;

// What a directory holds: names and contents, subdirectories included;
// links and other files as what they are, not followed.
std::map<std::string, std::string> Contents(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const fs::file_status st = fs::symlink_status(e.path());
    std::string& text = out[e.path().lexically_relative(dir).string()];
    if (fs::is_symlink(st)) text = "(link to " + fs::read_symlink(e.path()).string() + ")";
    else if (fs::is_regular_file(st)) text = ReadFile(e.path());
    else text = fs::is_directory(st) ? "(directory)" : "(other)";
  }
  return out;
}

// A run that waits for ever (on a FIFO, say) ends by SIGALRM after this
// many seconds instead of hanging the test.
RunOptions WithAlarm(unsigned seconds = 20) {
  RunOptions o;
  o.in_child = [seconds] { ::alarm(seconds); };
  return o;
}

// The wait is passed as text, not as a number, so that a test can also hand over a malformed
// value.
RunOptions LockWait(const std::string& seconds) {
  RunOptions o;
  o.env = {{"SETUPSIM_LOCK_WAIT", seconds}};
  return o;
}

// Scripts and the child's input file go to io_, the machine's state goes below state_. Keeping
// them apart means that running the program does not itself change a snapshot of the state
// directory.
class StateDir : public ::testing::Test {
 protected:
  // Waits for the program to end. Each call rewrites the same run.in in io_, so runs that overlap
  // must use StartProgram with tags of their own.
  Result Run(const std::vector<std::string>& args, const RunOptions& options = {}) {
    return setupsim_test::RunProgram(args, io_.path(), options);
  }
  fs::path Script(const std::string& text, const std::string& name = "script.txt") {
    const fs::path p = io_.path() / name;
    WriteFile(p, text);
    return p;
  }
  // A path below the temporary directory that does not exist until a run creates it, which lets a
  // test check that a refused command created nothing.
  fs::path State() const { return state_.path() / "machine"; }

  // Every command that takes a state directory, with that directory.
  std::vector<std::vector<std::string>> EveryCommand(const fs::path& dir) {
    // The script is a real, valid one, so a refusal of the run command comes from the directory
    // and not from the script. The last entry has no command word, so its args[0] is "--state".
    const std::string d = dir.string(), script = Script("boot\n", "one-boot.txt").string();
    return {{"boot", "--state", d},   {"show", "--state", d},   {"export", "--json", "--state", d},
            {"run", script, "--state", d}, {"browse", "--state", d}, {"--state", d}};
  }

  TempDir io_, state_;
};

TEST_F(StateDir, AUsersDirectoryIsNeverTakenSoFreshCannotEmptyIt) {
  // A plain boot used to adopt any directory by writing the marker into it,
  // and a later --fresh then deleted the user's files.
  const fs::path documents = io_.path() / "documents";
  // The directory lies in io_, but the program's input file and the one-boot script are written
  // beside it, not inside it, so the snapshot taken below stays comparable.
  fs::create_directories(documents / "drafts");
  WriteFile(documents / "letter.txt", "keep me");
  WriteFile(documents / "drafts" / "note.txt", "and me");
  const auto before = Contents(documents);
  // args is a copy, because the second pass of the inner loop appends --fresh to it. The pass
  // without the option must therefore come first.
  for (auto args : EveryCommand(documents)) {
    for (bool fresh : {false, true}) {
      if (fresh) args.push_back("--fresh");
      SCOPED_TRACE(args[0] + (fresh ? " --fresh" : ""));
      const Result r = Run(args);
      EXPECT_EQ(r.status, 2) << r.out << r.err;
      EXPECT_NE(r.err.find(documents.string() + ": is not a setupsim state directory"), std::string::npos) << r.err;
      EXPECT_EQ(Contents(documents), before) << "nothing added, nothing removed";
    }
  }
}

TEST_F(StateDir, FilesNamedLikeStateFilesDoNotMakeADirectorySetupsims) {
  // A directory holding only files with the names of state files (a copy
  // of a store, the user's own variables.json) used to be taken over: marked
  // by a boot, and emptied by a later --fresh.
  ASSERT_EQ(Run({"boot", "--state", State().string()}).status, 0);
  const std::map<std::string, std::string> kept = Contents(State());
  const std::vector<std::vector<std::string>> holdings = {
      {"variables.json"}, {"cmos.bin"}, {"boot-count"}, {"variables.json", "cmos.bin", "boot-count"},
      {"setupsim.lock", "variables.json"}, {"variables.json.tmp.42"}};
  for (const auto& names : holdings) {
    const fs::path dir = io_.path() / ("copy-" + std::to_string(&names - holdings.data()));
    fs::create_directories(dir);
    for (const std::string& n : names)
      WriteFile(dir / n, kept.count(n) ? kept.at(n) : n.rfind("setupsim.lock", 0) == 0 ? "" : "half");
    const auto before = Contents(dir);
    for (auto args : EveryCommand(dir)) {
      args.push_back("--fresh");
      SCOPED_TRACE(dir.filename().string() + ": " + args[0]);
      const Result r = Run(args);
      EXPECT_EQ(r.status, 2) << r.out << r.err;
      EXPECT_NE(r.err.find(dir.string() + ": is not a setupsim state directory: it holds files (\""),
                std::string::npos)
          << r.err;
      EXPECT_EQ(Contents(dir), before) << "nothing added, nothing removed";
    }
  }
}

TEST_F(StateDir, FreshRemovesOnlyWhatSetupsimWrote) {
  ASSERT_EQ(Run({"boot", "--state", State().string()}).status, 0);
  WriteFile(State() / "notes.txt", "my notes on this machine");
  fs::create_directories(State() / "captures");
  WriteFile(State() / "captures" / "boot1.json", "{}");
  // This name begins with that of a state file, so a --fresh that removed files by prefix would
  // delete it.
  WriteFile(State() / "variables.json.bak", "a copy of mine");
  Result r = Run({"boot", "--state", State().string()});
  ASSERT_EQ(r.status, 0) << "a marked directory may hold other files: " << r.err;
  // Searching backwards from position 0 can match at the start alone, so this tests what the
  // output begins with. The boot above was number 1, hence 2 here.
  EXPECT_EQ(r.out.rfind("boot 2: ", 0), 0u) << r.out;

  r = Run({"boot", "--state", State().string(), "--fresh", "--factory-boots", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The count starts over: 1, where a kept state would have given 3.
  EXPECT_EQ(r.out.rfind("boot 1: ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("BootFlow"), std::string::npos) << "a new machine\n" << r.out;
  EXPECT_EQ(ReadFile(State() / "notes.txt"), "my notes on this machine");
  EXPECT_EQ(ReadFile(State() / "captures" / "boot1.json"), "{}");
  EXPECT_EQ(ReadFile(State() / "variables.json.bak"), "a copy of mine");
}

TEST_F(StateDir, ANewOrEmptyDirectoryIsTaken) {
  // None of the parents of deep exist yet, so the program has to create a, b and c itself.
  const fs::path empty = io_.path() / "empty", deep = io_.path() / "a" / "b" / "c";
  fs::create_directories(empty);
  for (const fs::path& dir : {empty, deep}) {
    SCOPED_TRACE(dir);
    const Result r = Run({"boot", "--state", dir.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    // The whole set is compared, so a leftover temporary or an extra file fails the test as well
    // as a missing one.
    EXPECT_EQ(names, (std::set<std::string>{"boot-count", "cmos.bin", "setupsim-state", "setupsim.lock",
                                            "variables.json"}));
  }
  // A directory in which a first start was killed before it wrote the
  // marker holds only the lock file: it is still empty.
  const fs::path killed = io_.path() / "killed";
  fs::create_directories(killed);
  WriteFile(killed / "setupsim.lock", "");
  // A temporary of the marker, cut off in the middle of its text. It must not make the directory
  // count as a user's, and the next start clears it away.
  WriteFile(killed / "setupsim-state.tmp.99999", "This directory");
  EXPECT_EQ(Run({"boot", "--state", killed.string()}).status, 0);
  EXPECT_FALSE(fs::exists(killed / "setupsim-state.tmp.99999"));
}

TEST_F(StateDir, TemporariesOfAKilledRunAreRemovedAtTheNextStart) {
  ASSERT_EQ(Run({"boot", "--state", State().string()}).status, 0);
  for (const char* t : {"variables.json.tmp.4242", "cmos.bin.tmp.7", "boot-count.tmp.123"})
    WriteFile(State() / t, "half");
  // The suffix after ".tmp." is not a number, unlike those above, and that is what saves this file
  // from the cleanup.
  WriteFile(State() / "variables.json.tmp.mine", "not a temporary of setupsim");
  const Result r = Run({"boot", "--state", State().string()});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* t : {"variables.json.tmp.4242", "cmos.bin.tmp.7", "boot-count.tmp.123"})
    EXPECT_FALSE(fs::exists(State() / t)) << t;
  EXPECT_TRUE(fs::exists(State() / "variables.json.tmp.mine"));
}

TEST_F(StateDir, ALockFileThatIsNotSetupsimsIsRefusedAndLeftAsItIs) {
  // Each command used to open the lock following a link, truncate it and
  // write its process id into it: the target of a link (or the other name
  // of a hard link) lost its contents, and a link to nowhere created its
  // target.
  const fs::path victim = io_.path() / "victim.txt", nowhere = io_.path() / "nowhere.txt";
  WriteFile(victim, "the user's own file\n");
  ASSERT_EQ(Run({"boot", "--state", State().string()}).status, 0);
  const fs::path lock = State() / "setupsim.lock";
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* message;
  };
  const Case cases[] = {
      {"a link to a file", [&] { fs::create_symlink(victim, lock); }, "is a symbolic link"},
      {"a link to nowhere", [&] { fs::create_symlink(nowhere, lock); }, "is a symbolic link"},
      {"a hard link", [&] { fs::create_hard_link(victim, lock); }, "has other names (hard links)"},
      {"a file of the user's", [&] { WriteFile(lock, "my notes\n"); }, "is not setupsim's lock"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0644), 0); }, "is a FIFO, not a regular file"},
      {"a directory", [&] { fs::create_directory(lock); }, "is a directory, not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(lock);
    c.make();
    for (auto args : EveryCommand(State())) {
      SCOPED_TRACE(args[0]);
      const auto before = Contents(State());
      const Result r = Run(args, WithAlarm());
      EXPECT_EQ(r.status, 2) << r.out << r.err;
      EXPECT_NE(r.err.find(lock.string() + ": " + c.message), std::string::npos) << r.err;
      EXPECT_EQ(ReadFile(victim), "the user's own file\n");
      EXPECT_FALSE(fs::exists(nowhere)) << "no target created";
      EXPECT_EQ(Contents(State()), before);
    }
    fs::remove(lock);
  }
  EXPECT_EQ(Run({"boot", "--state", State().string()}).status, 0) << "setupsim makes its lock again";
}

TEST_F(StateDir, AStateFileThatIsALinkOrNotARegularFileIsRefusedUnread) {
  // A link named like a state file used to be read (the file outside the
  // directory taken for the machine's state) and --fresh removed it; a FIFO
  // held every command for ever, with the directory locked.
  ASSERT_EQ(Run({"boot", "--state", State().string()}).status, 0);
  const fs::path victims = io_.path() / "elsewhere";
  fs::create_directories(victims);
  for (const char* name : {"variables.json", "cmos.bin", "boot-count", "setupsim-state", "setupsim.journal"}) {
    const fs::path file = State() / name, victim = victims / name;
    const std::string stored = ReadFile(file);
    WriteFile(victim, stored);  // a copy setupsim would read happily
    struct Case {
      const char* what;
      std::function<void()> make;
      std::string message;
    };
    const Case cases[] = {
        {"a link", [&] { fs::create_symlink(victim, file); }, "is a symbolic link: setupsim keeps its state only in files of the state directory itself"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); }, "is a FIFO, not a regular file"},
        {"a directory", [&] { fs::create_directory(file); }, "is a directory, not a regular file"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name) + " as " + c.what);
      fs::remove(file);
      c.make();
      const auto before = Contents(State());
      for (auto args : EveryCommand(State())) {
        for (bool fresh : {false, true}) {
          if (fresh) args.push_back("--fresh");
          SCOPED_TRACE(args[0] + (fresh ? " --fresh" : ""));
          const Result r = Run(args, WithAlarm());
          EXPECT_EQ(r.signal, 0) << "it waited for ever";
          EXPECT_EQ(r.status, 2) << r.out << r.err;
          EXPECT_NE(r.err.find(file.string() + ": " + c.message), std::string::npos) << r.err;
          EXPECT_EQ(Contents(State()), before) << "nothing written, nothing removed";
          EXPECT_EQ(ReadFile(victim), stored);
        }
      }
      fs::remove(file);
    }
    WriteFile(file, stored);
  }
  EXPECT_EQ(Run({"boot", "--state", State().string()}).status, 0);
}

TEST_F(StateDir, ALinkPlantedUnderATemporarysNameDuringARunWritesNothingThroughIt) {
  // The temporaries' names are predictable: a link planted under one while
  // a run went on made the next save overwrite the link's target, and then
  // put the link in the file's place. The names a commit writes now, each
  // state file's "<file>.fold", are planted once the run has made its first
  // change (its journal is there).
  ASSERT_EQ(Run({"boot", "--state", State().string()}).status, 0);
  std::string script;
  for (int i = 0; i < 20; ++i) script += "boot\nset 1765=" + std::to_string(i % 2) + "\nsave\n";
  const fs::path victim = io_.path() / "victim.txt";
  WriteFile(victim, "the user's own file\n");
  const auto run = setupsim_test::StartProgram({"run", Script(script).string(), "--state", State().string()},
                                               io_.path(), WithAlarm(60));
  while (!fs::exists(State() / "setupsim.journal")) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  for (const char* f : {"variables.json", "cmos.bin", "boot-count"}) {
    std::error_code ec;
    fs::create_symlink(victim, State() / (std::string(f) + ".fold"), ec);
  }
  const Result r = setupsim_test::Finish(run);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(victim), "the user's own file\n");
  for (const char* f : {"variables.json", "cmos.bin", "boot-count"})
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(State() / f))) << f;
  EXPECT_EQ(ReadFile(State() / "boot-count"), "21\n");
  // A link the run did not come to (the CMOS did not change) is no commit's
  // file for the next start: it goes, unfollowed.
  ASSERT_EQ(Run({"boot", "--state", State().string()}).status, 0);
  for (const auto& e : fs::directory_iterator(State())) {
    EXPECT_EQ(e.path().string().find(".tmp."), std::string::npos) << e.path();
    EXPECT_EQ(e.path().string().find(".fold"), std::string::npos) << e.path();
  }
  EXPECT_EQ(ReadFile(victim), "the user's own file\n");
}

TEST_F(StateDir, WritesNeverFollowALinkUnderATemporarysName) {
  // The same in one process, at every file a session writes: the journal
  // and each file's new contents of a commit (on a used machine, whose
  // start writes nothing).
  ASSERT_EQ(Run({"boot", "--state", State().string()}).status, 0);
  sim::browser::SessionOptions options;
  options.state_dir = State();
  sim::browser::Session session(options);
  const fs::path victim = io_.path() / "victim.txt";
  WriteFile(victim, "the user's own file\n");
  for (const char* f : {"setupsim.journal", "variables.json.fold", "cmos.bin.fold", "boot-count.fold"})
    fs::create_symlink(victim, State() / f);
  std::ostringstream out;
  session.machine().cmos().Write(0x40, 0x5A);  // and the CMOS
  sim::browser::RunScript(sim::browser::ParseScript("boot\nset 1765=1\nsave\n", "script.txt"), session, out);
  EXPECT_EQ(ReadFile(victim), "the user's own file\n");
  for (const char* f : {"variables.json", "cmos.bin", "boot-count"})
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(State() / f))) << f;
  EXPECT_FALSE(fs::exists(fs::symlink_status(State() / "setupsim.journal")));
  EXPECT_EQ(ReadFile(State() / "boot-count"), "2\n");
  EXPECT_EQ(uint8_t(ReadFile(State() / "cmos.bin").at(0x40)), 0x5A);
}

TEST_F(StateDir, AStateDirectoryThatIsALinkIsTheDirectoryItNames) {
  // A link to a state directory (on another disk, say) is followed, once:
  // the directory it names is taken or refused as it would be by its own
  // name, and a link to nowhere creates nothing.
  ASSERT_EQ(Run({"boot", "--state", State().string()}).status, 0);
  const fs::path link = io_.path() / "current";
  fs::create_symlink(State(), link);
  Result r = Run({"boot", "--state", link.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("boot 2: ", 0), 0u) << r.out;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadFile(State() / "boot-count"), "2\n");

  const fs::path documents = io_.path() / "documents", to_documents = io_.path() / "to-documents";
  fs::create_directories(documents);
  WriteFile(documents / "letter.txt", "keep me");
  fs::create_symlink(documents, to_documents);
  r = Run({"boot", "--fresh", "--state", to_documents.string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(documents.string() + ": is not a setupsim state directory"), std::string::npos) << r.err;
  EXPECT_EQ(Contents(documents), (std::map<std::string, std::string>{{"letter.txt", "keep me"}}));

  const fs::path dangling = io_.path() / "dangling", target = io_.path() / "not-there";
  fs::create_symlink(target, dangling);
  r = Run({"boot", "--state", dangling.string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(dangling.string() + ": is a symbolic link to " + target.string() + ", which does not exist"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(StateDir, TwoProcessesAtOnceTakeTurns) {
  // Without a lock each process kept its own copy of the store and of the
  // boot count: one lost the other's saves, and boots were counted twice.
  constexpr int kBoots = 12;
  std::string a, b;
  for (int i = 0; i < kBoots; ++i) {
    // Each script changes a different byte of Setup, so both changes can survive if every boot
    // reads what the other process saved last.
    a += "boot\nset 1765=1\nsave\n";
    b += "boot\nset 1897=1\nsave\n";
  }
  // Creates the state before the race starts, and accounts for the first 1 in the boot count
  // expected below.
  ASSERT_EQ(Run({"boot", "--state", State().string()}).status, 0);
  // The tags a and b give the two children separate input files. With the default tag the second
  // start would rewrite the file the first one reads.
  const auto first = setupsim_test::StartProgram({"run", Script(a, "a.txt").string(), "--state", State().string()},
                                                 io_.path(), {}, "a");
  const auto second = setupsim_test::StartProgram({"run", Script(b, "b.txt").string(), "--state", State().string()},
                                                  io_.path(), {}, "b");
  const Result ra = setupsim_test::Finish(first), rb = setupsim_test::Finish(second);
  ASSERT_EQ(ra.status, 0) << ra.err;
  ASSERT_EQ(rb.status, 0) << rb.err;

  const Result e = Run({"export", "--json", "--state", State().string()});
  ASSERT_EQ(e.status, 0) << e.err;
  const auto doc = nlohmann::json::parse(e.out);
  // One boot to create the state, 12 from each script and one made by the export itself: 1 + 24 +
  // 1 = 26.
  EXPECT_EQ(doc["boot"], 1 + 2 * kBoots + 1) << "every boot counted once";
  std::string setup;
  for (const auto& v : doc["variables"])
    if (v["name"] == "Setup") setup = v["data"];
  // The data is hex text with two characters a byte, so 1956 bytes give 3912 characters and byte
  // 1765 starts at character 3530.
  ASSERT_EQ(setup.size(), 2 * setupsim_test::kSetupSize);
  EXPECT_EQ(setup.substr(2 * 1765, 2), "01") << "the first process's save survived";
  EXPECT_EQ(setup.substr(2 * 1897, 2), "01") << "the second process's save survived";
}

TEST_F(StateDir, ARunKilledBeforeItsCommitLosesNoBootAndNoSave) {
  // A script is one command, committed at its end: a run killed by SIGKILL
  // half-way has its changes in the journal alone, and the next run reads
  // them back. Its output is written after each step, so what it reported
  // is made, and at most one step more.
  ASSERT_EQ(Run({"boot", "--state", State().string()}).status, 0);
  std::string script;
  for (int i = 0; i < 400; ++i) script += "boot\nset 1765=" + std::to_string(i % 2) + "\nsave\n";
  const auto run =
      setupsim_test::StartProgram({"run", Script(script).string(), "--state", State().string()}, io_.path(), WithAlarm(60));
  std::string out;
  while (out.find("boot 30:") == std::string::npos) {
    char buffer[4096];
    const ssize_t n = ::read(run.out, buffer, sizeof buffer);
    ASSERT_GT(n, 0) << "the run ended before its 30th boot: " << out;
    out.append(buffer, size_t(n));
  }
  ASSERT_EQ(::kill(run.pid, SIGKILL), 0);
  const Result killed = setupsim_test::Finish(run);
  ASSERT_EQ(killed.signal, SIGKILL) << killed.err;
  out += killed.out;
  ASSERT_TRUE(fs::exists(State() / "setupsim.journal")) << "the run committed before its end";
  EXPECT_EQ(ReadFile(State() / "boot-count"), "1\n") << "the files hold the last ended command's state";

  // The last boot it reported, and whether that boot's save was reported.
  const size_t at = out.rfind("\nboot ") + 1;
  const uint64_t reported = std::stoull(out.substr(at + 5));
  const bool saved = out.find("saved: Setup", at) != std::string::npos;
  const Result e = Run({"export", "--json", "--state", State().string()});
  ASSERT_EQ(e.status, 0) << e.err;
  const auto doc = nlohmann::json::parse(e.out);
  const uint64_t boots = doc["boot"].get<uint64_t>() - 1;  // before the export's own
  EXPECT_TRUE(boots == reported || boots == reported + 1) << boots << " boots kept, " << reported << " reported";
  std::string setup;
  for (const auto& v : doc["variables"])
    if (v["name"] == "Setup") setup = v["data"];
  ASSERT_EQ(setup.size(), 2 * setupsim_test::kSetupSize);
  // The run's boot k (from 2) saved 1765 = (k - 2) % 2.
  if (boots == reported && saved) EXPECT_EQ(setup.substr(2 * 1765, 2), (reported - 2) % 2 ? "01" : "00");
  for (const auto& entry : fs::directory_iterator(State()))
    EXPECT_EQ(entry.path().filename().string().find("journal"), std::string::npos) << "the export committed it all";
  EXPECT_EQ(ReadFile(State() / "boot-count"), std::to_string(boots + 1) + "\n");
}

TEST_F(StateDir, ASecondProcessWaitsABoundedTimeThenGivesUp) {
  ASSERT_EQ(Run({"boot", "--state", State().string()}).status, 0);
  const auto before = Contents(State());
  // Another process holds the directory.
  const int fd = ::open((State() / "setupsim.lock").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // The lock belongs to this open file, so a process that opens the file for itself is kept out
  // until the close below. Run has waited for its child by then, so no inherited descriptor still
  // holds the lock.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  const Result r = Run({"boot", "--state", State().string()}, LockWait("0.3"));
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.err.find(State().string() + ": is in use by another setupsim process"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("gave up after waiting 0.3 s"), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty()) << r.out;
  ::close(fd);
  auto after = Contents(State());
  EXPECT_EQ(after, before) << "the state was not touched";

  EXPECT_EQ(Run({"boot", "--state", State().string()}, LockWait("0.3")).status, 0)
      << "once the other is done";
  // The lock is free at this point, so the refusal comes from the malformed value and not from
  // waiting.
  const Result bad = Run({"boot", "--state", State().string()}, LockWait("soon"));
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("SETUPSIM_LOCK_WAIT: expected seconds from 0 to 3600"), std::string::npos) << bad.err;
}

TEST_F(StateDir, ABadStoreFileIsRefusedByEveryCommandWithThePlaceAndTheReason) {
  // The loader used to take what the store itself refuses; attributes 5
  // (runtime without boot-service access) on "Setup" were booted with.
  ASSERT_EQ(Run({"boot", "--state", State().string()}).status, 0);
  auto doc = nlohmann::json::parse(ReadFile(State() / "variables.json"));
  // The error message names the variable by its position in the array, so the position has to be
  // found first. At index 3, for example, the place reads /variables/3/attributes.
  size_t index = 0;
  for (size_t i = 0; i < doc["variables"].size(); ++i)
    if (doc["variables"][i]["name"] == "Setup") index = i;
  // 5 is 1 + 4, bits 0 and 2, which leaves out bit 1, boot-service access.
  doc["variables"][index]["attributes"] = 5;
  WriteFile(State() / "variables.json", doc.dump(1));
  const std::string stored = ReadFile(State() / "variables.json");
  const std::string message = (State() / "variables.json").string() + ": at /variables/" + std::to_string(index) +
                              "/attributes: attributes 5 lack boot-service access (bit 1)";
  for (const auto& args : EveryCommand(State())) {
    SCOPED_TRACE(args[0]);
    const Result r = Run(args);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    // One newline means one line of error, with no second message following from the first.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(ReadFile(State() / "variables.json"), stored);
  }
}

TEST_F(StateDir, ADamagedBootCountIsRefused) {
  ASSERT_EQ(Run({"boot", "--state", State().string()}).status, 0);
  // In turn: trailing letters, a negative number, an empty file, a number too large for 64 bits,
  // and a number without its final newline, as a write cut short could leave it.
  for (const char* text : {"12abc\n", "-1\n", "", "99999999999999999999\n", "3"}) {
    SCOPED_TRACE(text);
    WriteFile(State() / "boot-count", text);
    const Result r = Run({"boot", "--state", State().string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("boot-count: at line 1: expected the number of the last boot"), std::string::npos) << r.err;
  }
}

TEST_F(StateDir, AProfileThatIsNotARegularFileOrTooLargeIsRefusedUnread) {
  const fs::path big = io_.path() / "big.json";
  { std::ofstream(big) << "{}"; }
  // 64 MiB is 67108864 bytes. One more is the smallest size over the limit, and gives the 67108865
  // in the expected message.
  fs::resize_file(big, (64u << 20) + 1);  // sparse: nothing is written
  const std::pair<std::string, std::string> cases[] = {
      {io_.path().string(), "is not a regular file"},
      {"/dev/null", "is not a regular file"},
      {big.string(), "holds 67108865 bytes, more than the 64 MiB a profile may hold"},
  };
  for (const auto& [file, message] : cases) {
    SCOPED_TRACE(file);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"boot", "--profile", file, "--state", State().string()},
          std::vector<std::string>{"profile", "check", file}}) {
      const Result r = Run(args);
      EXPECT_EQ(r.status, 2);
      EXPECT_NE(r.err.find(file + ": " + message), std::string::npos) << r.err;
    }
  }
  // The profile is checked before the state directory is made, so a refused one leaves nothing
  // behind.
  EXPECT_FALSE(fs::exists(State()));
}

TEST_F(StateDir, AnUnknownStepIsEchoedCutToAReadableLength) {
  // Begins with the escape sequence that clears a terminal. The long tail makes an uncut echo far
  // exceed the 300 bytes allowed below.
  const std::string verb = "\x1b[2J" + std::string(5000, 'x');
  const Result r = Run({"run", Script(verb + "\n").string(), "--state", State().string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_LT(r.err.size(), 300u) << r.err;
  // The escape byte must come out as the four visible characters \x1B, and the dots before the
  // closing quote mark the cut.
  EXPECT_NE(r.err.find("unknown step \"\\x1B[2Jxxxx"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("...\" (steps: boot"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << "no terminal control reaches the terminal";
}

TEST_F(StateDir, AWriteTheDiskRefusesDuringABootEndsTheRunAndKeepsTheState) {
  // A file-size limit below every state file: the driver's variable writes
  // get DEVICE_ERROR, and its CMOS write is kept in memory. The CMOS save
  // used to throw through the driver's frames, which are built without
  // exceptions: the process aborted.
  auto profile = nlohmann::json::parse(Run({"profile", "default"}).out);
  profile["cmos"]["registers"]["0x0E"] = 0xC0;  // the driver clears these bits
  profile["boot"]["factory_boots"] = 0;          // so no factory boot has
  const fs::path file = io_.path() / "cmos-bad.json";
  WriteFile(file, profile.dump());
  // An empty script opens the state directory and writes the starting files without booting, so
  // the driver has not yet touched the register.
  ASSERT_EQ(Run({"run", Script("").string(), "--profile", file.string(), "--state", State().string()}).status, 0)
      << "seeded, not booted";
  const auto before = Contents(State());
  // Checks that the seed reached the file, where a register's number is its byte offset. The cast
  // is needed because a signed char would hold 0xC0 as a negative number.
  ASSERT_EQ(uint8_t(before.at("cmos.bin")[0x0E]), 0xC0);

  RunOptions small;
  // This runs in the child between fork and exec. The limit and the ignored signal both carry over
  // into the program, while the test process keeps writing without a limit.
  small.in_child = [] {
    ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG
    const rlimit limit{64, 64};  // room for the boot count, not for the CMOS
    ::setrlimit(RLIMIT_FSIZE, &limit);
  };
  const Result r = Run({"boot", "--profile", file.string(), "--state", State().string()}, small);
  EXPECT_EQ(r.signal, 0) << "the process was killed: " << r.err;
  // Status 1 is for a run that failed on the way, in contrast to the 2 for refused input in the
  // tests above. An abort would show as a signal instead.
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find(": cannot be written: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("the state directory keeps what was written before"), std::string::npos) << r.err;
  auto after = Contents(State());
  // These two files are compared by themselves, not the whole snapshot, because the boot count
  // fits under the limit and may have moved on.
  EXPECT_EQ(after.at("cmos.bin"), before.at("cmos.bin"));
  EXPECT_EQ(after.at("variables.json"), before.at("variables.json"));
  for (const auto& [name, text] : after) EXPECT_EQ(name.find(".tmp."), std::string::npos) << name;
}

// A save that the disk refuses, in process: the driver's own writes at the
// boot succeed, the save's does not.
TEST_F(StateDir, ASaveThatCannotBeWrittenFailsTheRun) {
  // The session runs in the test's own process because the faults installed below act on file
  // operations made here and would not reach a child.
  sim::browser::SessionOptions options;
  options.state_dir = State();
  sim::browser::Session session(options);
  const sim::browser::Script boot = sim::browser::ParseScript("boot\nset 1765=1\n", "script.txt");
  std::ostringstream out;
  sim::browser::RunScript(boot, session, out);
  // Taken after the boot's own writes and before the save, so the change of byte 1765 is not in it
  // yet.
  const std::string stored = ReadFile(State() / "variables.json");

  testing_support::FileFaults faults;
  // Writes alone fail, with the error of a full disk, and go on failing until faults leaves scope.
  // The session's changes are therefore still in memory when the save is tried.
  faults.FailWhere([](const sim::FileOperationEvent& e) { return e.op == sim::FileOperation::Write; }, ENOSPC);
  const sim::browser::Script save = sim::browser::ParseScript("\n\nsave\nshow\n", "script.txt");
  // ScriptError is caught first so that a complaint about the script cannot pass for the disk
  // failure expected here.
  try {
    sim::browser::RunScript(save, session, out);
    ADD_FAILURE() << "the save reported success:\n" << out.str();
  } catch (const sim::browser::ScriptError& e) {
    ADD_FAILURE() << "not the script's fault: " << e.what();
  } catch (const std::runtime_error& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("script.txt:3: "), std::string::npos) << what;
    EXPECT_NE(what.find("variables.json: cannot be written: "), std::string::npos) << what;
    EXPECT_NE(what.find("No space left on device"), std::string::npos) << what;
  }
  // The failed save is also reported in the session's output, before the exception ends the run.
  EXPECT_NE(out.str().find("saved: Setup EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9 size 1956 failed"), std::string::npos)
      << out.str();
  EXPECT_EQ(out.str().find("=== Main"), std::string::npos) << "the run stopped at the save";
  EXPECT_EQ(ReadFile(State() / "variables.json"), stored);
}

}  // namespace
