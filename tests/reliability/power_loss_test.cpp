// The power-loss sweep of the state directory: a setupsim session (a script
// with saves and reboots, one command and so one commit, at its end) is cut
// at every operation on its state files in turn (each creation, write,
// flush, rename and removal) in four ways: the process is killed there (a
// write gets half of its bytes to the file first), the operation fails
// (disk full, an I/O error), or the host crashes there (a power loss: what
// was written to a file after its last flush is lost, left as zeros, or
// half kept,
// while the directory keeps its names in the order they were made). The
// crashes are also tried once the command has ended.
//
// The judge is the state the next session starts from (the files, and the
// journal's records over them), against the states the clean run of the
// same session went through, as the files would hold each (from every
// change it kept, sim::SetStateChangeObserver; the clean run makes the same
// operations in the same order):
// - killed or failed at operation k: the state before k, exactly (a kill
//   loses no change that was kept; a failed run must also say so, with a
//   non-zero exit);
// - a crash at k: with --sync full, the state before k; with --sync normal,
//   one of the states from the command's start to the one before k (the
//   last finished command's, or a later one, never a mix); once the command
//   has ended, its final state in both.
// The next session must start (a store it finds holds every variable of the
// profile: the seed of a new machine is whole or absent), boot, and leave
// the state in the files alone, with nothing left over (no journal, no
// temporary, no new file of a commit).
//
// ctest tries a spread of operations, CI's default build (and a full run)
// every one, its sanitizer build a sample of every kind of cut
// (harness.h: SweepStrength).
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "common/file_faults.h"
#include "common/temp_dir.h"
#include "services/guids.h"
#include "harness.h"
#include "sim/browser/script.h"
#include "sim/browser/session.h"
#include "sim/state_writes.h"
#include "sim/text.h"
#include "sim/variable_file.h"

namespace reliability {
namespace {

namespace fs = std::filesystem;
namespace sb = sim::browser;

constexpr int kKilled = 77;  // the exit status of a run ended at its cut

// The files that make up the state, as an older setupsim reads them too;
// the lock, the marker, the journal and temporaries do not.
constexpr const char* kStateFiles[] = {sim::Machine::kVariablesFile, sim::Machine::kCmosFile, sb::kBootCountFile};

bool IsStateFile(const std::string& name) {
  for (const char* f : kStateFiles)
    if (name == f) return true;
  return false;
}

using Snapshot = std::map<std::string, std::string>;  // file name, contents

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

Snapshot Take(const fs::path& dir) {
  Snapshot s;
  for (const char* f : kStateFiles)
    if (fs::exists(dir / f)) s[f] = Read(dir / f);
  return s;
}

// What a commit or a cut may leave behind that a finished session must not.
std::string LeftOver(const fs::path& dir) {
  std::string out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.find(".tmp.") != std::string::npos || name.find(".fold") != std::string::npos ||
        name == sim::Machine::kJournalFile)
      out += " " + name;
  }
  return out;
}

std::string Describe(const Snapshot& s) {
  std::string out;
  for (const auto& [name, text] : s) out += " " + name + " (" + std::to_string(text.size()) + " bytes)";
  return out.empty() ? " (nothing)" : out;
}

struct SessionCase {
  std::string name;
  bool used = false;   // the directory holds a machine that ran the script once
  bool fresh = false;  // the session starts with --fresh
  sim::SyncMode sync = sim::SyncMode::Normal;
};

void PrintTo(const SessionCase& c, std::ostream* os) { *os << c.name; }

const char kScript[] =
    "boot\n"
    "set 1765=1\n"
    "save\n"
    "reboot\n"
    "set 1897=1 1765=0\n"
    "save\n"
    "reboot\n"
    "set 1765=1\n"
    "save\n"
    "boot\n";

