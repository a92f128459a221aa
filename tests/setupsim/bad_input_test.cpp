// What setupsim does with input that is not what it seems and output that
// cannot be written: scripts that never end or never answer, messages that
// quote huge or hostile input, standard output on a full disk, and the
// exit statuses of bad input.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "program.h"
#include "setupsim_test_support.h"

namespace {

namespace fs = std::filesystem;
using setupsim_test::ReadFile;
using setupsim_test::Result;
using setupsim_test::RunOptions;
using setupsim_test::TempDir;
using setupsim_test::WriteFile;

// A run that would wait for ever ends by SIGALRM instead of hanging the
// test.
constexpr unsigned kAlarmSeconds = 20;

// Standard input from the device or file at path.
RunOptions InputFrom(const std::string& path) {
  RunOptions o;
  o.in_child = [path] {
    ::alarm(kAlarmSeconds);
    ::dup2(::open(path.c_str(), O_RDONLY), 0);
  };
  return o;
}

// Standard output to the device at path (/dev/full: every write fails with
// ENOSPC), or closed.
RunOptions OutputTo(const std::string& path) {
  RunOptions o;
  o.in_child = [path] {
    ::alarm(kAlarmSeconds);
    if (path.empty()) ::close(1);
    else ::dup2(::open(path.c_str(), O_WRONLY), 1);
  };
  return o;
}

// Every byte of a message is printable ASCII, and it ends in one line end.
void ExpectOneReadableLine(const std::string& err) {
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.back(), '\n');
  for (size_t i = 0; i + 1 < err.size(); ++i) {
    const auto c = static_cast<unsigned char>(err[i]);
    ASSERT_TRUE(c >= 0x20 && c < 0x7F) << "byte " << int(c) << " at " << i << " of " << err.substr(0, 300);
  }
}

class BadInput : public ::testing::Test {
 protected:
  Result Run(const std::vector<std::string>& args, RunOptions options = {}) {
    if (!options.in_child) options.in_child = [] { ::alarm(kAlarmSeconds); };
    return setupsim_test::RunProgram(args, io_.path(), options);
  }
  fs::path File(const std::string& name, const std::string& text) {
    const fs::path p = io_.path() / name;
    WriteFile(p, text);
    return p;
  }
  std::string State() const { return (state_.path() / "machine").string(); }

  TempDir io_, state_;
};

TEST_F(BadInput, AScriptThatIsNotARegularFileIsRefusedUnread) {
  // `run /dev/zero` grew to 3.8 GB in 8 s; a FIFO with no writer was waited
  // on for ever; a directory was a failure of the program (status 1).
  const fs::path fifo = io_.path() / "script.fifo", socket_path = io_.path() / "script.socket";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  for (const std::string& file : {std::string("/dev/zero"), fifo.string(), io_.path().string(), socket_path.string()}) {
    SCOPED_TRACE(file);
    const Result r = Run({"run", file, "--state", State()});
    EXPECT_EQ(r.signal, 0) << "it waited for ever";
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, "setupsim: " + file + ": is not a regular file\n");
  }
  ::close(sock);
  EXPECT_FALSE(fs::exists(State())) << "refused before the state directory is taken";
}

TEST_F(BadInput, AScriptHoldsAtMostOneMiB) {
  // From standard input: a device, a pipe that never ends, a file; and a
  // file by name, refused by its size before a byte is read.
  const fs::path big = File("big.txt", "");
  fs::resize_file(big, (1u << 20) + 1);
  RunOptions endless;
  endless.in_child = [] {
    ::alarm(kAlarmSeconds);
    int p[2];
    if (::pipe(p) != 0) ::_exit(126);
    if (::fork() == 0) {  // writes boot steps until the reader is gone
      ::close(p[0]);
      const char steps[] = "boot\nboot\nboot\nboot\n";
      while (::write(p[1], steps, sizeof steps - 1) > 0) {
      }
      ::_exit(0);
    }
    ::dup2(p[0], 0);
    ::close(p[0]);
    ::close(p[1]);
  };
  const std::pair<std::vector<std::string>, RunOptions> cases[] = {
      {{"run", "-"}, InputFrom("/dev/zero")},
      {{"run", "-"}, endless},
      {{"run", "-"}, InputFrom(big.string())},
  };
  for (const auto& [args, options] : cases) {
    std::vector<std::string> a = args;
    a.insert(a.end(), {"--state", State()});
    const Result r = Run(a, options);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, "setupsim: <stdin>: holds more than the 1 MiB a script may hold\n");
  }
  const Result r = Run({"run", big.string(), "--state", State()});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "setupsim: " + big.string() + ": holds 1048577 bytes, more than the 1 MiB a script may hold\n");
  EXPECT_FALSE(fs::exists(State()));

  // Exactly the limit is a script (of blank lines and comments).
  const fs::path fits = File("fits.txt", "boot\n" + std::string((1u << 20) - 6, '#') + "\n");
  const Result ok = Run({"run", fits.string(), "--state", State()});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out.rfind("boot 1: ", 0), 0u);
}

