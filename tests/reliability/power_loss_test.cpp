// The power-loss sweep of the state directory: a setupsim session (a script
// with saves and reboots) is cut at every operation on its state files in
// turn, each write, flush, rename and removal, once by ending the process
// there (a write gets half of its bytes to the file first, as a power loss
// would leave it) and once by making the operation fail (disk full, an I/O
// error). After each, the directory must hold exactly the last state
// committed before that operation, a failed run must have said so (a
// non-zero exit), and the next session must start from that state (a store
// it finds holds every variable of the profile: the seed of a new machine is
// whole or absent), remove what the cut left behind and boot.
//
// The state before operation k is taken from a clean run of the same
// session, which makes the same operations in the same order.
//
// ctest tries a spread of operations, CI's default build (and a full run)
// every one, its sanitizer build a sample of both kinds of cut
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
#include "sim/text.h"
#include "sim/variable_file.h"

namespace reliability {
namespace {

namespace fs = std::filesystem;
namespace sb = sim::browser;

constexpr int kKilled = 77;  // the exit status of a run ended at its cut

// The files that make up the state; the lock file and temporaries do not.
constexpr const char* kStateFiles[] = {sb::kStateMarkerFile, sim::Machine::kVariablesFile, sim::Machine::kCmosFile,
                                       sb::kBootCountFile};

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

std::string Describe(const Snapshot& s) {
  std::string out;
  for (const auto& [name, text] : s) out += " " + name + " (" + std::to_string(text.size()) + " bytes)";
  return out.empty() ? " (nothing)" : out;
}

struct SessionCase {
  std::string name;
  bool used = false;   // the directory holds a machine that ran the script once
  bool fresh = false;  // the session starts with --fresh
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

sb::SessionOptions OptionsFor(const fs::path& dir, bool fresh) {
  sb::SessionOptions options;
  options.profile_file = ProfileFile();
  options.state_dir = dir;
  options.fresh = fresh;
  return options;
}

// Runs the session as setupsim does; returns setupsim's exit status.
int RunSession(const fs::path& dir, bool fresh, std::string* error = nullptr) {
  try {
    const sb::SessionOptions options = OptionsFor(dir, fresh);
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
  if (s.used && RunSession(dir, false) != 0) throw std::runtime_error("the clean session does not run");
}

// The state a session starting on snapshot s must find: the variables,
// the CMOS and the boot count it holds, or a new machine's when the store is
// absent.
struct Found {
  std::map<std::pair<std::u16string, std::string>, std::pair<uint32_t, std::vector<uint8_t>>> variables;
  std::string cmos;
  uint64_t boots = 0;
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
    f.variables[{v.name, sim::GuidToText(v.guid)}] = {v.attributes, v.data};
  const auto& regs = session.machine().cmos().Contents();
  f.cmos.assign(regs.begin(), regs.end());
  f.boots = session.boot_number();
  return f;
}

enum class Cut { Kill, Fail };

int ErrorFor(sim::FileOperation op) {
  switch (op) {
    case sim::FileOperation::Create:
    case sim::FileOperation::Write: return ENOSPC;
    default: return EIO;
  }
}

// One cut: the problems found, one per line ("" when it held).
std::string TryCut(const SessionCase& s, const fs::path& work, Cut cut, uint64_t k,
                   const std::vector<sim::FileOperation>& ops, const std::vector<Snapshot>& before) {
  const fs::path dir = work / "machine";
  Prepare(s, dir);
  const pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    testing_support::FileFaults faults;
    if (cut == Cut::Kill) faults.KillAt(k, kKilled);
    else faults.FailAt(k, ErrorFor(ops[k - 1]));
    ::_exit(RunSession(dir, s.fresh));
  }
  int raw = 0;
  waitpid(pid, &raw, 0);
  std::string problems;
  const std::string at = std::string(cut == Cut::Kill ? "killed" : "failed") + " at operation " +
                         std::to_string(k) + " (" + sim::FileOperationName(ops[k - 1]) + "): ";
  if (!WIFEXITED(raw)) return at + "the run ended by signal " + std::to_string(WTERMSIG(raw)) + "\n";
  const int status = WEXITSTATUS(raw);
  if (cut == Cut::Kill && status != kKilled)
    problems += at + "the run did not reach the cut (exit status " + std::to_string(status) + ")\n";
  if (cut == Cut::Fail && status == 0) problems += at + "the run reported success\n";

  const Snapshot left = Take(dir);
  if (left != before[k - 1])
    problems += at + "the directory holds" + Describe(left) + ", not the last committed state" +
                Describe(before[k - 1]) + "\n";

  // The next session.
  try {
    sb::Session next(OptionsFor(dir, false));
    const Found expected = Expected(before[k - 1], next.machine().profile());
    const Found found = Actual(next);
    if (found.variables != expected.variables) problems += at + "the next session finds other variables\n";
    // Nothing deletes a variable of the profile: a store without one of
    // them holds a seed cut short.
    for (const auto& v : next.machine().profile().variables)
      if ((v.attributes & EFI_VARIABLE_NON_VOLATILE) && !found.variables.count({v.name, sim::GuidToText(v.guid)}))
        problems += at + "the store lacks the profile's \"" + sim::Ucs2ToUtf8(v.name) + "\"\n";
    if (found.cmos != expected.cmos) problems += at + "the next session finds another CMOS\n";
    if (found.boots != expected.boots)
      problems += at + "the next session counts " + std::to_string(found.boots) + " boots, not " +
                  std::to_string(expected.boots) + "\n";
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().find(".tmp.") != std::string::npos)
        problems += at + "left behind: " + e.path().filename().string() + "\n";
    sim::Boot& boot = next.BootOnce();
    if (boot.entry_status() != EFI_SUCCESS) problems += at + "the next boot does not succeed\n";
    const auto setup = next.machine().variables().Data(u"Setup", kSetupVariableGuid);
    if (!setup || setup->size() != 1956) problems += at + "the next boot has no whole \"Setup\"\n";
  } catch (const std::exception& e) {
    problems += at + "the next session cannot start: " + e.what() + "\n";
  }
  return problems;
}

// Runs each cut in a child process, Jobs() at a time; the problems of each.
std::vector<std::string> TryCuts(const SessionCase& s, const fs::path& root, Cut cut, const std::vector<uint64_t>& points,
                                 const std::vector<sim::FileOperation>& ops, const std::vector<Snapshot>& before) {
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
          text = TryCut(s, work, cut, points[next], ops, before);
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
  std::vector<sim::FileOperation> ops;
  std::vector<Snapshot> before;
  const fs::path clean = root.path() / "clean";
  Prepare(s, clean);  // also writes the profile file, before any child starts
  {
    sim::SetFileOperationHook([&](const sim::FileOperationEvent& e) {
      ops.push_back(e.op);
      before.push_back(Take(clean));
      return 0;
    });
    std::string error;
    const int status = RunSession(clean, s.fresh, &error);
    sim::SetFileOperationHook({});
    ASSERT_EQ(status, 0) << error;
  }
  ASSERT_GT(ops.size(), 20u);
  // What a cut costs: the last one, killed, runs the whole session, then
  // the next one.
  auto cut_cost = [&] {
    const double spent = ChildSeconds();
    (void)TryCuts(s, root.path(), Cut::Kill, {ops.size()}, ops, before);  // only its cost counts here
    return ChildSeconds() - spent;
  };
  const std::vector<std::vector<uint64_t>> chosen =
      ChoosePoints("power loss, " + s.name, {ops.size(), ops.size()}, 45, cut_cost);
  for (Cut cut : {Cut::Kill, Cut::Fail}) {
    const std::vector<uint64_t>& points = chosen[cut == Cut::Kill ? 0 : 1];
    SweepFigures figures;
    figures.name = "power loss, " + s.name + ", " + (cut == Cut::Kill ? "killed" : "failed") + " at each operation";
    figures.points = ops.size();
    for (const std::string& problems : TryCuts(s, root.path(), cut, points, ops, before)) {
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
};

INSTANTIATE_TEST_SUITE_P(Sessions, PowerLoss, ::testing::ValuesIn(kSessions), [](const auto& info) {
  std::string name;
  for (char c : info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
});

}  // namespace
}  // namespace reliability
