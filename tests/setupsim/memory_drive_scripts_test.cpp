// The memory and drive pages through `setupsim run`: scripts that change
// the stored board id and SATA mode, reboot, and read the pages with show
// and export, as a bug report would.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "setupsim_test_support.h"
#include "sim/browser/script.h"
#include "sim/browser/session.h"

namespace {

namespace sb = sim::browser;

// Runs a script on a fresh state directory, on the built-in notebook with
// a merge patch; returns what it printed.
std::string RunScript(const std::string& text, const std::string& patch = "") {
  setupsim_test::TempDir dir;
  nlohmann::json profile = sim::DefaultProfileJson();
  if (!patch.empty()) profile.merge_patch(nlohmann::json::parse(patch));
  const auto file = dir.path() / "profile.json";
  std::ofstream(file) << profile.dump();
  sb::Session session({.profile_file = file, .state_dir = dir.path() / "state"});
  std::ostringstream out;
  sb::RunScript(sb::ParseScript(text, "script.txt"), session, out);
  return out.str();
}

// The text of a token of the form set of a class in the last export.
std::string Exported(const std::string& out, int form_class, int token) {
  const auto doc = nlohmann::json::parse(out.substr(out.rfind("\n{") + 1));
  for (const auto& set : doc["formsets"])
    if (set["class"] == form_class) return set["strings"].value(std::to_string(token), nlohmann::json{})["eng"];
  return "<none>";
}

// A line of `show`: the prompt in a column of 32 characters, then the value
// (whose leading blanks `show` drops).
std::string Line(std::string prompt, const std::string& value) {
  prompt.resize(32, ' ');
  return prompt + value;
}

bool Shows(const std::string& out, const std::string& text) { return out.find(text) != std::string::npos; }

TEST(MemoryPageScript, TheFourSocketBoardShowsEverySocket) {
  const std::string out = RunScript(
      "boot\n"
      "show main\n"
      "set 549=7\n"
      "save\n"
      "reboot\n"
      "show main\n"
      "export\n",
      R"({"memory_controller": {"channels": [{"first_module_end": 32, "channel_end": 48},
                                             {"first_module_end": 32, "channel_end": 32}]}})");
  const size_t second = out.find("boot 2:");
  ASSERT_NE(second, std::string::npos) << out;
  const std::string before = out.substr(0, second), after = out.substr(second);
  EXPECT_TRUE(Shows(before, Line("Total Memory", "5120 MB (DDR3:1067 MHz)"))) << before;
  EXPECT_TRUE(Shows(before, Line("Memory Type", "= DDR3 SDRAM"))) << before;
  EXPECT_TRUE(Shows(before, Line("Usable Memory", "= 4085 MB"))) << before;
  EXPECT_FALSE(Shows(before, "Channel A, Socket 1")) << before;
  EXPECT_TRUE(Shows(after, Line("Channel A, Socket 1", "1024 MB (DDR3)"))) << after;
  EXPECT_TRUE(Shows(after, Line("Channel B, Socket 1", "0 MB (DDR3)"))) << after;
  EXPECT_EQ(Exported(out, 4, 916), "5120 MB (DDR3:1067 MHz)");
  EXPECT_EQ(Exported(out, 1, 1004), "= 1067 MHz");
}

TEST(DrivePagesScript, TheSataModeSetInSetupReachesBothPages) {
  // The drives' placement follows the controller mode, which the platform
  // takes from "Setup" at the next power-on.
  const std::string out = RunScript(
      "boot\n"
      "reboot\n"
      "show main chipset\n"
      "set 322=0\n"
      "save\n"
      "reboot\n"
      "show main chipset\n"
      "export\n",
      R"({"sata": {"drives": [{"port": 0, "model": "First Disk", "sectors": 976773168},
                              {"port": 2, "model": "Slave Disk", "sectors": 16514064},
                              {"port": 3, "model": "BD-RE Writer", "atapi": true}]}})");
  const size_t ide = out.find("boot 3:");
  ASSERT_NE(ide, std::string::npos) << out;
  const std::string ahci_part = out.substr(0, ide), ide_part = out.substr(ide);
  EXPECT_TRUE(Shows(ahci_part, Line("SATA Port 0", "= 500 GB HDD"))) << ahci_part;
  EXPECT_TRUE(Shows(ahci_part, Line("SATA Port 3", "= BD Rewriter"))) << ahci_part;
  EXPECT_TRUE(Shows(ahci_part, Line("Slave Disk     (8.4GB)", "SUPPORTED"))) << ahci_part;
  EXPECT_TRUE(Shows(ahci_part, "BD-RE Writer   ATAPI")) << ahci_part;
  EXPECT_TRUE(Shows(ahci_part, Line("SATA Port 4", "= Not Installed"))) << ahci_part;
  // IDE mode: port 3 is the secondary slave, still the summary's port 3;
  // ports 4 and 5 say that IDE mode does not use them.
  EXPECT_TRUE(Shows(ide_part, Line("SATA Port 3", "= BD Rewriter"))) << ide_part;
  EXPECT_TRUE(Shows(ide_part, Line("SATA Port 4", "= Not Available in IDE Mode"))) << ide_part;
  EXPECT_EQ(Exported(out, 4, 656), "Slave Disk     (8.4GB)");
  EXPECT_EQ(Exported(out, 4, 679), "SUPPORTED");
  EXPECT_EQ(Exported(out, 1, 1227), "= 500 GB HDD");
}

TEST(MemoryPageScript, ADataHubInstalledLateIsNotRead) {
  // The detail reads the data hub only while the form sets register: one
  // that a platform installs later leaves the detail's texts as they were,
  // while the summary, which needs no data hub, is shown.
  const std::string out = RunScript("boot\ninstall DataHubProtocol\nshow main\nexport\n",
                                    R"({"boot": {"held_back": ["DataHubProtocol"]}})");
  EXPECT_EQ(Exported(out, 1, 1004), "= Unknown");
  EXPECT_EQ(Exported(out, 1, 916), "4096 MB (DDR3:1067 MHz)");
  EXPECT_TRUE(Shows(out, Line("Memory Speed", "= Unknown"))) << out;
}

}  // namespace
