// Scripted sessions, as `setupsim run` runs them, over the platform-state
// refresh, the log pages, the information list and the capability items:
// the platform's late installations, the texts shown and the export's
// strings, label op-codes, variables and settings.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "setup/setup_data.h"
#include "setupsim_test_support.h"
#include "sim/browser/script.h"
#include "sim/browser/session.h"

namespace {

namespace sb = sim::browser;

// Runs a script on the built-in notebook with a patch applied, in a fresh
// state directory that outlives the session when `dir` is given.
std::string RunSession(const std::string& script, const std::string& patch = "{}",
                       setupsim_test::TempDir* dir = nullptr) {
  setupsim_test::TempDir own;
  // The caller's directory is used when given, otherwise the local one. Both are set up before the
  // session, and locals are destroyed in reverse order, so the session ends while its state
  // directory still exists.
  setupsim_test::TempDir& where = dir ? *dir : own;
  nlohmann::json profile = sim::DefaultProfileJson();
  // A merge patch joins objects member by member, removes a member set to null and replaces arrays
  // whole. A patch that names one array entry therefore drops the others, and the default "{}"
  // leaves the profile as it is.
  profile.merge_patch(nlohmann::json::parse(patch));
  const auto file = where.path() / "notebook.json";
  // The stream is a temporary: it is flushed and closed at the end of this statement, so the
  // session below finds a complete file.
  std::ofstream(file) << profile.dump();
  sb::Session session({.profile_file = file, .state_dir = where.path() / "state"});
  std::ostringstream out;
  sb::RunScript(sb::ParseScript(script, "session.txt"), session, out);
  return out.str();
}

nlohmann::json LastExport(const std::string& out) {
  // Looks for an opening brace alone on its line, which nested, indented objects don't give.
  // Everything from there to the end of the output is parsed, so the export must be the last step
  // that prints: trailing text makes the parse throw.
  const size_t at = out.rfind("\n{\n");
  if (at == std::string::npos) throw std::runtime_error("no export in:\n" + out);
  return nlohmann::json::parse(out.substr(at + 1));
}

// Returns a reference into doc, as Label does through it, so doc must be a named object that
// outlives the result.
const nlohmann::json& MainPage(const nlohmann::json& doc) {
  for (const auto& f : doc["formsets"])
    if (f["class"] == 1) return f;
  throw std::runtime_error("no main page");
}

// The token must be present: the const operator[] neither inserts a missing key nor reports it
// with an exception.
std::string Text(const nlohmann::json& doc, int token) { return MainPage(doc)["strings"][std::to_string(token)]["eng"]; }

const nlohmann::json& Label(const nlohmann::json& doc, int label) { return MainPage(doc)["labels"][std::to_string(label)]; }

// The record is stored as hex, two digits a byte, so offset 561 is read from characters 1122 and
// 1123. Without a "Setup" variable the result is -1, which no byte can equal.
int SetupByte(const nlohmann::json& doc, size_t offset) {
  for (const auto& v : doc["variables"])
    if (v["name"] == "Setup") return std::stoi(v["data"].get<std::string>().substr(2 * offset, 2), nullptr, 16);
  return -1;
}

size_t SettingCalls(const nlohmann::json& doc, const std::string& op, int id) {
  size_t n = 0;
  for (const auto& c : doc["settings"])
    if (c["op"] == op && c["id"] == id) ++n;
  return n;
}

std::vector<nlohmann::json> Exports(const std::string& out) {
  std::vector<nlohmann::json> docs;
  // Each document runs from a brace alone on its line to the next closing brace alone on its line.
  // With at = 10 and end = 50 the piece is characters 11 to 52, which takes in the closing brace
  // at 51 and its newline.
  for (size_t at = out.find("\n{\n"); at != std::string::npos; at = out.find("\n{\n", at + 1)) {
    const size_t end = out.find("\n}\n", at);
    docs.push_back(nlohmann::json::parse(out.substr(at + 1, end + 2 - at)));
  }
  return docs;
}

std::vector<std::string> Answers(const std::string& out) {
  std::vector<std::string> answers;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("answer: ", 0) == 0) answers.push_back(line.substr(8));
  return answers;
}

TEST(PlatformPagesScripts, TheInfoReadyInstallationsOfAScript) {
  // Both protocols are held back at boot, so the script decides when each one arrives. The three
  // exports show the state before, between and after the two installations.
  const std::string out = RunSession(
      "boot\nreboot\nexport\ninstall InfoReadyProtocol\nexport\ninstall InfoReadyProtocol2\nexport\n",
      R"({"platform_info": {"ready": {"installations": 2}},
          "boot": {"held_back": ["InfoReadyProtocol", "InfoReadyProtocol2"]}})");
  const std::vector<nlohmann::json> docs = Exports(out);
  ASSERT_EQ(docs.size(), 3u);
  EXPECT_EQ(Text(docs[0], 1343), "Profile: Standard") << "the mode texts wait for the platform";
  EXPECT_TRUE(Label(docs[0], 0x6000).empty()) << "so does the information list";
  EXPECT_EQ(docs[0]["held_back"], (nlohmann::json{"InfoReadyProtocol", "InfoReadyProtocol2"}));

  EXPECT_EQ(Text(docs[1], 1343), "Profile: Balanced");
  EXPECT_EQ(Text(docs[1], 1347), "Power Source: AC Adapter");
  EXPECT_EQ(SetupByte(docs[1], SetupField::ModeTextShown), 1);
  // Three lines after the first installation and six after the second: the list is appended to,
  // not rebuilt. The same goes for the reads of setting 1219, one and then two.
  EXPECT_EQ(Label(docs[1], 0x6000).size(), 3u);
  EXPECT_EQ(Text(docs[1], 1435), "= 00:1F:3B:6A:42:C7");
  EXPECT_EQ(SettingCalls(docs[1], "get", 1219), 1u);

  EXPECT_EQ(Label(docs[2], 0x6000).size(), 6u) << "a second set of lines";
  EXPECT_EQ(SettingCalls(docs[2], "get", 1219), 2u) << "the mode texts again";
  EXPECT_EQ(SettingCalls(docs[2], "get", 50718), 3u) << "registration and two installations";
}