// The built-in notebook with platform variables of its own, so that a first
// start has a seed to store.
const fs::path& ProfileFile() {
  static const fs::path file = [] {
    static testing_support::TempDir dir("power-loss-profile");
    nlohmann::json profile = sim::DefaultProfileJson();
    // A new machine's state is then the profile's own, which the judgement
    // below can tell; a factory run's seed takes the same single write.
    profile["boot"]["factory_boots"] = 0;
    for (int i = 0; i < 6; ++i)
      profile["variables"].push_back({{"name", "PlatformSeed" + std::to_string(i)},
                                      {"guid", "A0000000-0000-4000-8000-00000000000A"},
                                      {"attributes", i % 2 ? 7 : 3},
                                      {"data", std::string(2 + 2 * i, 'a')}});
    const fs::path f = dir.path() / "notebook.json";
    std::ofstream(f) << profile.dump(1);
    return f;
  }();
  return file;
}

sb::SessionOptions OptionsFor(const fs::path& dir, bool fresh, sim::SyncMode sync = sim::SyncMode::Normal) {
  sb::SessionOptions options;
  options.profile_file = ProfileFile();
  options.state_dir = dir;
  options.fresh = fresh;
  options.sync = sync;
  return options;
}

// Runs the session as setupsim does; returns setupsim's exit status.
int RunSession(const fs::path& dir, bool fresh, sim::SyncMode sync, std::string* error = nullptr) {
  try {
    const sb::SessionOptions options = OptionsFor(dir, fresh, sync);
    sb::Session session(options);
    std::ostringstream out;
    sb::RunScript(sb::ParseScript(kScript, "sweep"), session, out);
    return 0;
  } catch (const sb::StateError& e) {
    if (error) *error = e.what();
    return 2;
  } catch (const sb::ScriptError& e) {
    if (error) *error = e.what();
    return 2;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return 1;
  }
}

void Prepare(const SessionCase& s, const fs::path& dir) {
  fs::create_directories(dir);
  if (s.used && RunSession(dir, false, sim::SyncMode::Normal) != 0) throw std::runtime_error("the clean session does not run");
}

// The state a session starting on snapshot s must find: the variables,
// the CMOS and the boot count it holds, or a new machine's when the store is
// absent.
struct Found {
  std::map<std::pair<std::u16string, std::string>, std::pair<uint32_t, std::vector<uint8_t>>> variables;
  std::string cmos;
  uint64_t boots = 0;
  bool operator==(const Found&) const = default;
};

Found Expected(const Snapshot& s, const sim::Profile& profile) {
  Found f;
  if (!s.count(sim::Machine::kVariablesFile)) {
    for (const auto& v : profile.variables)
      if (v.attributes & EFI_VARIABLE_NON_VOLATILE) f.variables[{v.name, sim::GuidToText(v.guid)}] = {v.attributes, v.data};
    f.cmos.assign(profile.cmos.begin(), profile.cmos.end());
    return f;
  }
  for (sim::Variable& v : sim::ParseVariableFile(s.at(sim::Machine::kVariablesFile), "snapshot"))
    f.variables[{v.name, sim::GuidToText(v.guid)}] = {v.attributes, std::move(v.data)};
  f.cmos = s.count(sim::Machine::kCmosFile) ? s.at(sim::Machine::kCmosFile)
                                            : std::string(profile.cmos.begin(), profile.cmos.end());
  if (s.count(sb::kBootCountFile)) f.boots = std::stoull(s.at(sb::kBootCountFile));
  return f;
}

Found Actual(sb::Session& session) {
  Found f;
  for (const sim::Variable& v : session.machine().variables().All())
    if (v.attributes & EFI_VARIABLE_NON_VOLATILE) f.variables[{v.name, sim::GuidToText(v.guid)}] = {v.attributes, v.data};
  const auto& regs = session.machine().cmos().Contents();
  f.cmos.assign(regs.begin(), regs.end());
  f.boots = session.boot_number();
  return f;
}

enum class Cut { Kill, Fail, Crash, CrashZeros, CrashHalf, CrashDirectory };

