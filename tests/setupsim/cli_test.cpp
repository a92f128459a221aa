// The setupsim program as users and bug reports run it: scripted sessions
// over a state directory, the commands' output and exit statuses, and the
// messages for bad profiles, bad scripts and bad usage.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "program.h"
#include "setupsim_test_support.h"

using setupsim_test::TempDir;
namespace fs = std::filesystem;

namespace {

using setupsim_test::Result;
using setupsim_test::WriteFile;

// Googletest builds a new fixture object for each test, so tests share no files. Within one test
// the calls of Run share State(), which is how a machine's store is carried from one program run
// to the next. Result gives each run's exit status, standard output and standard error apart, and
// most checks look for fixed pieces of text in the latter two.
class Program : public ::testing::Test {
 protected:
  // The input text goes in through the options; the test that runs the script "-" relies on it
  // arriving as the program's standard input. Every call is a separate process, so what a later
  // call sees of an earlier one has gone through the state directory.
  Result Run(const std::vector<std::string>& args, const std::string& input = "") {
    setupsim_test::RunOptions options;
    options.input = input;
    return setupsim_test::RunProgram(args, io_.path(), options);
  }
  // A script file in the work directory.
  std::string Script(const std::string& text, const std::string& name = "script.txt") {
    // The default name matters: expected messages such as "script.txt:3: ..." contain it. A second
    // script under the same name replaces the first, which is what the tests that run several
    // scripts in turn want.
    const fs::path p = io_.path() / name;
    WriteFile(p, text);
    return p.string();
  }
  // The "machine" directory is named here but not created. Tests can therefore take its absence
  // after a refused run as proof that the program wrote no state.
  std::string State() const { return (state_.path() / "machine").string(); }
  // The extra options follow --state on the command line. The state is not cleared between calls,
  // so a second RunScript in the same test continues the same machine unless it passes --fresh.
  Result RunScript(const std::string& text, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"run", Script(text), "--state", State()};
    args.insert(args.end(), extra.begin(), extra.end());
    return Run(args);
  }

  // The section of a boot in a script's output: from "boot N:" to the next
  // boot or the end.
  static std::string BootSection(const std::string& out, int n) {
    // The colon and blank are part of the searched text so that boot 1 is not found in "boot 10:
    // ". For "boot 1: a\nboot 2: b" and n = 1, at is 0 and end is 9, which gives "boot 1: a"
    // without the newline. A boot that is absent gives an empty string, which the callers assert
    // against before they look inside.
    const std::string head = "boot " + std::to_string(n) + ": ";
    const size_t at = out.find(head);
    if (at == std::string::npos) return "";
    const size_t end = out.find("\nboot ", at + 1);
    return out.substr(at, end == std::string::npos ? std::string::npos : end - at);
  }

  // The two directories are kept apart on purpose: scripts lie in io_, and the password test
  // searches all files below state_ for passwords that its own script contains.
  TempDir io_, state_;
};

