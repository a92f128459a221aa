// setupsim settings export, import and diff as a user runs them on the
// built-in notebook: a round trip that changes nothing, two settings
// changed through a file and seen on the pages and in "Setup", every kind
// of bad file refused with its line and the state untouched, no password
// in any export, and the file and output discipline of the commands.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "program.h"
#include "setupsim_test_support.h"

namespace {

namespace fs = std::filesystem;
using setupsim_test::ReadFile;
using setupsim_test::Result;
using setupsim_test::TempDir;
using setupsim_test::WriteFile;

// Byte offsets into the "Setup" record. The logo takes one byte and the timeout two, since its
// range goes up to 600. The tests store timeouts below 256, so only the byte at 563 changes and
// the one at 564 keeps its value.
constexpr size_t kStartUpLogo = 561, kBootMenuTimeout = 563;

// Drives the program through separate child processes, so one run can affect the next only through
// the files under State(). Input files live in a directory of their own, away from the machine's
// state, and each test gets a new pair of directories.
class SettingsProgram : public ::testing::Test {
 protected:
  // The state option goes after the caller's arguments, so a test writes only the command and its
  // own options. The input is first written to run.in in the io_ directory, anew for each run, so
  // no test file may take that name.
  Result Run(std::vector<std::string> args, const std::string& input = "") {
    args.push_back("--state");
    args.push_back(State());
    setupsim_test::RunOptions options;
    options.input = input;
    return setupsim_test::RunProgram(args, io_.path(), options);
  }
  std::string State() const { return (state_.path() / "machine").string(); }
  // Writing a name again replaces the earlier content, so a path returned before then leads to the
  // new text.
  std::string File(const std::string& name, const std::string& text) {
    const fs::path p = io_.path() / name;
    WriteFile(p, text);
    return p.string();
  }
  // The state files as they are now.
  std::map<std::string, std::string> StateFiles() const {
    std::map<std::string, std::string> files;
    // ReadFile gives an empty text for a file that does not exist, so a snapshot can also be taken
    // when one of them is missing. The boot count is included, so a command that boots the machine
    // shows up as a change even if it saves no setting.
    for (const char* name : {"variables.json", "cmos.bin", "boot-count"})
      files[name] = ReadFile(fs::path(State()) / name);
    return files;
  }
  std::string Export(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"settings", "export"};
    args.insert(args.end(), extra.begin(), extra.end());
    const Result r = Run(args);
    // A fatal ASSERT can't be used in a function that returns a value, so a failed export is
    // recorded here and the test goes on with whatever was printed.
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  // The stored "Setup" record.
  std::vector<uint8_t> SetupBytes() {
    // Reads the store file itself and not the program's output, so the tests see what was really
    // saved.
    const auto store = nlohmann::json::parse(ReadFile(fs::path(State()) / "variables.json"));
    for (const auto& v : store["variables"])
      if (v["name"] == "Setup") {
        const std::string hex = v["data"];
        std::vector<uint8_t> bytes;
        // Two hex digits make one byte: "2a" gives 42. The i + 1 bound keeps the loop from reading
        // a pair past the end.
        for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
        return bytes;
      }
    return {};
  }
  // The export with one block's value line replaced.
  static std::string WithValue(std::string text, const std::string& place, const std::string& value) {
    // The closing bracket and newline are part of the search, so a place can't match a longer one
    // that begins with it. The first value line after the header is then replaced up to its
    // newline, which stays, so the line numbers of the file do not shift.
    const size_t block = text.find("[" + place + "]\n");
    EXPECT_NE(block, std::string::npos) << place;
    const size_t line = text.find("\nvalue ", block) + 1;
    return text.replace(line, text.find('\n', line) - line, "value " + value);
  }
  static std::string Replace(std::string text, const std::string& from, const std::string& to) {
    // Only the first occurrence is replaced. If there is none, the expectation reports the missing
    // text and std::string::replace then throws, which ends the test.
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  }
  // The line number of the first line holding a text.
  static int LineOf(const std::string& text, const std::string& what) {
    // Counts the newlines before the match and adds one: a text on the first line gives 1, and one
    // after two newlines gives 3. A text that is not found gives -1.
    const size_t at = text.find(what);
    return at == std::string::npos ? -1 : int(std::count(text.begin(), text.begin() + at, '\n')) + 1;
  }