bool IsCrash(Cut cut) { return cut != Cut::Kill && cut != Cut::Fail; }

const char* CutName(Cut cut) {
  switch (cut) {
    case Cut::Kill: return "killed";
    case Cut::Fail: return "failed";
    case Cut::Crash: return "host crash (unflushed bytes lost)";
    case Cut::CrashZeros: return "host crash (unflushed bytes zero)";
    case Cut::CrashHalf: return "host crash (half the unflushed bytes kept)";
    case Cut::CrashDirectory: return "host crash (unflushed bytes and directory changes lost)";
  }
  return "?";
}

int ErrorFor(sim::FileOperation op) {
  switch (op) {
    case sim::FileOperation::Create:
    case sim::FileOperation::Write: return ENOSPC;
    default: return EIO;
  }
}

// The clean run: the operations it makes, the state before each (as the
// files would hold it), and the state it ends with.
struct CleanRun {
  std::vector<sim::FileOperation> ops;
  std::vector<Snapshot> before;
  Snapshot end;
};

// One cut: the problems found, one per line ("" when it held). k is 1 to
// the number of operations, or one more: a crash after the command ended.
std::string TryCut(const SessionCase& s, const fs::path& work, Cut cut, uint64_t k, const CleanRun& clean) {
  const fs::path dir = work / "machine";
  Prepare(s, dir);
  const bool after_the_end = k > clean.ops.size();
  const pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    testing_support::FileFaults faults;
    using Unflushed = testing_support::FileFaults::Unflushed;
    const Unflushed unflushed = cut == Cut::CrashZeros  ? Unflushed::Zeros
                                : cut == Cut::CrashHalf ? Unflushed::HalfKept
                                                        : Unflushed::Lost;
    if (cut == Cut::Kill) faults.KillAt(k, kKilled);
    else if (cut == Cut::Fail) faults.FailAt(k, ErrorFor(clean.ops[k - 1]));
    else if (!after_the_end) faults.CrashAt(k, kKilled, unflushed, cut == Cut::CrashDirectory);
    const int status = RunSession(dir, s.fresh, s.sync);
    if (after_the_end) faults.CrashNow(status == 0 ? kKilled : status, unflushed, cut == Cut::CrashDirectory);
    ::_exit(status);
  }
  int raw = 0;
  waitpid(pid, &raw, 0);
  std::string problems;
  const std::string at = std::string(CutName(cut)) + " at operation " + std::to_string(k) + " (" +
                         (after_the_end ? "after the end" : sim::FileOperationName(clean.ops[k - 1])) + "): ";
  if (!WIFEXITED(raw)) return at + "the run ended by signal " + std::to_string(WTERMSIG(raw)) + "\n";
  const int status = WEXITSTATUS(raw);
  if (cut != Cut::Fail && status != kKilled)
    problems += at + "the run did not reach the cut (exit status " + std::to_string(status) + ")\n";
  if (cut == Cut::Fail && status == 0) problems += at + "the run reported success\n";

  // The states the next session may start from. A kill stops the change
  // that operation k belongs to either before its record is whole or
  // after: the one before k, or the one after it (which the next
  // operation's state holds).
  std::vector<const Snapshot*> allowed;
  const Snapshot& after_k = k < clean.ops.size() ? clean.before[k] : clean.end;
  if (after_the_end) allowed = {&clean.end};
  else if (cut == Cut::Kill) allowed = {&clean.before[k - 1], &after_k};
  else if (cut == Cut::Fail || s.sync == sim::SyncMode::Full) allowed = {&clean.before[k - 1]};
  else for (uint64_t j = 0; j < k; ++j) allowed.push_back(&clean.before[j]);

  try {
    sb::Session next(OptionsFor(dir, false));
    const Found found = Actual(next);
    bool matched = false;
    for (const Snapshot* a : allowed) matched = matched || Expected(*a, next.machine().profile()) == found;
    if (!matched)
      problems += at + "the next session finds another state than " +
                  (cut == Cut::Kill ? "the one before the cut's change, or after it"
                   : allowed.size() == 1 ? "the one before the cut" + Describe(*allowed.front())
                                         : "any from the command's start to the cut") + "\n";
    // Nothing deletes a variable of the profile: a store without one of
    // them holds a seed cut short.
    for (const auto& v : next.machine().profile().variables)
      if ((v.attributes & EFI_VARIABLE_NON_VOLATILE) && !found.variables.count({v.name, sim::GuidToText(v.guid)}))
        problems += at + "the store lacks the profile's \"" + sim::Ucs2ToUtf8(v.name) + "\"\n";
    sim::Boot& boot = next.BootOnce();
    if (boot.entry_status() != EFI_SUCCESS) problems += at + "the next boot does not succeed\n";
    const auto setup = next.machine().variables().Data(u"Setup", kSetupVariableGuid);
    if (!setup || setup->size() != 1956) problems += at + "the next boot has no whole \"Setup\"\n";
    // The boot committed: the files alone hold its state.
    if (const std::string left = LeftOver(dir); !left.empty()) problems += at + "left behind:" + left + "\n";
    if (Expected(Take(dir), next.machine().profile()) != Actual(next))
      problems += at + "after the next boot the files do not hold its state\n";
  } catch (const std::exception& e) {
    problems += at + "the next session cannot start: " + e.what() + "\n";
  }
  return problems;
}