// Compares the first two boots of a machine whose store starts empty, then starts the program
// again to see that the boot number and the store outlive the process.
TEST_F(Program, AFirstBootThenARebootTakesTheNormalPath) {
  // With the default of factory boots the script's first boot would already find a filled store; 0
  // makes it the machine's very first, the one that has to create "Setup" and flag BootFlow.
  const Result r = RunScript("# two boots of a new machine\nboot\nreboot\n", {"--factory-boots", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string first = BootSection(r.out, 1), second = BootSection(r.out, 2);
  ASSERT_FALSE(first.empty()) << r.out;
  ASSERT_FALSE(second.empty()) << r.out;
  EXPECT_NE(first.find("entry status 0x0000000000000000 (EFI_SUCCESS)"), std::string::npos) << first;
  // In UEFI's attribute bits 7 is non-volatile, boot-service and runtime access together (1 + 2 +
  // 4), so "Setup" is kept across boots. BootFlow's 2 is boot-service access alone, so it lasts
  // for one boot, and finding it in a section means that this boot wrote it.
  EXPECT_NE(first.find("  Setup EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9 attributes 7 size 1956"), std::string::npos);
  EXPECT_NE(first.find("  BootFlow EF152FB4-7B2F-427D-BDB4-7E0A05826E64 attributes 2 size 4"), std::string::npos)
      << "a new configuration flags the boot flow";
  EXPECT_NE(second.find("entry status 0x0000000000000000 (EFI_SUCCESS)"), std::string::npos) << second;
  // BootFlow is the marker used throughout this suite: present after a boot that took the
  // configuration for new or bad, absent after a normal one.
  EXPECT_EQ(second.find("BootFlow"), std::string::npos) << "the normal path writes no BootFlow\n" << second;
  EXPECT_NE(second.find("  LangCodes 8BE4DF61-93CA-11D2-AA0D-00E098032B8C attributes 6"), std::string::npos)
      << "the normal path copies the saved language list\n" << second;
  // The classes are single bits from 1 to 32. The blanks around each number are needed, because "
  // class 1" alone would also match " class 16 ".
  for (const char* cls : {" class 1 ", " class 2 ", " class 4 ", " class 8 ", " class 16 ", " class 32 "})
    EXPECT_NE(second.find(cls), std::string::npos) << cls << " registered\n" << second;

  // The next run is the machine's third boot: the store carried over.
  const Result again = Run({"boot", "--state", State()});
  ASSERT_EQ(again.status, 0) << again.err;
  // Here and below, rfind(text, 0) == 0 asks whether the output starts with the text: the search
  // may begin at position 0 only. The number 3 shows that the count was read from the state
  // directory, since this process made just one boot.
  EXPECT_EQ(again.out.rfind("boot 3: ", 0), 0u) << again.out;
  EXPECT_EQ(again.out.find("BootFlow"), std::string::npos) << again.out;
}

// The built-in notebook reaches its user after one factory boot: the first
// run on a new directory shows the facts that the pages read from "Setup".
TEST_F(Program, ANewMachineShowsLiveFactsFromItsFirstRun) {
  // No --factory-boots here, so the default applies, and the run shown to the user comes after the
  // boot that created the record.
  const Result first = Run({"show", "--state", State()});
  ASSERT_EQ(first.status, 0) << first.err;
  // Every page of every form set has its live texts.
  EXPECT_EQ(first.out.find("Unknown"), std::string::npos) << first.out;
  // The newline belongs to the expected text, so the line must end right after "Unknown" and a
  // longer value would not match.
  const std::string unknown_type = "  Processor Type                  Unknown\n";
  // The same command without the factory boot is the counter-check: it proves that "Unknown" does
  // appear when the record is missing, so its absence above means something.
  const Result very_first = Run({"show", "--state", State(), "--fresh", "--factory-boots", "0"});
  ASSERT_EQ(very_first.status, 0) << very_first.err;
  EXPECT_NE(very_first.out.find(unknown_type), std::string::npos)
      << "the pages run before the record exists on a machine's very first boot\n" << very_first.out;
}

// The steps depend on one another: each run starts from the store that the previous one left, and
// only --fresh breaks that chain.
TEST_F(Program, FreshForgetsTheStateAndCmosBadFlagsTheBoot) {
  ASSERT_EQ(Run({"boot", "--state", State()}).status, 0);
  Result r = Run({"boot", "--state", State(), "--cmos-bad"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("BootFlow"), std::string::npos) << "bad CMOS status flags the boot flow\n" << r.out;
  // The option is left out here, so this boot shows whether the bad status was a matter of one
  // boot or stuck to the machine.
  r = Run({"boot", "--state", State()});
  EXPECT_EQ(r.out.find("BootFlow"), std::string::npos) << "the driver cleared the status bits\n" << r.out;
  r = Run({"boot", "--state", State(), "--fresh"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Factory boots are not counted in the reported number: the first boot after --fresh is number 1
  // with the default factory run as well as with none.
  EXPECT_EQ(r.out.rfind("boot 1: ", 0), 0u) << r.out;
  EXPECT_EQ(r.out.find("BootFlow"), std::string::npos) << "the factory run's store again\n" << r.out;
  r = Run({"boot", "--state", State(), "--fresh", "--factory-boots", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("boot 1: ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("BootFlow"), std::string::npos) << "an empty store again\n" << r.out;

  // --fresh empties only a state directory.
  const fs::path other = io_.path() / "documents";
  // The directory exists and holds a file that is not the program's. Emptying it would destroy a
  // user's data, so the run must be refused with status 2 and the file must still be there.
  fs::create_directories(other);
  WriteFile(other / "letter.txt", "keep me");
  r = Run({"boot", "--state", other.string(), "--fresh"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("not a setupsim state directory"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(other / "letter.txt"));
}

TEST_F(Program, ARunKilledAnywhereLeavesAStateTheNextRunReads) {
  // Kill a long session after its n-th boot has been reported, that is
  // somewhere in boot n + 1 or in the writes it makes; each time the next
  // run must boot from what is left.
  std::string script;
  // Forty rounds make the session far longer than the six boots waited for, so the child still has
  // work to do when it is killed. Each round ends in a save, which puts writes of the store among
  // the moments that the kill can hit.
  for (int i = 0; i < 40; ++i) script += "boot\nset 1800=1\nsave\n";
  const std::string file = Script(script);
  // The state directory is not reset between the rounds. Each killed session starts from what the
  // earlier kill and the boot after it left, so damage that adds up would show as well.
  for (int n = 1; n <= 6; ++n) {
    SCOPED_TRACE(n);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    // The process is started by hand because the test has to act while it is still running,
    // whereas Run hands back a finished result.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The program's standard output becomes the pipe's write end. Both original descriptors are
      // then closed, so that the child holds the pipe through descriptor 1 alone.
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      execl(SETUPSIM_PROGRAM, SETUPSIM_PROGRAM, "run", file.c_str(), "--state", State().c_str(), nullptr);
      // This is reached only if execl failed. _exit ends the forked copy of the test process
      // without running its exit handlers or flushing its copied buffers.
      _exit(127);
    }
    // The parent must give up its own write end. Otherwise read would never report the end of the
    // output if the child stopped early, and the loop below would wait forever.
    close(out[1]);
    std::string seen;
    char buf[4096];
    int reported = 0;
    while (reported < n) {
      // A result of 0 means that the child closed its output, a negative one that reading failed.
      // Both leave the loop with too small a count, which the assertion after the clean-up
      // reports.
      const ssize_t got = read(out[0], buf, sizeof buf);
      if (got <= 0) break;
      seen.append(buf, size_t(got));
      // The count starts again from the beginning of all the text so far, because the marker line
      // can be split between two reads. Several boots can also arrive in one read, so the count
      // may pass n.
      reported = 0;
      for (size_t at = seen.find("\nform sets registered:"); at != std::string::npos;
           at = seen.find("\nform sets registered:", at + 1))
        ++reported;
    }
    // SIGKILL cannot be caught or delayed, so the program gets no chance to finish a write. The
    // child is reaped and the pipe closed before the count is asserted, so a failure there leaves
    // no process or descriptor behind.
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(out[0]);
    ASSERT_GE(reported, n) << seen;
    const Result next = Run({"boot", "--state", State()});
    EXPECT_EQ(next.status, 0) << next.err;
    // Starting with status 0 is not enough, since a lost store could be silently replaced by a new
    // one. That would show as BootFlow, so its absence is the proof that the saved configuration
    // was still there.
    EXPECT_EQ(next.out.find("BootFlow"), std::string::npos) << "the store survived: a normal start\n" << next.out;
  }
}

TEST_F(Program, ADamagedStoreIsReportedAndFreshStartsOver) {
  ASSERT_EQ(Run({"boot", "--state", State()}).status, 0);
  // The text breaks off inside an array, as a half-written file would. The run has to stop with a
  // message that names the file instead of starting over with an empty store on its own.
  WriteFile(fs::path(State()) / "variables.json", "{\"variables\": [");
  Result r = Run({"boot", "--state", State()});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("variables.json"), std::string::npos) << r.err;
  // Starting over is possible without a readable store, so --fresh is the way out of the state
  // that the run above refused.
  r = Run({"boot", "--state", State(), "--fresh"});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Program, ACallbackStepPrintsItsAnswer) {
  // Keys outside every registered range reach the dispatcher and no handler.
  const Result r = RunScript(
      "boot\n"
      "callback main 22\n"
      "callback 1 200 text \"typed \\\"text\\\"\" set 1765=1 1897:2=0x0102\n"
      "save\n");
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::vector<std::string> answers;
  for (std::string l; std::getline(lines, l);)
    if (l.rfind("answer:", 0) == 0) answers.push_back(l);
  // Comparing the whole list checks the number of answers too: one line for each callback step,
  // even when no handler took the key.
  EXPECT_EQ(answers, (std::vector<std::string>{"answer: none", "answer: none"})) << r.out;
  EXPECT_NE(r.out.find("saved: Setup EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9 size 1956"), std::string::npos) << r.out;

  // The bytes the callback step set were saved.
  const Result e = Run({"export", "--json", "--state", State()});
  ASSERT_EQ(e.status, 0) << e.err;
  const auto doc = nlohmann::json::parse(e.out);
  for (const auto& v : doc["variables"])
    if (v["name"] == "Setup") {
      const std::string data = v["data"];
      // The data is hexadecimal text with two digits a byte, so byte n starts at character 2 * n.
      // The value 0x0102 was stored with its low byte first and therefore reads "0201".
      EXPECT_EQ(data.substr(2 * 1765, 2), "01");
      EXPECT_EQ(data.substr(2 * 1897, 4), "0201");
    }
}

TEST_F(Program, HeldBackProtocolsAreInstalledByName) {
  // A platform whose HII database comes late: the driver finds none at its
  // entry, so nothing is registered, and a script installs it afterwards.
  auto profile = nlohmann::json::parse(Run({"profile", "default"}).out);
  profile["boot"]["held_back"] = {"HiiProtocol"};
  const fs::path file = io_.path() / "late-hii.json";
  WriteFile(file, profile.dump());
  Result r = RunScript("boot\ninstall HiiProtocol\nsignal PasswordStateEvent\nexport\n", {"--profile", file.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("form sets registered:\n  (none)\n"), std::string::npos) << r.out;
  // The export document begins at the first line that starts with a brace, after the boot's
  // report. Adding 1 skips the newline that was part of the search text.
  const auto doc = nlohmann::json::parse(r.out.substr(r.out.find("\n{") + 1));
  EXPECT_TRUE(doc["held_back"].empty()) << doc["held_back"];

  // The first install succeeds and takes the name off the held-back list; the second must fail
  // with the number of its own line, 3, and not with that of the first.
  r = RunScript("boot\ninstall HiiProtocol\ninstall HiiProtocol\n", {"--profile", file.string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("script.txt:3: \"HiiProtocol\" is installed already"), std::string::npos) << r.err;
}

TEST_F(Program, ScriptsComeFromStandardInput) {
  // The script name "-" stands for standard input, so this run needs no script file.
  const Result r = Run({"run", "-", "--state", State()}, "boot\nshow main\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("=== Main (class 1, handle 1) ==="), std::string::npos) << r.out;
}

// One row of the tables below. The member what labels a failure through SCOPED_TRACE and is not
// compared with anything; message has to occur somewhere in standard error and, in most rows,
// includes the file name and the position.
struct BadCase {
  const char* what;
  const char* text;
  const char* message;  // expected in the one line on stderr
};

TEST_F(Program, ABadScriptNamesItsLineAndRunsNothing) {
  const BadCase cases[] = {
      {"unknown step", "boot\nfly away\n", "script.txt:2: unknown step \"fly\""},
      {"missing name", "\n\ninstall\n", "script.txt:3: usage: install NAME"},
      {"bad key", "boot\ncallback main key\n", "script.txt:2: expected a key, got \"key\""},
      {"key too large", "callback 1 70000\n", "script.txt:1: a key 70000 is out of range"},
      {"unclosed text", "callback 1 36 text \"open\n", "script.txt:1: a text is not closed"},
      {"bad edit", "callback 1 36 set 1765\n", "script.txt:1: expected OFFSET=VALUE, got \"1765\""},
      {"value too wide", "set 10=256\n", "script.txt:1: a value 256 is out of range (0 to 255)"},
      {"unknown event group", "signal NoSuchEvent\n", "script.txt:1: no event group is called \"NoSuchEvent\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = RunScript(c.text);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Exactly one newline means one message: no follow-up errors and no usage text after it.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(r.out.empty()) << "nothing ran: " << r.out;
    // The rows share one state path, so this check also depends on none of the earlier rows having
    // created it.
    EXPECT_FALSE(fs::exists(State())) << "the state was not touched";
  }
}

// Here the scripts are well formed and fail only when a step meets the running machine. Steps
// before the faulty one do run, so unlike in the test above neither an empty output nor an
// untouched state is expected.
TEST_F(Program, AStepThatCannotBeCarriedOutNamesItsLine) {
  const BadCase cases[] = {
      {"before any boot", "show\n", "script.txt:1: no boot is running"},
      {"not held back", "boot\ninstall NoSuchProtocol\n", "script.txt:2: no platform component offers \"NoSuchProtocol\""},
      {"unknown page", "boot\n\ncallback sideways 1\n", "script.txt:3: no page is called \"sideways\""},
      {"offset past the record", "boot\nset 1956=1\n", "script.txt:2: offset 1956 lies past the 1956 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Some rows boot before they fail and leave a state behind; --fresh gives each row a new
    // machine all the same.
    const Result r = RunScript(c.text, {"--fresh"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// Profile faults are named by file and by the path of the field inside the JSON document, or by
// line and column where the text is not JSON at all.
TEST_F(Program, ABadProfileGetsOneMessageAndNoBoot) {
  const BadCase cases[] = {
      {"JSON syntax", "{\"firmware\": {\"revision\": 1,}}", "bad.json: syntax error at line 1, column"},
      {"unknown field", "{\"firmware\": {\"colour\": \"blue\"}}", "bad.json: at /firmware/colour: unknown field \"colour\""},
      {"wrong type", "{\"firmware\": {\"revision\": true}}", "bad.json: at /firmware/revision: expected an unsigned integer"},
      {"out of range", "{\"cmos\": {\"registers\": {\"0x0E\": 300}}}", "bad.json: at /cmos/registers/0x0E: value 300 is out of range (0 to 255)"},
      {"held back by nobody", "{\"boot\": {\"held_back\": [\"Nothing\"]}}", "bad.json: at /boot/held_back/0: no platform component offers \"Nothing\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path profile = io_.path() / "bad.json";
    WriteFile(profile, c.text);
    // Each bad profile goes through both commands that read one. They must give the same message,
    // so that "profile check" can be relied on to predict what "boot" will accept.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"boot", "--profile", profile.string(), "--state", State()},
          std::vector<std::string>{"profile", "check", profile.string()}}) {
      const Result r = Run(args);
      EXPECT_EQ(r.status, 2) << args[0];
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_TRUE(r.out.empty()) << r.out;
    }
    EXPECT_FALSE(fs::exists(State())) << "a bad profile is not half applied";
  }
}

// The check of a profile builds its platform without the profile's
// variables (so that it costs the same for any number of them): they still
// seed the machine, and a held-back name that nothing offers is still found
// before anything is written.
TEST_F(Program, AProfilesVariablesSeedTheMachineItsPlatformChecked) {
  // The variable carries a single byte, 2a. Its name and GUID are its own, so finding it in the
  // export can only mean that the profile supplied it.
  const std::string variable =
      R"({"name": "Checked", "guid": "A0000000-0000-4000-8000-00000000000A", "attributes": 3, "data": "2a"})";
  const fs::path profile = io_.path() / "variables.json";
  WriteFile(profile, R"({"variables": [)" + variable + R"(], "boot": {"held_back": ["Nothing"]}})");
  const Result refused = Run({"boot", "--profile", profile.string(), "--state", State()});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("at /boot/held_back/0: no platform component offers \"Nothing\""), std::string::npos)
      << refused.err;
  // This check is also a precondition for the second half: no state was created, so the next run
  // starts a new machine, and that is when a profile's variables are put into the store.
  EXPECT_FALSE(fs::exists(State()));

  WriteFile(profile, R"({"variables": [)" + variable + "]}");
  const Result r = Run({"export", "--json", "--profile", profile.string(), "--state", State()});
  ASSERT_EQ(r.status, 0) << r.err;
  // The flag gathers the result over all variables, because the export lists the machine's other
  // variables too and the order is not part of this test.
  bool seeded = false;
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  for (const auto& v : doc["variables"])
    seeded = seeded || (v["name"] == "Checked" && v["data"] == "2a");
  EXPECT_TRUE(seeded) << r.out;
}

TEST_F(Program, TheDefaultProfileCanBePrintedAndChecked) {
  const Result p = Run({"profile", "default"});
  ASSERT_EQ(p.status, 0) << p.err;
  const auto doc = nlohmann::json::parse(p.out);
  EXPECT_TRUE(doc.contains("cpu"));
  const fs::path copy = io_.path() / "notebook.json";
  // The printed text is written to a file unchanged and must pass both the check and a real boot,
  // so the printer and the reader of profiles have to agree on every field that the default uses.
  WriteFile(copy, p.out);
  const Result c = Run({"profile", "check", copy.string()});
  EXPECT_EQ(c.status, 0) << c.err;
  const Result b = Run({"boot", "--profile", copy.string(), "--state", State()});
  EXPECT_EQ(b.status, 0) << b.err;
  EXPECT_NE(b.out.find(" class 1 "), std::string::npos) << b.out;
}

TEST_F(Program, UsageErrorsExitWithTwoAndHelpWithZero) {
  // The first list element spells out its type because the bare braces after it give the compiler
  // nothing to deduce one from. The state name "x" is a mere placeholder: these lines have to be
  // refused for their other arguments.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--no-such-option"}, {"frobnicate"}, {"run"}, {"profile"},
        {"profile", "check"}, {"show", "--lang", "english", "--state", "x"},
        {"boot", "--factory-boots", "17", "--state", "x"},
        // Without a terminal browse would wait for keys that never come.
        {"browse", "--state", "x"}}) {
    SCOPED_TRACE(args[0]);
    const Result r = Run(args);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_FALSE(r.err.empty());
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"boot", "--help"}, {"show", "--help"}, {"export", "--help"},
        {"run", "--help"}, {"browse", "--help"}, {"profile", "--help"}, {"profile", "check", "--help"}}) {
    SCOPED_TRACE(args[0]);
    const Result r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Usage"), std::string::npos);
  }
}

TEST_F(Program, ShowIsTheDefaultAndNamesPages) {
  // No command word is given, only the option, and the result must be what "show" prints for all
  // pages.
  const Result all = Run({"--state", State()});
  ASSERT_EQ(all.status, 0) << all.err;
  for (const char* title : {"=== Main (class 1,", "=== Advanced (class 2,", "(class 32,"})
    EXPECT_NE(all.out.find(title), std::string::npos) << title;
  const Result one = Run({"show", "advanced", "--state", State()});
  ASSERT_EQ(one.status, 0) << one.err;
  // The output must begin with the chosen page, so no boot report or other page may come before
  // it. The name is accepted in lower case although the title reads "Advanced".
  EXPECT_EQ(one.out.rfind("=== Advanced (class 2,", 0), 0u) << one.out;
  EXPECT_EQ(one.out.find("=== Main"), std::string::npos);
  const Result bad = Run({"show", "99", "--state", State()});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("no form set of class 99"), std::string::npos) << bad.err;
}

TEST_F(Program, AWordAfterACommandIsItsArgumentEvenWhenItNamesACommand) {
  // `show boot` ran the boot command instead of showing the Boot page.
  const Result count = Run({"boot", "--state", State()});
  ASSERT_EQ(count.status, 0) << count.err;
  const Result boot = Run({"show", "boot", "--state", State()});
  ASSERT_EQ(boot.status, 0) << boot.err;
  // The same page asked for by name and by class number must give identical output, which also
  // rules out that the word was taken as the boot command.
  EXPECT_EQ(boot.out, Run({"show", "16", "--state", State()}).out);
  EXPECT_EQ(boot.out.rfind("=== Boot (class 16,", 0), 0u) << boot.out.substr(0, 200);
  const Result two = Run({"show", "main", "boot", "--state", State()});
  ASSERT_EQ(two.status, 0) << two.err;
  EXPECT_NE(two.out.find("=== Main (class 1,"), std::string::npos);
  EXPECT_NE(two.out.find("=== Boot (class 16,"), std::string::npos);
  // Any positional: a script or a profile named like a command is a file.
  Script("boot\nshow boot\n", "boot");
  WriteFile(io_.path() / "default", Run({"profile", "default"}).out);
  setupsim_test::RunOptions in_work;
  // The hook changes to the work directory, so that the bare words "boot" and "default" resolve to
  // the files written just above. If that fails it ends the child with 126, a status that the
  // checks below would report.
  in_work.in_child = [dir = io_.path()] {
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
  };
  const Result script = setupsim_test::RunProgram({"run", "boot", "--state", State()}, io_.path(), in_work);
  EXPECT_EQ(script.status, 0) << script.err;
  EXPECT_NE(script.out.find("=== Boot (class 16,"), std::string::npos);
  const Result profile = setupsim_test::RunProgram({"profile", "check", "default"}, io_.path(), in_work);
  EXPECT_EQ(profile.status, 0) << profile.err;
  EXPECT_EQ(profile.out, "default: the profile is valid\n");
  // Two commands on one line are refused, not run one after the other.
  const std::string before = setupsim_test::ReadFile(fs::path(State()) / "boot-count");
  const Result both = Run({"boot", "show", "--state", State()});
  EXPECT_EQ(both.status, 2);
  EXPECT_NE(both.err.find("not expected: show"), std::string::npos) << both.err;
  EXPECT_EQ(setupsim_test::ReadFile(fs::path(State()) / "boot-count"), before) << "nothing booted";
}

TEST_F(Program, ALanguageBeforeTheCommandIsTheCommandsOwn) {
  // `setupsim --lang fra show` showed the pages in English.
  const Result after = Run({"show", "16", "--lang", "fra", "--state", State()});
  ASSERT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(after.out.rfind("=== Démarrage (class 16,", 0), 0u) << after.out.substr(0, 200);
  const Result before = Run({"--lang", "fra", "show", "16", "--state", State()});
  ASSERT_EQ(before.status, 0) << before.err;
  // Every byte must match, so the place of the option may change neither the language nor anything
  // else on the page.
  EXPECT_EQ(before.out, after.out);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"forms", "--class", "16"}, {"settings", "export"}}) {
    SCOPED_TRACE(args[0]);
    // Both lists hold the same words and differ only in where the language stands. For the first
    // row they become "forms --class 16 --lang fra --state S" and "--lang fra forms --class 16
    // --state S".
    std::vector<std::string> own = args, top = {"--lang", "fra"};
    own.insert(own.end(), {"--lang", "fra", "--state", State()});
    top.insert(top.end(), args.begin(), args.end());
    top.insert(top.end(), {"--state", State()});
    const Result a = Run(own), b = Run(top);
    ASSERT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(a.out, b.out);
    EXPECT_NE(a.out.find("Démarrage"), std::string::npos);
  }
  // A command without texts, or --lang on both sides, is refused before
  // anything boots.
  const std::string count = setupsim_test::ReadFile(fs::path(State()) / "boot-count");
  const std::pair<std::vector<std::string>, std::string> refused[] = {
      {{"--lang", "fra", "boot"}, "--lang: boot takes no language"},
      {{"--lang", "fra", "run", Script("show\n")}, "--lang: run takes no language"},
      {{"--lang", "fra", "settings", "import", Script("", "s.txt")}, "--lang: settings import takes no language"},
      {{"--lang", "fra", "show", "--lang", "eng"}, "--lang is given twice, before show and after it"},
      {{"--lang", "xx", "show"}, "--lang takes a three-letter language code"},
  };
  for (const auto& [args, message] : refused) {
    SCOPED_TRACE(message);
    // A copy is needed because the table is const, and --state goes at the end so that the words
    // under test keep their places.
    std::vector<std::string> a = args;
    a.insert(a.end(), {"--state", State()});
    const Result r = Run(a);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
  }
  EXPECT_EQ(setupsim_test::ReadFile(fs::path(State()) / "boot-count"), count);
}

TEST_F(Program, ExportHoldsTheDocumentedFields) {
  const Result r = Run({"export", "--json", "--state", State()});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto doc = nlohmann::json::parse(r.out);
  // The status is a 64-bit value, always written with its sixteen digits, so zeros at the front
  // are kept.
  EXPECT_TRUE(std::regex_match(doc["entry_status"].get<std::string>(), std::regex("0x[0-9A-F]{16}")));
  const std::regex guid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
  ASSERT_FALSE(doc["variables"].empty());
  for (const auto& v : doc["variables"]) {
    EXPECT_TRUE(std::regex_match(v["guid"].get<std::string>(), guid)) << v;
    EXPECT_TRUE(v["attributes"].is_number_unsigned());
    // Two hexadecimal digits stand for one byte, so the text must be exactly twice as long as the
    // stated size.
    EXPECT_EQ(v["data"].get<std::string>().size(), 2 * v["size"].get<size_t>());
  }
  std::vector<int> classes;
  for (const auto& f : doc["formsets"]) {
    classes.push_back(f["class"]);
    EXPECT_EQ(f["subclass"], 0);
    EXPECT_TRUE(f["handle"].is_number_unsigned());
    // JSON object keys are texts, so a string token is looked up by its decimal number in quotes,
    // and each token holds one text per language code.
    ASSERT_TRUE(f["strings"].contains("1")) << "token 1 has texts";
    EXPECT_TRUE(f["strings"]["1"].contains("eng"));
    ASSERT_TRUE(f["labels"].is_object());
    for (const auto& [label, ops] : f["labels"].items()) {
      EXPECT_TRUE(ops.is_array());
      for (const auto& op : ops) EXPECT_TRUE(op.contains("op")) << op;
    }
  }
  // The comparison fixes the order as well as the set: one form set for each class bit, from the
  // lowest to the highest.
  EXPECT_EQ(classes, (std::vector<int>{1, 2, 4, 8, 16, 32}));
  // TEXT op-codes carry their fields under the op-code table's names.
  bool text_seen = false;
  // The first TEXT op-code is enough, and the flag makes the test fail if the page has none, where
  // the loop alone would pass without checking anything.
  for (const auto& op : doc["formsets"][0]["opcodes"])
    if (op["op"] == "TEXT") {
      text_seen = true;
      EXPECT_TRUE(op.contains("text_two")) << op;
      break;
    }
  EXPECT_TRUE(text_seen);
  EXPECT_TRUE(doc["settings"].is_array());
  EXPECT_TRUE(doc["debug"].is_array());
  for (const char* k : {"outstanding_blocks", "outstanding_bytes", "peak_bytes", "allocations"})
    EXPECT_TRUE(doc["pool"][k].is_number_unsigned()) << k;
}

// A bug report's script run twice on machines in the same state gives the
// same bytes: no addresses, no times.
TEST_F(Program, TheSameScriptOnTheSameStateExportsTheSameBytes) {
  // The script file is written once and used by both runs, and --fresh puts the machine back to
  // the same start each time, so the program itself is all that could make the outputs differ.
  const std::string script = Script("boot\nreboot\nsignal PasswordStateEvent\nexport\n");
  std::vector<std::string> outputs;
  for (int run = 0; run < 2; ++run) {
    const Result r = Run({"run", script, "--state", State(), "--fresh"});
    ASSERT_EQ(r.status, 0) << r.err;
    outputs.push_back(r.out);
  }
  EXPECT_EQ(outputs[0], outputs[1]);
  const Result forms_a = Run({"forms", "--json", "--state", State(), "--fresh"});
  const Result forms_b = Run({"forms", "--json", "--state", State(), "--fresh"});
  ASSERT_EQ(forms_a.status, 0) << forms_a.err;
  EXPECT_EQ(forms_a.out, forms_b.out);

  // Handles are small numbers of the boot's protocol database.
  const size_t json_at = outputs[0].find("\n{");
  ASSERT_NE(json_at, std::string::npos) << outputs[0];
  // The parsed text still begins with the newline found above; JSON allows white space before a
  // value.
  const auto doc = nlohmann::json::parse(outputs[0].substr(json_at));
  for (const auto& f : doc["formsets"]) {
    // A memory address printed as a handle would be far above 1000, so the limit catches one even
    // if it happened to be equal in both runs.
    EXPECT_LT(f["callback_handle"].get<uint64_t>(), 1000u) << f["class"];
    EXPECT_EQ(f["opcodes"][0]["callback_handle"], f["callback_handle"]);
  }
}

TEST_F(Program, FormsListsEveryOpCodeOfTheChosenClassAndLanguage) {
  const Result text = Run({"forms", "--state", State()});
  ASSERT_EQ(text.status, 0) << text.err;
  // The listing has to open with the first form set, whose GUID is the same one that the "Setup"
  // variable carries.
  EXPECT_EQ(text.out.rfind("form set handle 1: class 1, subclass 0, guid EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9", 0), 0u)
      << text.out.substr(0, 200);
  EXPECT_NE(text.out.find("\n  0x0006  FORM_SET guid EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9, "), std::string::npos);
  // Handle 2 is the log provider's string package, registered while the main
  // page lists the logs.
  EXPECT_NE(text.out.find("form set handle 7: class 32"), std::string::npos);
  // The offset, width and value depend on the question, so the pattern fixes only the layout of
  // the line and its indentation.
  EXPECT_TRUE(std::regex_search(text.out, std::regex("\n            Setup offset \\d+ width \\d+: value ")));

  const Result json = Run({"forms", "--json", "--class", "2", "--lang", "fra", "--state", State()});
  ASSERT_EQ(json.status, 0) << json.err;
  const auto doc = nlohmann::json::parse(json.out);
  ASSERT_EQ(doc["formsets"].size(), 1u);
  const auto& set = doc["formsets"][0];
  EXPECT_EQ(set["class"], 2);
  EXPECT_EQ(set["language"], "fra");
  // The JSON gives as the number 6 what the text listing above writes as 0x0006: the place where
  // the first op-code stands.
  EXPECT_EQ(set["opcodes"][0]["offset"], 6);
  EXPECT_EQ(set["opcodes"][0]["opcode"]["op"], "FORM_SET");
  EXPECT_EQ(set["opcodes"][0]["texts"]["form_set_title"], set["title"]);
  // Only some op-codes are questions. Counting them keeps the checks in the loop from passing
  // merely because none was found.
  size_t questions = 0;
  for (const auto& e : set["opcodes"])
    if (e.contains("question")) {
      ++questions;
      EXPECT_EQ(e["question"]["store"], "Setup") << e;
      EXPECT_TRUE(e.contains("state")) << e;
    }
  EXPECT_GT(questions, 0u);

  const Result none = Run({"forms", "--class", "99", "--state", State()});
  EXPECT_EQ(none.status, 2);
  EXPECT_NE(none.err.find("no form set of class 99"), std::string::npos) << none.err;
  EXPECT_EQ(Run({"forms", "--lang", "french", "--state", State()}).status, 2);
}

// A text's bytes in lower-case hexadecimal, as the export writes them: one
// byte a character, or two (UCS-2, little-endian).
std::string Hex(const std::string& text, bool wide) {
  std::string out;
  // The loop variable must be unsigned. A byte above 0x7F held in a signed char would be widened
  // to a negative int and printed with more than two digits.
  for (unsigned char c : text) {
    char b[4];
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
    if (wide) out += "00";
  }
  return out;
}

// The forms a typed password could take in a file or an output.
std::vector<std::string> PasswordForms(const std::string& password) {
  // For "ok" the list becomes "ok", "6f6b", "6f006b00", "6F6B" and "6F006B00". The fixed bound of
  // 3 keeps the loop to the two hexadecimal forms, although the list grows while it runs.
  std::vector<std::string> forms = {password, Hex(password, false), Hex(password, true)};
  for (size_t i = 1; i < 3; ++i) {
    std::string upper = forms[i];
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    forms.push_back(upper);
  }
  return forms;
}

// Sets a password, uses it, replaces it and logs in again after a reboot, then searches everything
// that the session left behind for either text.
TEST_F(Program, AScriptedPasswordChangeLeavesNoPasswordTextBehind) {
  const std::string first = "Tr0ub4dor-first", second = "Tr0ub4dor-second";
  // Keys 34 and 35 take the new password and its repetition, and key 36 tries one. After the
  // change the first password is tried before the second, to show that it no longer works; the try
  // after the reboot shows that the second one was stored.
  const Result r = RunScript("boot\n"
                             "callback main 34 text \"" + first + "\"\n"
                             "callback main 35 text \"" + first + "\"\n"
                             "callback main 36 text \"" + first + "\"\n"
                             "callback main 33 text \"" + first + "\"\n"
                             "callback main 34 text \"" + second + "\"\n"
                             "callback main 35 text \"" + second + "\"\n"
                             "callback main 36 text \"" + first + "\"\n"
                             "callback main 36 text \"" + second + "\"\n"
                             "save\n"
                             "show main\n"
                             "export\n"
                             "reboot\n"
                             "callback main 36 text \"" + second + "\"\n");
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::vector<std::string> answers;
  // Dropping 8 characters removes "answer: ", so the list below holds the bare answers.
  for (std::string l; std::getline(lines, l);)
    if (l.rfind("answer:", 0) == 0) answers.push_back(l.substr(8));
  // In order: entering and repeating the first password gives none and S, and trying it gives U.
  // Key 33 and the new entry give none twice, and the repetition gives S. Then the old password
  // gives A, the new one U, and after the reboot U once more.
  EXPECT_EQ(answers, (std::vector<std::string>{"none", "S", "U", "none", "none", "S", "A", "U", "U"})) << r.out;
  EXPECT_NE(r.out.find("Setup Access Level: Administrator"), std::string::npos);

  // Nothing the run printed (pages, export, debug messages) and no file of
  // the state directory holds either password in any form.
  const Result e = Run({"export", "--json", "--state", State()});
  ASSERT_EQ(e.status, 0) << e.err;
  const auto doc = nlohmann::json::parse(e.out);
  ASSERT_TRUE(doc["debug"].is_array());
  // Each place is kept with a label, so that a failure says where the text was found. The script
  // file is left out, as it contains both passwords by design.
  std::vector<std::pair<std::string, std::string>> places = {
      {"the run's output", r.out}, {"the run's messages", r.err}, {"the export", e.out}, {"the debug log", doc["debug"].dump()}};
  for (const auto& f : fs::recursive_directory_iterator(state_.path()))
    if (f.is_regular_file()) places.emplace_back(f.path().string(), setupsim_test::ReadFile(f.path()));
  // Four places were listed by hand, so more than four means that the directory walk found at
  // least one file; otherwise the search would have skipped the stored state unnoticed.
  ASSERT_GT(places.size(), 4u) << "the state directory holds files";
  for (const std::string& password : {first, second})
    for (const std::string& form : PasswordForms(password))
      for (const auto& [where, text] : places) EXPECT_EQ(text.find(form), std::string::npos) << where << " holds " << form;

  // The password questions' answer field (bytes 1664 to 1727) was never
  // written with a typed text.
  for (const auto& v : doc["variables"])
    if (v["name"] == "Setup") EXPECT_EQ(v["data"].get<std::string>().substr(2 * 1664, 2 * 64), std::string(128, '0'));
}

// Follows an asset tag from the typed text to three places: the page after a reboot, the calls to
// the setting store, and the bytes of "Setup".
TEST_F(Program, TagsAndTheMainPagesFactsAreDrivenAndSeenByScript) {
  const Result r = RunScript("boot\n"
                             "callback main 144 text \"HF-NB-99999\"\n"
                             "callback main 145 text \"ABCDEFGHIJKLMNOP\"\n"
                             "reboot\n"
                             "show main\n"
                             "export\n");
  ASSERT_EQ(r.status, 0) << r.err;
  // The two answers must come one right after the other: V for the 11-character asset tag, D for
  // the longer ownership tag. The refused text must not replace the old one, which the page check
  // below confirms with "Harlow & Finch".
  EXPECT_NE(r.out.find("answer: V\nanswer: D\n"), std::string::npos) << "16 characters are refused: " << r.out;
  for (const char* line : {"System Revision                 = A04", "Asset Tag                       = HF-NB-99999",
                           "Ownership Tag                   = Harlow & Finch", "Manufacture Date                = 08/16/2010",
                           "First Use Date                  = 09/02/2010", "Asset Tag: Set"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  const auto doc = nlohmann::json::parse(r.out.substr(r.out.find("\n{") + 1));
  bool handle_set = false;
  // The value is listed as bytes, low byte first, so "0100" is the two-byte number 1.
  for (const auto& s : doc["settings"]) handle_set = handle_set || (s["op"] == "set" && s["id"] == 50749 && s["value"] == "0100");
  EXPECT_TRUE(handle_set) << doc["settings"];
  for (const auto& v : doc["variables"])
    if (v["name"] == "Setup") {
      const std::string tag = Hex("HF-NB-99999", true);
      // Eleven characters in UCS-2 make 22 bytes, or 44 digits. Only that many are compared, so
      // what follows the tag in its field is not checked.
      EXPECT_EQ(v["data"].get<std::string>().substr(2 * 1824, tag.size()), tag);
      EXPECT_EQ(v["data"].get<std::string>().substr(2 * 1884, 4), "0101") << "both tags present";
    }
}

// ---- The device pages in scripted runs ----------------------------------

// The export document that a script's `export` step printed last.
nlohmann::json LastExport(const std::string& out) { return nlohmann::json::parse(out.substr(out.rfind("\n{") + 1)); }

// The result refers into the document that was passed in, so the caller must keep that document
// alive; a temporary may be used only within the same expression. A missing class throws, which
// googletest reports as a failure of the test.
const nlohmann::json& FormSetOf(const nlohmann::json& doc, int form_class) {
  for (const auto& f : doc["formsets"])
    if (f["class"] == form_class) return f;
  throw std::runtime_error("no form set of class " + std::to_string(form_class));
}

// Byte `offset` of the stored "Setup".
int SetupByte(const nlohmann::json& doc, size_t offset) {
  for (const auto& v : doc["variables"])
    if (v["name"] == "Setup") return std::stoi(v["data"].get<std::string>().substr(2 * offset, 2), nullptr, 16);
  return -1;
}

// The setting-store Set calls as "id=value".
std::vector<std::string> SettingSets(const nlohmann::json& doc) {
  std::vector<std::string> out;
  for (const auto& c : doc["settings"])
    if (c["op"] == "set") out.push_back(std::to_string(c["id"].get<int>()) + "=" + c["value"].get<std::string>());
  return out;
}

TEST_F(Program, ManagementEngineAndSerialPortTextsInAScriptedRun) {
  const Result r = RunScript("boot\nshow advanced\nexport\n");
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* line : {"ME Firmware Version             6.0.30.1146", "ME Firmware State               Normal",
                           "Serial Port C (COM3) (Disabled)", "PCI Serial Port (Pci Dev22,Func3)"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  const auto doc = LastExport(r.out);
  // The texts are checked in the form sets' string tables as well as on the page, here by token
  // number and in English.
  EXPECT_EQ(FormSetOf(doc, 32)["strings"]["713"]["eng"], "6.0.30.1146");
  EXPECT_EQ(FormSetOf(doc, 2)["strings"]["1488"]["eng"], "Serial Port B (COM2)");
}

TEST_F(Program, VideoTextsAndFeatureFlagWaitForTheirProtocolsInAScriptedRun) {
  auto profile = nlohmann::json::parse(Run({"profile", "default"}).out);
  // Both protocols are withheld at every boot of the script, so the page shown after the reboot
  // still lacks its video facts. The export comes after the installs and must show the texts
  // filled in without another boot.
  profile["boot"]["held_back"] = {"VideoInfoReadyProtocol", "VideoFeatureProtocol"};
  const fs::path file = io_.path() / "late-video.json";
  WriteFile(file, profile.dump());
  const Result r = RunScript(
      "boot\nreboot\nshow main\n"
      "install VideoInfoReadyProtocol\ninstall VideoFeatureProtocol\nexport\n",
      {"--profile", file.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Graphics Controller             = Unknown"), std::string::npos) << r.out;
  const auto doc = LastExport(r.out);
  const auto& main = FormSetOf(doc, 1);
  EXPECT_EQ(main["strings"]["1175"]["eng"], "= Mobile Integrated Graphics");
  EXPECT_EQ(main["strings"]["1183"]["eng"], "= 1440 by 900");
  EXPECT_EQ(SetupByte(doc, 1896), 1) << "the feature flag";
}

TEST_F(Program, BatteryPresenceAndFeatureProbeInAScriptedRun) {
  const Result r = RunScript("boot\nreboot\nexport\n");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto doc = LastExport(r.out);
  EXPECT_EQ(SetupByte(doc, 1899), 1);
  EXPECT_EQ(SetupByte(doc, 1900), 0);
  EXPECT_EQ(SetupByte(doc, 1893), 1);
  EXPECT_EQ(SetupByte(doc, 1894), 0);
  const auto sets = SettingSets(doc);
  // Looks for the call that stores 01 under 1598; the very next Set call must store 00 under 1599.
  // The assertion on probe + 1 keeps the last line from reading past the end of the list.
  const auto probe = std::find(sets.begin(), sets.end(), "1598=01");
  ASSERT_NE(probe, sets.end()) << doc["settings"];
  ASSERT_NE(probe + 1, sets.end());
  EXPECT_EQ(*(probe + 1), "1599=00");
}

// The keys through the main page's key-range interface, as the browser
// calls them: the battery texts, and the video levels and option handed on
// from the working copy.
TEST_F(Program, BatteryAndVideoKeysInAScriptedRun) {
  const Result r = RunScript(
      "boot\ncallback main 1\ncallback main 2\ncallback main 3\ncallback main 4\ncallback main 5\n"
      "show main\nset 1897=16 1898=7\ncallback main 128\nset 1897=3\ncallback main 128\ncallback main 129\n"
      "set 1897=4\ncallback main 129\nset 1895=1\ncallback main 130\nexport\n");
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* line : {"Batteries Present               1", "AC Adapter                      65W",
                           "Charge                          87 %", "State                           Charging",
                           "Health                          Good"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  std::vector<std::string> video;
  // The equals sign is part of each prefix so that id 119 does not also select an id such as 1190.
  // Other settings written during the boot are left out of the comparison.
  for (const std::string& set : SettingSets(LastExport(r.out)))
    if (set.rfind("119=", 0) == 0 || set.rfind("121=", 0) == 0 || set.rfind("377=", 0) == 0) video.push_back(set);
  // Five calls of the keys 128 to 130 leave just three stores: 07 is the byte set at 1898, 04 the
  // last one set at 1897, and 01 the one set at 1895. The level 16 would have appeared as the
  // value 10.
  EXPECT_EQ(video, (std::vector<std::string>{"121=07", "377=04", "119=01"})) << "a level of 16 is not handed on";
}

TEST_F(Program, ProcessorFeatureLinksAndPlatformTextsInAScriptedRun) {
  const Result r = RunScript("boot\nshow main\nexport\n");
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* line : {"Product Name                    = Vorten N14 Notebook",
                           "Product Variant                 = N14-2410-EU", "> Virtualization",
                           "> Processor Idle States", "> Performance Boost"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  const auto doc = LastExport(r.out);
  const auto& labels = FormSetOf(doc, 1)["labels"];
  // Each of these labels must hold exactly one op-code, a REF that leads to the form with the
  // given id. The size is asserted first, so a link that was inserted twice or not at all stops
  // the test before its fields are read.
  for (const auto& [label, form] : {std::pair<const char*, int>{"12288", 86}, {"32768", 122}, {"32769", 121}}) {
    ASSERT_EQ(labels[label].size(), 1u) << label;
    EXPECT_EQ(labels[label][0]["op"], "REF");
    EXPECT_EQ(labels[label][0]["form_id"], form);
  }
}

}  // namespace