  TempDir io_, state_;
};

TEST_F(SettingsProgram, AnExportImportedChangesNothingAndExportsTheSameBytesAgain) {
  const std::string first = Export();
  EXPECT_NE(first.find("\n[Boot > Start-up Logo]\nkind one-of\noffset 561\nwidth 1\nvalue Enabled\n"), std::string::npos);
  EXPECT_NE(first.find("\n[Main > Processor > Virtualization > Virtualization Technology]\n"), std::string::npos);
  // Taken after the first export, because that run is the one that creates the machine. The import
  // below must then leave even the boot count alone.
  const auto before = StateFiles();
  const Result r = Run({"settings", "import", File("s.txt", first)});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("s.txt: nothing changed: "), std::string::npos) << r.out;
  EXPECT_EQ(StateFiles(), before) << "an import that changes nothing leaves the state as it was";
  EXPECT_EQ(Export(), first);
  // The JSON form says the same and reads back the same.
  const std::string json = Export({"--json"});
  const auto doc = nlohmann::json::parse(json);
  // "fingerprint " is 12 characters long, and the value after it 14: "crc32:" and eight hex
  // digits.
  EXPECT_EQ(doc["fingerprint"], first.substr(first.find("fingerprint ") + 12, 14));
  size_t blocks = 0;
  // Every block header starts a line with a bracket, so counting those gives the number of
  // settings the JSON form must list.
  for (size_t at = first.find("\n["); at != std::string::npos; at = first.find("\n[", at + 1)) ++blocks;
  ASSERT_EQ(doc["settings"].size(), blocks);
  for (const auto& s : doc["settings"])
    for (const char* member : {"path", "prompt", "kind", "offset", "width", "value", "default", "options", "range", "state"})
      EXPECT_TRUE(s.contains(member)) << s.dump() << " lacks " << member;
  const Result j = Run({"settings", "import", File("s.json", json)});
  ASSERT_EQ(j.status, 0) << j.err;
  EXPECT_NE(j.out.find("nothing changed"), std::string::npos) << j.out;
}

TEST_F(SettingsProgram, TwoSettingsChangedInTheFileReachThePagesAndOnlyTheirBytes) {
  const std::string text = Export();
  const std::vector<uint8_t> before = SetupBytes();
  std::string changed = WithValue(WithValue(text, "Boot > Start-up Logo", "Disabled"), "Boot > Boot Menu Timeout", "42");
  const std::string file = File("changed.txt", changed);

  const auto state = StateFiles();
  // The dry run comes first, on the same file, so the real import starts from an unchanged machine
  // and must report the same two changes.
  const Result dry = Run({"settings", "import", "--dry-run", file});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.out, file + ": 2 settings would change (dry run: nothing was saved):\n"
                            "  Boot > Start-up Logo: Enabled -> Disabled\n"
                            "  Boot > Boot Menu Timeout: 3 -> 42\n");
  EXPECT_EQ(StateFiles(), state) << "a dry run saves nothing";

  const Result r = Run({"settings", "import", file});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, file + ": 2 settings changed:\n"
                          "  Boot > Start-up Logo: Enabled -> Disabled\n"
                          "  Boot > Boot Menu Timeout: 3 -> 42\n"
                          "saved: Setup EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9 size 1956\n");
  EXPECT_EQ(std::stoi(StateFiles()["boot-count"]), std::stoi(state.at("boot-count")) + 1) << "one boot, as a browser save";
  const std::vector<uint8_t> after = SetupBytes();
  ASSERT_EQ(after.size(), before.size());
  // Every byte of the record is compared, not only the two changed ones, so an import that rewrote
  // a neighbouring setting or the timeout's second byte would fail here.
  for (size_t i = 0; i < after.size(); ++i) {
    if (i == kStartUpLogo) EXPECT_EQ(after[i], 0);
    else if (i == kBootMenuTimeout) EXPECT_EQ(after[i], 42);
    else EXPECT_EQ(after[i], before[i]) << "byte " << i;
  }
  // A new process draws the page from the saved state, so this also shows that the values survive
  // the import's own process.
  const Result show = Run({"show", "16"});
  EXPECT_NE(show.out.find("Start-up Logo                   [Disabled]"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("Boot Menu Timeout               [42]"), std::string::npos) << show.out;

  // The machine and the first export now differ in just these two.
  const Result diff = Run({"settings", "diff", File("first.txt", text)});
  // The diff command's status tells the cases apart: 0 for no differences, 1 for some, and 2 when
  // the command is refused.
  EXPECT_EQ(diff.status, 1) << diff.err;
  // "2 differences" and its newline are 14 characters, so this compares the last line of the
  // report.
  EXPECT_EQ(diff.out.substr(diff.out.size() - 14), "2 differences\n") << diff.out;
  EXPECT_NE(diff.out.find("Boot > Boot Menu Timeout\n"), std::string::npos);
  // With two files the comparison is between them. The imported file equals a new export of the
  // machine, so the import took over all of it.
  const Result same = Run({"settings", "diff", file, File("again.txt", Export())});
  EXPECT_EQ(same.status, 0) << same.out << same.err;
  EXPECT_EQ(same.out, "0 differences\n");
}

