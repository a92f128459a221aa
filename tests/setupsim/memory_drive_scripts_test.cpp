// The memory and drive pages through `setupsim run`: scripts on boards and
// SATA modes the platform keeps in "Setup", over a reboot, reading the
// pages with show and export, as a bug report would.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "script_session.h"

namespace {

using setupsim_test::ExportedText;
using setupsim_test::LastExport;
using setupsim_test::RunPatchedScript;

// A line of `show`: the prompt in a column of 32 characters, then the value
// (whose leading blanks `show` drops).
std::string Line(std::string prompt, const std::string& value) {
  prompt.resize(32, ' ');
  return prompt + value;
}

bool Shows(const std::string& out, const std::string& text) { return out.find(text) != std::string::npos; }

TEST(MemoryPageScript, TheFourSocketBoardShowsEverySocket) {
  const std::string out = RunPatchedScript(
      "boot\n"
      "show main\n"
      "reboot\n"
      "show main\n"
      "export\n",
      // The four-socket board: its driver writes the board id into "Setup"
      // from the second power-on, once the first boot has created the record.
      R"({"boot": {"factory_boots": 0}, "board": {"board_id": 7},
          "memory_controller": {"channels": [{"first_module_end": 32, "channel_end": 48},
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
  EXPECT_EQ(ExportedText(LastExport(out), 4, 916), "5120 MB (DDR3:1067 MHz)");
  EXPECT_EQ(ExportedText(LastExport(out), 1, 1004), "= 1067 MHz");
}

TEST(DrivePagesScript, TheSataModeSetInSetupReachesBothPages) {
  // The drives' placement follows the controller mode, which the platform
  // takes from "Setup" at the next power-on.
  const std::string out = RunPatchedScript(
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
  EXPECT_EQ(ExportedText(LastExport(out), 4, 656), "Slave Disk     (8.4GB)");
  EXPECT_EQ(ExportedText(LastExport(out), 4, 679), "SUPPORTED");
  EXPECT_EQ(ExportedText(LastExport(out), 1, 1227), "= 500 GB HDD");
}

TEST(MemoryPageScript, ADataHubInstalledLateIsNotRead) {
  // The detail reads the data hub only while the form sets register: one
  // that a platform installs later leaves the detail's texts as they were,
  // while the summary, which needs no data hub, is shown.
  const std::string out = RunPatchedScript("boot\ninstall DataHubProtocol\nshow main\nexport\n",
                                    R"({"boot": {"held_back": ["DataHubProtocol"]}})");
  EXPECT_EQ(ExportedText(LastExport(out), 1, 1004), "= Unknown");
  EXPECT_EQ(ExportedText(LastExport(out), 1, 916), "4096 MB (DDR3:1067 MHz)");
  EXPECT_TRUE(Shows(out, Line("Memory Speed", "= Unknown"))) << out;
}

TEST(MemoryPageScript, ADataHubThatNeverEndsItsWalkDoesNotHoldTheBoot) {
  // The hub goes round its records again instead of ending the walk: the
  // boot completes, the detail shows what the records say, and the walk
  // stops after its bound, once per boot.
  const std::string out = RunPatchedScript(
      "boot\nshow main\nexport\n",
      R"({"data_hub": {"endless": true, "records": [
            {"type": 3, "memory_type": 24, "speed": 1333, "sub_instance": 1},
            {"type": 5, "sub_instance": 1, "start": 0, "end": "0x3FFFFFFF", "row_position": 1}]}})");
  EXPECT_NE(out.find("boot 1: entry status 0x0000000000000000 (EFI_SUCCESS)"), std::string::npos) << out;
  const nlohmann::json doc = LastExport(out);
  EXPECT_EQ(ExportedText(doc, 1, 1004), "= 1333 MHz");
  EXPECT_EQ(ExportedText(doc, 1, 1008), "= DDR3 SDRAM");
  EXPECT_EQ(ExportedText(doc, 1, 1474), "= 1024 MB");
  EXPECT_EQ(ExportedText(doc, 1, 1006), "= Single");
  size_t stops = 0;
  for (const auto& message : doc["debug"])
    if (message == "Memory: the data hub walk stopped after 65536 records\n") ++stops;
  EXPECT_EQ(stops, 1u) << doc["debug"];
  size_t reads = 0;
  for (const auto& call : doc["platform_calls"])
    if (call["member"] == "GetNextRecord") ++reads;
  EXPECT_EQ(reads, 65536u);
  EXPECT_TRUE(Shows(out, Line("Memory Speed", "= 1333 MHz"))) << out;
}

}  // namespace