TEST_F(BadInput, MessagesQuoteHugeOrHostileInputCutAndEscaped) {
  // A 10-million-digit number gave a 10 MB message; C1 controls (CSI,
  // U+009B) and bytes that are not UTF-8 reached the terminal raw.
  const std::string digits(10'000'000, '9');
  const std::string csi = "\\u009b2J\\u001b[31m";
  struct Case {
    const char* what;
    std::string profile;
    std::string message;
  };
  const Case cases[] = {
      {"a huge number", R"({"firmware": {"revision": )" + digits + "}}", "a number is out of range: "},
      {"a huge number as text", R"({"firmware": {"revision": ")" + digits + R"("}})",
       "at /firmware/revision: value 9999999999999999999999999999999999999999... is out of range"},
      {"a huge key with controls", "{\"" + csi + std::string(1'000'000, 'k') + "\": 1}",
       "at /\\xC2\\x9B2J\\x1B[31mkkkk"},
      {"a platform field with controls", R"({"date_source": {"first_use_date": ")" + csi + std::string(1'000'000, 'x') + R"("}})",
       "at /date_source/first_use_date: "},
      {"a syntax error after a long token", R"({"firmware": tru)" + std::string(1'000'000, 'e') + "}",
       "syntax error at line 1, column "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = File("profile.json", c.profile);
    const Result r = Run({"profile", "check", file.string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_LT(r.err.size(), 1024u) << r.err.substr(0, 2000);
    EXPECT_NE(r.err.find(file.string() + ": " + c.message), std::string::npos) << r.err.substr(0, 2000);
    ExpectOneReadableLine(r.err);
  }

  // The same for a script, a page name, an option's value and a path.
  const std::string hostile = "\x1b[2J\xc2\x9b" "31m\xff\xfe" + std::string(100'000, 'z');
  const fs::path script = File("script.txt", hostile + "\n");
  const std::vector<std::vector<std::string>> commands = {
      {"run", script.string(), "--state", State()},
      {"show", hostile, "--state", State()},
      {"boot", "--factory-boots", hostile, "--state", State()},
      {"boot", "--profile", hostile, "--state", State()},
      {"show", "--lang", "\x1b\xc2x", "--state", State()},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0] + " " + args[1].substr(0, 10));
    const Result r = Run(args);
    EXPECT_EQ(r.status, 2) << r.err.substr(0, 300);
    const std::string first_line = r.err.substr(0, r.err.find('\n') + 1);
    EXPECT_LE(first_line.size(), 4096u + 26) << "cut as a whole, a path too";
    EXPECT_NE(first_line.find("\\x1B"), std::string::npos) << first_line;
    ExpectOneReadableLine(first_line);
  }
}

TEST_F(BadInput, AnOutputThatCannotBeWrittenIsAnErrorWithItsCause) {
  // `export --json` to a full disk wrote 8 KiB of its 881,758 bytes and
  // exited 0 without a word.
  const fs::path script = File("script.txt", "boot\nshow\nboot\n");
  ASSERT_EQ(Run({"boot", "--state", State()}).status, 0);
  const std::vector<std::vector<std::string>> commands = {
      {"export", "--json", "--state", State()}, {"show", "--state", State()}, {"boot", "--state", State()},
      {"forms", "--json", "--state", State()},  {"profile", "default"},
      {"settings", "export", "--state", State()}, {"settings", "export", "--json", "--state", State()},
  };
  for (const auto& args : commands) {
    for (const std::string& device : {std::string("/dev/full"), std::string()}) {
      SCOPED_TRACE(args[0] + (device.empty() ? " with standard output closed" : " > " + device));
      const Result r = Run(args, OutputTo(device));
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_EQ(r.err, std::string("setupsim: standard output: cannot be written: ") +
                           (device.empty() ? "Bad file descriptor" : "No space left on device") + "\n");
    }
  }
  // A script stops at the step whose output cannot be written.
  const std::string count = ReadFile(fs::path(State()) / "boot-count");
  const Result r = Run({"run", script.string(), "--state", State()}, OutputTo("/dev/full"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "setupsim: " + script.string() + ":1: the output cannot be written: No space left on device\n");
  EXPECT_EQ(ReadFile(fs::path(State()) / "boot-count"), std::to_string(std::stoi(count) + 1) + "\n")
      << "one boot, not two";
  // Nothing to write is no failure. A closed descriptor used to be the next
  // file opened, the lock: the output went into it, and every later command
  // refused the directory.
  RunOptions all_closed;
  all_closed.in_child = [] {
    ::alarm(kAlarmSeconds);
    for (int fd : {0, 1, 2}) ::close(fd);
  };
  EXPECT_EQ(Run({"run", File("empty.txt", "").string(), "--state", State()}, all_closed).status, 0);
  EXPECT_EQ(Run({"boot", "--state", State()}, all_closed).status, 1) << "its output cannot be written";
  const std::string lock = ReadFile(fs::path(State()) / "setupsim.lock");
  EXPECT_TRUE(!lock.empty() && lock.find_first_not_of("0123456789\n") == std::string::npos) << lock.substr(0, 100);
  EXPECT_EQ(Run({"boot", "--state", State()}).status, 0);
}

TEST_F(BadInput, BadInputIsStatusTwoWithAMessageNamingIt) {
  // A --lang that is not UTF-8 and a lang step alike were failures of the
  // program (status 1), the step only once the run had got to it; --state ""
  // silently used the default directory, and --profile "" the built-in
  // notebook.
  const std::string bad = "\xff\xfe\xfd";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"show", "--lang", bad, "--state", State()},
        {"forms", "--lang", bad, "--state", State()},
        {"browse", "--lang", bad, "--state", State()},
        {"--lang", bad, "--state", State()}}) {
    SCOPED_TRACE(args[0]);
    const Result r = Run(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, "setupsim: --lang takes a three-letter language code (eng, fra), got \"\\xFF\\xFE\\xFD\": "
                     "malformed UTF-8\n");
  }
  const fs::path script = File("lang.txt", "boot\nlang " + bad + "\n");
  Result r = Run({"run", script.string(), "--state", State()});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "setupsim: " + script.string() + ":2: a language code has three letters (eng, fra), got "
                   "\"\\xFF\\xFE\\xFD\": malformed UTF-8\n");
  EXPECT_TRUE(r.out.empty()) << "nothing ran";

  const fs::path default_state = io_.path() / "default-state";
  RunOptions with_default;
  with_default.env = {{"SETUPSIM_STATE", default_state.string()}};
  for (const char* command : {"boot", "show", "export", "forms", "run", "browse"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> args = {command, "--state", ""};
    if (std::string(command) == "run") args.insert(args.begin() + 1, File("boot.txt", "boot\n").string());
    r = Run(args, with_default);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_EQ(r.err, "setupsim: --state: an empty path names no directory (leave --state out for the default one)\n");
    args.back() = State();
    args.insert(args.end(), {"--profile", ""});
    r = Run(args);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_EQ(r.err, "setupsim: --profile: an empty path names no file (leave --profile out for the built-in notebook)\n");
  }
  EXPECT_FALSE(fs::exists(default_state));
  EXPECT_FALSE(fs::exists(State()));
}

TEST_F(BadInput, EveryBootCountSetupsimWritesItReadsBack) {
  // Past 19 digits the count was written as setupsim then refused to read.
  ASSERT_EQ(Run({"boot", "--state", State()}).status, 0);
  const fs::path count = fs::path(State()) / "boot-count";
  WriteFile(count, "9999999999999999999\n");
  for (const char* next : {"10000000000000000000", "10000000000000000001"}) {
    const Result r = Run({"boot", "--state", State()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("boot " + std::string(next) + ": ", 0), 0u) << r.out.substr(0, 80);
    EXPECT_EQ(ReadFile(count), std::string(next) + "\n");
  }
  WriteFile(count, "18446744073709551615\n");
  const Result r = Run({"boot", "--state", State()});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "setupsim: " + count.string() + ": the machine has had 18446744073709551615 boots, as many as "
                   "its count holds\n");
  EXPECT_EQ(ReadFile(count), "18446744073709551615\n");
}

}  // namespace