TEST_F(SettingsProgram, BadFilesAreRefusedWithTheirLineAndTheStateUntouched) {
  const std::string text = Export();
  std::string other = text;
  // "fingerprint crc32:" is 18 characters long; the eight digits after it are overwritten, and the
  // rest of the file stays valid.
  other.replace(other.find("fingerprint crc32:") + 18, 8, "00000000");
  // The value 7 is within the range and the other lines fit the question, so being listed twice is
  // the only fault of this block.
  const std::string timeout = "[Boot > Boot Menu Timeout]\nkind numeric\noffset 563\nwidth 2\nvalue 7\n";
  struct Case {
    const char* what;
    std::string text;
    std::string message;  // line and reason, as reported
    int line;             // the line of the message, or 0
  };
  // Each text has one fault. The binary one needs its length of 26 given, since it holds zero
  // bytes: 16 for the first line, then 0x7F at byte 16, "ELF" and six more. Its literal is split
  // after \x7f because the E would otherwise be read as a hex digit. The greyed case is judged on
  // the record as the file would leave it: the same file turns Event Logging off, and that greys
  // Logging Detail.
  const std::vector<Case> cases = {
      {"an unknown option", WithValue(text, "Boot > Start-up Logo", "Sometimes"),
       ": Boot > Start-up Logo: \"Sometimes\" is not an option of this question (options: 1 = Enabled, 0 = Disabled)", 1},
      {"a number out of range", WithValue(text, "Boot > Boot Menu Timeout", "601"),
       ": Boot > Boot Menu Timeout: 601 is outside the range 0 to 600", 1},
      {"a question that does not exist", Replace(text, "[Power > Wake on LAN]", "[Power > Wake on WAN]"),
       ": Power > Wake on WAN: no question of these form sets has this place and prompt", 1},
      {"a duplicated question", Replace(text, "\nend\n", "\n" + timeout + "end\n"),
       ": Boot > Boot Menu Timeout: the question is listed a second time (first at line ", 1},
      {"a truncated block", text.substr(0, text.find("\nvalue", text.find("[Boot > Boot Menu Timeout]"))) + "\n",
       ": Boot > Boot Menu Timeout: the block is incomplete: it has no value line", 1},
      {"a binary file", std::string("settings-file 1\n\x7f" "ELF\x02\x01\x01\0\0\0", 26),
       ":2: this is not a text file: byte 16 is 0x7F (a control character)", 0},
      {"a file from other form packs", other, ": the file comes from other form packs (fingerprint crc32:00000000)", 1},
      {"a setting greyed by the file itself",
       WithValue(WithValue(text, "Diagnostics > Event Logging", "Disabled"), "Diagnostics > Logging Detail", "3"),
       ": Diagnostics > Logging Detail: the question is greyed on the record this file would leave (grayoutif "
       "EventLogging == 0)",
       1},
      {"a password given a value",
       Replace(text, "kind callback\noffset 1664\nwidth 64\n", "kind callback\noffset 1664\nwidth 64\nvalue \"letmein\"\n"),
       ": the driver answers this question through its callback (key 33): a settings file cannot set it", 1},
  };
  // One snapshot serves all cases: since none may change the state, a case that did would fail at
  // its own comparison.
  const auto before = StateFiles();
  for (const Case& c : cases) {
    const std::string file = File("bad.txt", c.text);
    const Result r = Run({"settings", "import", file});
    EXPECT_EQ(r.status, 2) << c.what << "\n" << r.out;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << "\n" << r.err;
    EXPECT_NE(r.err.find("setupsim: " + file + ": "), std::string::npos) << c.what << r.err;
    EXPECT_NE(r.err.find("; nothing was applied\n"), std::string::npos) << c.what << r.err;
    if (c.line) {
      // The message names a line of the file: the one with the fault.
      const size_t colon = r.err.find(file + ":") + file.size() + 1;
      const int line = std::atoi(r.err.c_str() + colon);
      EXPECT_GT(line, 0) << c.what << r.err;
    }
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(StateFiles(), before) << c.what << ": a refused import leaves the state untouched";
  }
  // The unknown option is reported at its value line.
  const std::string bad = WithValue(text, "Boot > Start-up Logo", "Sometimes");
  const Result r = Run({"settings", "import", File("bad.txt", bad)});
  EXPECT_NE(r.err.find("bad.txt:" + std::to_string(LineOf(bad, "value Sometimes")) + ": Boot > Start-up Logo:"),
            std::string::npos)
      << r.err;

  // Every fault of a file at once, in the order of its lines.
  const std::string many = WithValue(WithValue(text, "Boot > Start-up Logo", "Sometimes"), "Boot > Boot Menu Timeout", "601");
  // Both faults must come out of one run, so reading goes on after the first bad value.
  const Result all = Run({"settings", "import", File("many.txt", many)});
  EXPECT_EQ(all.status, 2);
  EXPECT_LT(all.err.find("Start-up Logo"), all.err.find("Boot Menu Timeout")) << all.err;
  EXPECT_NE(all.err.find("2 errors; nothing was applied"), std::string::npos) << all.err;
}