// Runs each cut in a child process, Jobs() at a time; the problems of each.
std::vector<std::string> TryCuts(const SessionCase& s, const fs::path& root, Cut cut, const std::vector<uint64_t>& points,
                                 const CleanRun& clean) {
  struct Child {
    pid_t pid;
    int fd;
    size_t index;
    std::string text;
  };
  std::vector<std::string> out(points.size());
  std::vector<Child> running;
  size_t next = 0;
  std::fflush(nullptr);
  while (next < points.size() || !running.empty()) {
    while (next < points.size() && running.size() < Jobs()) {
      int fds[2];
      if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
      const pid_t pid = fork();
      if (pid < 0) throw std::runtime_error("fork failed");
      if (pid == 0) {
        close(fds[0]);
        LowerPriority();
        const fs::path work = root / (std::to_string(int(cut)) + "-" + std::to_string(points[next]));
        std::string text;
        try {
          text = TryCut(s, work, cut, points[next], clean);
        } catch (const std::exception& e) {
          text = std::string("the cut could not be tried: ") + e.what() + "\n";
        }
        std::error_code ec;
        fs::remove_all(work, ec);
        for (size_t done = 0; done < text.size();) {
          const ssize_t n = write(fds[1], text.data() + done, text.size() - done);
          if (n <= 0) break;
          done += size_t(n);
        }
        _exit(0);
      }
      close(fds[1]);
      running.push_back({pid, fds[0], next++, {}});
    }
    std::vector<pollfd> polls;
    for (const Child& c : running) polls.push_back({c.fd, POLLIN, 0});
    if (poll(polls.data(), polls.size(), -1) < 0 && errno != EINTR) throw std::runtime_error("poll failed");
    for (size_t i = running.size(); i-- > 0;) {
      if (!(polls[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      const ssize_t n = read(running[i].fd, buf, sizeof buf);
      if (n > 0) {
        running[i].text.append(buf, size_t(n));
        continue;
      }
      close(running[i].fd);
      int raw = 0;
      waitpid(running[i].pid, &raw, 0);
      if (!WIFEXITED(raw) || WEXITSTATUS(raw) != 0) running[i].text += "the check itself ended abnormally\n";
      out[running[i].index] = std::move(running[i].text);
      running.erase(running.begin() + std::ptrdiff_t(i));
    }
  }
  return out;
}

// Where the cuts' directories go: a memory file system where the machine
// has one. The hook makes the cuts, not the disk, and on a disk the
// journal's work for the sweep's thousands of files took most of its time.
fs::path WorkBase() {
  const fs::path memory = "/dev/shm";
  return ::access(memory.c_str(), W_OK | X_OK) == 0 ? memory : fs::temp_directory_path();
}

class PowerLoss : public ::testing::TestWithParam<SessionCase> {};

TEST_P(PowerLoss, EveryCutLeavesTheLastCommittedState) {
  const SessionCase& s = GetParam();
  testing_support::TempDir root("power-loss", WorkBase());

  // The clean run: the operations it makes and the state before each.
  CleanRun clean;
  const fs::path dir = root.path() / "clean";
  Prepare(s, dir);  // also writes the profile file, before any child starts
  {
    Snapshot now = Take(dir);
    sim::SetStateChangeObserver([&](const fs::path& file, const std::string* contents) {
      const std::string name = file.filename().string();
      if (!IsStateFile(name)) return;
      if (contents) now[name] = *contents;
      else now.erase(name);
    });
    sim::SetFileOperationHook([&](const sim::FileOperationEvent& e) {
      clean.ops.push_back(e.op);
      clean.before.push_back(now);
      return 0;
    });
    std::string error;
    const int status = RunSession(dir, s.fresh, s.sync, &error);
    sim::SetFileOperationHook({});
    sim::SetStateChangeObserver({});
    ASSERT_EQ(status, 0) << error;
    clean.end = now;
  }
  ASSERT_GT(clean.ops.size(), 10u);
  // A finished command leaves its state in the files alone, as an older
  // setupsim reads them, byte for byte as the changes it kept.
  EXPECT_EQ(LeftOver(dir), "");
  EXPECT_EQ(Take(dir), clean.end);

  std::vector<Cut> cuts = {Cut::Kill, Cut::Fail};
  if (s.sync != sim::SyncMode::Off) cuts.insert(cuts.end(), {Cut::Crash, Cut::CrashZeros, Cut::CrashHalf, Cut::CrashDirectory});
  // A crash has one point more, after the command's end.
  std::vector<uint64_t> groups;
  for (Cut cut : cuts) groups.push_back(clean.ops.size() + IsCrash(cut));
  // What a cut costs: the last one, killed, runs the whole session, then
  // the next one.
  auto cut_cost = [&] {
    const double spent = ChildSeconds();
    (void)TryCuts(s, root.path(), Cut::Kill, {clean.ops.size()}, clean);  // only its cost counts here
    return ChildSeconds() - spent;
  };
  const std::vector<std::vector<uint64_t>> chosen = ChoosePoints("power loss, " + s.name, groups, 45, cut_cost);
  for (size_t c = 0; c < cuts.size(); ++c) {
    const Cut cut = cuts[c];
    const std::vector<uint64_t>& points = chosen[c];
    SweepFigures figures;
    figures.name = "power loss, " + s.name + ", " + CutName(cut) + " at each operation";
    figures.points = clean.ops.size() + IsCrash(cut);
    for (const std::string& problems : TryCuts(s, root.path(), cut, points, clean)) {
      ++figures.tried;
      if (problems.empty()) ++figures.held;
      else figures.failures.push_back(problems);
    }
    PrintFigures(figures);
    for (const std::string& f : figures.failures) ADD_FAILURE() << f;
  }
}

const SessionCase kSessions[] = {
    {"first start", false, false},
    {"normal start", true, false},
    {"--fresh on a used machine", true, true},
    {"first start, --sync full", false, false, sim::SyncMode::Full},
    {"normal start, --sync full", true, false, sim::SyncMode::Full},
    {"normal start, --sync off", true, false, sim::SyncMode::Off},
};

INSTANTIATE_TEST_SUITE_P(Sessions, PowerLoss, ::testing::ValuesIn(kSessions), [](const auto& info) {
  std::string name;
  for (char c : info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
});

}  // namespace
}  // namespace reliability