TEST(PlatformPagesScripts, TheBuiltInNotebooksPlatformAndLogPages) {
  const std::string out = RunSession("boot\nreboot\nshow main\nexport\n");
  // The texts are matched with their column spacing, so a change in the page layout fails here as
  // well as a change in the data.
  for (const char* line : {"07/08/2010    09:15:02          System firmware updated",
                           "07/11/2010  10:03:26   Correctable memory error 0012  00ab:0001",
                           "Wireless MAC Address            = 00:1F:3B:6A:42:C7", "Docking                         Port Replicator",
                           "Feature Set                     Standard", "Profile: Balanced", "Extended Options"})
    EXPECT_NE(out.find(line), std::string::npos) << line << " in:\n" << out;
  const nlohmann::json doc = LastExport(out);
  EXPECT_EQ(Label(doc, 0x5000).size(), 3u);
  EXPECT_EQ(Label(doc, 0x5100).size(), 4u);
  EXPECT_EQ(Label(doc, 0x5300)[0]["op"], "TEXT");
  EXPECT_EQ(Label(doc, 0x9000)[0]["op"], "REF");
  EXPECT_EQ(Label(doc, 0xC000).size(), 6u) << "ONE_OF, four options, END_ONE_OF";
  EXPECT_EQ(Label(doc, 0xC001).size(), 6u);
  EXPECT_EQ(Text(doc, 1091), "Graphics Device");
  EXPECT_EQ(Text(doc, 1303), "Standard");
  for (size_t at : {SetupField::LogHasEntries1, SetupField::LogHasEntries3, SetupField::LogHasEntries4,
                    SetupField::LogType2Present, SetupField::FeatureComboKnown, SetupField::PlatformPairA,
                    SetupField::PlatformPairB, SetupField::ExtraFormPresent, SetupField::Setting50718Present})
    EXPECT_EQ(SetupByte(doc, at), 1) << at;
  EXPECT_EQ(SettingCalls(doc, "set", 1028), 1u);
  EXPECT_EQ(SettingCalls(doc, "set", 1573), 1u);
  EXPECT_EQ(SettingCalls(doc, "set", 1579), 1u);
}

TEST(PlatformPagesScripts, LogsClearedByTheirKeysStayEmptyAfterAReboot) {
  // Four callbacks give four answers in order. Key 211 is called twice, first with 1936 at 1 and
  // then at 0, and only the second call is answered "P"; key 208 answers "B".
  const std::string out = RunSession(
      "boot\nreboot\n"
      "callback main 211 set 1936=1\n"  // the gate closed: nothing
      "callback main 211 set 1936=0\n"
      "callback main 208 set 1937=0\n"
      "callback main 212 set 1938=0\n"  // a key of the range without a log
      "export\nreboot\nshow main\nexport\n");
  const std::vector<std::string> answers = Answers(out);
  const std::vector<nlohmann::json> docs = Exports(out);
  ASSERT_EQ(answers.size(), 4u) << out;
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(answers, (std::vector<std::string>{"none", "P", "B", "none"}));

  // The same checks hold for the export before the reboot and the one after it. On the untouched
  // notebook these labels hold three and four lines; cleared, each is down to the single line with
  // text 1393.
  for (const nlohmann::json& doc : docs) {
    for (int label : {0x5000, 0x5100}) {
      ASSERT_EQ(Label(doc, label).size(), 1u) << label;
      EXPECT_EQ(Label(doc, label)[0]["text"], 1393) << "the empty-log line at " << label;
    }
    EXPECT_EQ(Label(doc, 0x5200).size(), 2u) << "the thermal log was not cleared";
  }
  const nlohmann::json& after = docs[1];
  // The flags follow the logs: 0 for the two cleared ones and 1 for the one left alone, so
  // clearing does not spread to a neighbour.
  EXPECT_EQ(SetupByte(after, SetupField::LogHasEntries1), 0);
  EXPECT_EQ(SetupByte(after, SetupField::LogHasEntries4), 0);
  EXPECT_EQ(SetupByte(after, SetupField::LogHasEntries3), 1);
  for (size_t gate : {SetupField::LogClearGate1, SetupField::LogClearGate4, SetupField::LogClearGate3})
    EXPECT_EQ(SetupByte(after, gate), 1) << "the gates are back at 1 after the reboot: " << gate;
  EXPECT_NE(out.find("System Event Log\n        No entries in this log.\n        Clear System Event Log          [Keep]  (greyed)"),
            std::string::npos)
      << out;
}

}  // namespace