TEST_F(SettingsProgram, WithForceAFileFromOtherFormPacksAppliesWhatStillMatches) {
  // Three things are then put wrong around this good change: the fingerprint, the name of one
  // question and the offset of another. With --force the two blocks that no longer match are left
  // out, and the timeout alone is changed.
  std::string text = WithValue(Export(), "Boot > Boot Menu Timeout", "9");
  text.replace(text.find("fingerprint crc32:") + 18, 8, "00000000");
  text = Replace(text, "[Power > Wake on LAN]", "[Power > Wake on WAN]");
  text = Replace(text, "[Boot > Start-up Logo]\nkind one-of\noffset 561", "[Boot > Start-up Logo]\nkind one-of\noffset 600");
  const std::string file = File("old.txt", text);
  const Result r = Run({"settings", "import", "--force", file});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("from other form packs (crc32:00000000; these are crc32:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2 blocks are left out"), std::string::npos) << r.out;
  // The line reported for a block left out is that of its header, here the renamed one.
  EXPECT_NE(r.out.find("left out: " + file + ":" + std::to_string(LineOf(text, "[Power > Wake on WAN]")) +
                       ": Power > Wake on WAN: no question"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Boot > Start-up Logo: the question is at offset 561, width 1 in these form sets"), std::string::npos);
  EXPECT_NE(r.out.find("1 setting changed:\n  Boot > Boot Menu Timeout: 3 -> 9\n"), std::string::npos) << r.out;
  EXPECT_EQ(SetupBytes()[kBootMenuTimeout], 9);
}

TEST_F(SettingsProgram, NoExportHoldsAPasswordItsHashOrATypedText) {
  const std::string password = "Corr3ct-Horse";
  // The script comes from standard input. It gives the same password to keys 34 and 35, and the
  // answer S is required below, because a search for secrets proves little if no password was
  // accepted.
  const Result set = Run({"run", "-"}, "boot\nsignal PasswordStateEvent\n"
                                       "callback main 34 text \"" + password + "\"\n"
                                       "callback main 35 text \"" + password + "\"\n"
                                       "callback main 144 text \"TypedTag77\"\n");
  ASSERT_EQ(set.status, 0) << set.err;
  ASSERT_NE(set.out.find("answer: S"), std::string::npos) << set.out;
  // The hashes the password service keeps.
  std::string hashes;
  const auto store = nlohmann::json::parse(ReadFile(fs::path(State()) / "variables.json"));
  for (const auto& v : store["variables"])
    if (v["name"] == "PasswordHashes") hashes = v["data"].get<std::string>();
  // The second hash piece is cut at digit 32. A text of exactly 32 digits would give an empty
  // piece, and an empty string is found in any text.
  ASSERT_GT(hashes.size(), 32u);
  std::string hex_password, wide_password;
  // Builds the password in hex as it would look in a stored record, once with one byte a character
  // and once with two: 'C' is "43" in the first and "4300" in the second. The cast keeps a
  // negative char from printing as more than two digits.
  for (char c : password) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(c));
    hex_password += two;
    wide_password += std::string(two) + "00";
  }
  // The text form, the JSON form and a translated export are each searched, as each could leak on
  // its own.
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"--json"}, {"--lang", "fra"}}) {
    const std::string out = Export(args);
    for (const std::string& secret : {password, hex_password, wide_password, hashes.substr(0, 16), hashes.substr(32, 16)})
      EXPECT_EQ(out.find(secret), std::string::npos) << "an export holds " << secret;
    // Makes sure the secrets are missing because they are withheld, not because the password
    // questions were dropped from the export.
    EXPECT_NE(out.find("1664"), std::string::npos) << "the password questions are listed, at their offset";
  }
}

TEST_F(SettingsProgram, FilesAreReadOnlyFromRegularFilesOrStandardInputWithinABound) {
  const std::string text = Export();
  const Result in = Run({"settings", "import", "-"}, WithValue(text, "Boot > Boot Menu Timeout", "5"));
  ASSERT_EQ(in.status, 0) << in.err;
  EXPECT_NE(in.out.find("<stdin>: 1 setting changed:"), std::string::npos) << in.out;

  // Opening a FIFO for reading normally waits for a writer, and none ever comes here. The program
  // has to refuse it by its type, or this run would not end.
  const fs::path fifo = io_.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string big = text;
  // 5 << 20 is 5,242,880 bytes, above the limit of 4 MiB, which is 4,194,304.
  big.insert(big.find("\nend\n"), std::string(5 << 20, '#') + "\n");
  const std::vector<std::pair<std::string, std::string>> refused = {
      {io_.path().string(), ": is not a regular file"},
      {fifo.string(), ": is not a regular file"},
      {(io_.path() / "none.txt").string(), ": cannot be read: No such file or directory"},
      {File("big.txt", big), "holds " + std::to_string(big.size()) + " bytes, more than the 4 MiB a settings file may hold"},
  };
  for (const auto& [file, message] : refused) {
    const Result r = Run({"settings", "import", file});
    EXPECT_EQ(r.status, 2) << file;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
  }
  // The same text through standard input is refused by a message without a size, where the one for
  // the regular file gives its exact size.
  const Result flood = Run({"settings", "import", "-"}, big);
  EXPECT_EQ(flood.status, 2);
  EXPECT_EQ(flood.err, "setupsim: <stdin>: holds more than the 4 MiB a settings file may hold\n");
  // Standard input can be read only once, so it can't stand for both sides of a comparison.
  EXPECT_EQ(Run({"settings", "diff", "-", "-"}).status, 2);
  EXPECT_NE(Run({"settings", "import", "--fresh", File("s.txt", text)}).err.find("takes no --fresh"), std::string::npos);
}

TEST_F(SettingsProgram, AnOutputThatCannotBeWrittenFailsWithItsCause) {
  const std::string text = Export();  // the machine exists
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  setupsim_test::RunOptions options;
  // Runs in the child after its pipes are in place and just before the program starts, so it
  // replaces the standard output pipe. Every write to /dev/full fails with "No space left on
  // device", while standard error still reaches the test.
  options.in_child = [] {
    const int fd = ::open("/dev/full", O_WRONLY);
    ::dup2(fd, 1);
  };
  // Run has no way to pass in_child, so the program is started directly here and the state option
  // has to be given by hand.
  const Result r = setupsim_test::RunProgram({"settings", "export", "--state", State()}, io_.path(), options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "setupsim: standard output: cannot be written: No space left on device\n");
  // An import whose report cannot be written has saved: it says so by its
  // status, and the settings are in "Setup".
  const std::string changed = File("changed.txt", WithValue(text, "Boot > Boot Menu Timeout", "10"));
  const Result in = setupsim_test::RunProgram({"settings", "import", changed, "--state", State()}, io_.path(), options);
  EXPECT_EQ(in.status, 1);
  EXPECT_EQ(in.err, "setupsim: standard output: cannot be written: No space left on device\n");
  // The saving comes before the report, so status 1 from an import doesn't mean that nothing was
  // applied.
  EXPECT_EQ(SetupBytes()[kBootMenuTimeout], 10);
}

TEST_F(SettingsProgram, AFrenchExportIsReadInFrenchAndJsonFaultsNameTheirEntry) {
  const std::string fra = Export({"--lang", "fra"});
  EXPECT_NE(fra.find("\nlanguage fra\n"), std::string::npos);
  EXPECT_NE(fra.find("[Démarrage > Logo de démarrage]"), std::string::npos) << fra.substr(0, 2000);
  // The value is given as the number 0 and not as an option's French text, and the import gets no
  // language option: the file itself carries the line "language fra".
  const Result r = Run({"settings", "import", File("fra.txt", WithValue(fra, "Démarrage > Logo de démarrage", "0"))});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Démarrage > Logo de démarrage: "), std::string::npos) << r.out;
  EXPECT_EQ(SetupBytes()[kStartUpLogo], 0);

  // The ordered type keeps the members in the order of the export; the plain one would sort them
  // by name when dumped.
  auto doc = nlohmann::ordered_json::parse(Export({"--json"}));
  size_t logo = 0;
  for (size_t i = 0; i < doc["settings"].size(); ++i)
    if (doc["settings"][i]["prompt"] == "Start-up Logo") logo = i;
  // Two faults in neighbouring entries: a number that is no option's value, and an offset written
  // as a string. Faults in JSON are placed by their index in the settings array, counted from 0,
  // and not by line.
  doc["settings"][logo]["value"] = 5;
  doc["settings"][logo + 1]["offset"] = "562";
  const Result j = Run({"settings", "import", File("bad.json", doc.dump(1))});
  EXPECT_EQ(j.status, 2);
  EXPECT_NE(j.err.find("bad.json: /settings/" + std::to_string(logo + 1) +
                       ": Boot > Num Lock at Start-up: offset: a whole number from 0 to 65535"),
            std::string::npos)
      << j.err;
  // With the offset a number again, the value 5 is the one fault left, and the message must name
  // the logo's entry.
  doc["settings"][logo + 1]["offset"] = 562;
  const Result v = Run({"settings", "import", File("bad.json", doc.dump(1))});
  EXPECT_NE(v.err.find("bad.json: /settings/" + std::to_string(logo) +
                       ": Boot > Start-up Logo: 5 is not the value of an option of this question"),
            std::string::npos)
      << v.err;
}

}  // namespace
