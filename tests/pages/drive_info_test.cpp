// The drive pages on the built-in notebook: the SATA port page (chipset
// page) and the main page's drive summary, over drives the sata component
// describes.
#include <memory>
#include <string>

#include "page_test_support.h"
#include "sim/platform/sata.h"

using page_test::PageBoot;

namespace {

constexpr UINT16 kMain = 1;
constexpr UINT16 kChipset = 4;
constexpr size_t kSataModeByte = 322;
constexpr uint8_t kIde = 0;
constexpr uint8_t kAhci = 1;

constexpr STRING_REF kTitle[] = {652, 654, 656, 658, 660, 662, 664};
constexpr STRING_REF kValue[] = {677, 678, 679, 680, 681, 682, 683};

// Boots twice with these drives: the first boot creates "Setup", whose
// SataMode is then set; the sata component takes its mode from it.
std::unique_ptr<PageBoot> DriveBoot(const std::string& drives, uint8_t mode = kAhci, const std::string& more = "") {
  auto b = std::make_unique<PageBoot>(R"({"sata": {"mode": "setup", "drives": [)" + drives + "]}" + more + "}");
  b->PutSetupBytes({{kSataModeByte, mode}});
  b->Reboot();
  return b;
}

// The texts as the form sets define them: no drive at all.
PageBoot& Untouched() {
  static PageBoot* b = new PageBoot(R"({"sata": {"drives": []}})");
  return *b;
}

TEST(DrivePages, CapacitiesOnBothPages) {
  auto boot = DriveBoot(R"({"port": 0, "model": "Disk Five Hundred GB", "sectors": 976773168},
                           {"port": 1, "model": "Small", "sectors": 16514064},
                           {"port": 3, "model": "Three Terabyte Disk Drive", "sectors": 5860533168},
                           {"port": 2, "model": "Quarter", "sectors": 488397168})");
  PageBoot& b = *boot;
  // Models are cut after the 14th character; shorter ones keep their
  // blanks up to it. The tenth truncates (250.059 GB is 250.0GB).
  EXPECT_EQ(b.Text(kChipset, kTitle[0]), "Disk Five Hund (500.1GB)");
  EXPECT_EQ(b.Text(kChipset, kTitle[1]), "Small          (8.4GB)");
  EXPECT_EQ(b.Text(kChipset, kTitle[3]), "Three Terabyte (3000.5GB)");
  EXPECT_EQ(b.Text(kChipset, kTitle[2]), "Quarter        (250.0GB)");
  for (size_t p : {0, 1, 2, 3}) EXPECT_EQ(b.Text(kChipset, kValue[p]), "SUPPORTED") << p;
  EXPECT_EQ(b.Text(kMain, 1227), "= 500 GB HDD");
  EXPECT_EQ(b.Text(kMain, 1229), "= 8 GB HDD");
  EXPECT_EQ(b.Text(kMain, 1233), "= 3000 GB HDD");
  // No row for port 2; ports 4 and 5 keep their texts in AHCI mode.
  EXPECT_EQ(b.Text(kMain, 1235), Untouched().Text(kMain, 1235));
  EXPECT_EQ(b.Text(kMain, 1237), Untouched().Text(kMain, 1237));
}

TEST(DrivePages, SummaryShowsEveryDigitOfTheGigabytes) {
  // 2^40 sectors: 562949 GB.
  auto boot = DriveBoot(R"({"port": 0, "model": "Huge", "sectors": 1099511627776})");
  EXPECT_EQ(boot->Text(kMain, 1227), "= 562949 GB HDD");
  EXPECT_EQ(boot->Text(kChipset, kTitle[0]), "Huge           (562949.9GB)");
}

TEST(DrivePages, IdeModePositions) {
  // IDE mode: ports 0 to 3 on the first controller (primary master,
  // secondary master, primary slave, secondary slave), 4 and 5 on the second.
  auto boot = DriveBoot(R"({"port": 2, "model": "Primary Slave", "sectors": 16514064},
                           {"port": 5, "model": "Second Ctl Ch1", "sectors": 16514064},
                           {"port": 3, "model": "Secondary Slave", "sectors": 976773168})",
                        kIde);
  PageBoot& b = *boot;
  EXPECT_EQ(b.Text(kChipset, kTitle[2]), "Primary Slave  (8.4GB)");
  EXPECT_EQ(b.Text(kChipset, kTitle[5]), "Second Ctl Ch1 (8.4GB)");
  EXPECT_EQ(b.Text(kChipset, kValue[5]), "SUPPORTED");
  EXPECT_EQ(b.Text(kChipset, kTitle[3]), "Secondary Slav (500.1GB)");
  // The summary picks rows by channel and device: the second controller's
  // channel 1 master lands in port 1's row, the primary slave in none.
  EXPECT_EQ(b.Text(kMain, 1229), "= 8 GB HDD");
  EXPECT_EQ(b.Text(kMain, 1233), "= 500 GB HDD");
  EXPECT_EQ(b.Text(kMain, 1227), Untouched().Text(kMain, 1227));
  // Ports 4 and 5 say that IDE mode does not use them.
  EXPECT_EQ(b.Text(kMain, 1235), b.Text(kMain, 1238));
  EXPECT_EQ(b.Text(kMain, 1237), b.Text(kMain, 1238));
}

TEST(DrivePages, WhichIdeAnswersFarOutsideThePortsPlaceNothing) {
  // device × 2 + channel is computed without overflow: no position 0 to 6.
  auto boot = DriveBoot(R"({"port": 0, "model": "Far", "sectors": 1000, "channel": 4294967295, "device": 2147483648},
                           {"port": 1, "model": "Near", "sectors": 16514064})",
                        kIde);
  PageBoot& b = *boot;
  for (size_t p : {0, 2, 3, 4, 5, 6}) EXPECT_EQ(b.Text(kChipset, kTitle[p]), Untouched().Text(kChipset, kTitle[p])) << p;
  EXPECT_EQ(b.Text(kChipset, kTitle[1]), "Near           (8.4GB)");
  EXPECT_EQ(b.Text(kMain, 1227), Untouched().Text(kMain, 1227));
}

TEST(DrivePages, IdeModeWithoutDrivesKeepsThePortTexts) {
  auto boot = DriveBoot("", kIde);
  EXPECT_EQ(boot->Text(kMain, 1235), Untouched().Text(kMain, 1235));
  EXPECT_EQ(boot->Text(kMain, 1237), Untouched().Text(kMain, 1237));
}

TEST(DrivePages, AhciModeSkipsTheSecondControllerInTheSummary) {
  auto boot = DriveBoot(R"({"port": 3, "model": "On Port Three", "sectors": 976773168},
                           {"port": 4, "model": "Moved", "sectors": 976773168, "function": 5})");
  PageBoot& b = *boot;
  EXPECT_EQ(b.Text(kChipset, kTitle[3]), "On Port Three  (500.1GB)");
  EXPECT_EQ(b.Text(kChipset, kValue[3]), "SUPPORTED");
  EXPECT_EQ(b.Text(kMain, 1233), "= 500 GB HDD");
  EXPECT_EQ(b.Text(kChipset, kTitle[4]), "Moved          (500.1GB)");
  EXPECT_EQ(b.Text(kMain, 1235), Untouched().Text(kMain, 1235));
}

TEST(DrivePages, OpticalDrives) {
  struct Case {
    const char* model;
    STRING_REF type;  // whose text the summary shows
  };
  const Case kCases[] = {
      {"CD-RW/DVD-ROM C24", 1241},  // "CD-RW" comes first in the table
      {"Slim DVD+/-RW SD", 1244}, {"Slim DVD+-RW", 1244}, {"CDDVDW X8", 1244}, {"DVD+RW only", 1243},
      {"BD-RE X6", 1245},       {"DVDRW/BDROM", 1246},  {"DVD-ROM X1", 1240}, {"DVD/CDRW", 1242},
      {"Tape Drive", 1239},       {"", 1239},
  };
  for (const Case& c : kCases) {
    auto boot = DriveBoot(std::string(R"({"port": 1, "atapi": true, "model": ")") + c.model + "\"}");
    PageBoot& b = *boot;
    EXPECT_EQ(b.Text(kMain, 1229), "= " + b.Text(kMain, c.type)) << c.model;
    std::string head = std::string(c.model).substr(0, 14);
    head.resize(14, ' ');
    EXPECT_EQ(b.Text(kChipset, kTitle[1]), head + " ATAPI") << c.model;
    EXPECT_EQ(b.Text(kChipset, kValue[1]), "  N/A  ");
  }
}

TEST(DrivePages, SettingsPreservationNeedsReportedCapabilities) {
  auto boot = DriveBoot(R"({"port": 0, "model": "A", "sectors": 1000, "sata_capabilities": "0xFFFF", "sata_features": "0xFFFF"},
                           {"port": 1, "model": "B", "sectors": 1000, "sata_features": "0xFFBF"},
                           {"port": 2, "model": "C", "sectors": 1000, "sata_capabilities": 0, "sata_features": "0x0040"})");
  EXPECT_EQ(boot->Text(kChipset, kValue[0]), "NOT SUPPORTED");
  EXPECT_EQ(boot->Text(kChipset, kValue[1]), "NOT SUPPORTED");
  EXPECT_EQ(boot->Text(kChipset, kValue[2]), "SUPPORTED");
}

TEST(DrivePages, DrivesThatCannotBePlacedOrReadAreLeftOut) {
  auto boot = DriveBoot(R"({"port": 0, "model": "Fails", "sectors": 1000, "identify_fails": true},
                           {"port": 1, "model": "Other Function", "sectors": 1000, "function": 3},
                           {"port": 2, "model": "No PCI Node", "sectors": 1000, "device_path": "0201 0C00 D041030A 00000000 7FFF 0400"},
                           {"port": 3, "model": "Zero Length", "sectors": 1000, "device_path": "0201 0000"},
                           {"port": 9, "model": "Port Nine", "sectors": 1000},
                           {"port": 7, "model": "Port Seven", "sectors": 1000},
                           {"port": 5, "model": "Kept", "sectors": 16514064})");
  PageBoot& b = *boot;
  for (size_t p : {0, 1, 2, 3, 4, 6}) {
    EXPECT_EQ(b.Text(kChipset, kTitle[p]), Untouched().Text(kChipset, kTitle[p])) << p;
    EXPECT_EQ(b.Text(kChipset, kValue[p]), Untouched().Text(kChipset, kValue[p])) << p;
  }
  EXPECT_EQ(b.Text(kChipset, kTitle[5]), "Kept           (8.4GB)");
  EXPECT_EQ(b.Text(kMain, 1227), Untouched().Text(kMain, 1227));
  EXPECT_EQ(b.Text(kMain, 1237), "= 8 GB HDD");
}

TEST(DrivePages, TheTwoPagesEndTheirWalksOfAPathAtDifferentNodes) {
  // An end-of-instance node before the PCI node ends the port page's walk,
  // not the summary's, and so does a node of type 0xFF; a hardware node of
  // another kind is passed over; a PCI
  // node too short for its function byte places the drive on neither page.
  auto boot = DriveBoot(R"({"port": 0, "model": "Instance End", "sectors": 16514064,
                            "device_path": "0201 0C00 D041030A 00000000 7F01 0400 0101 0600 021F 7FFF 0400"},
                           {"port": 1, "model": "Other Node", "sectors": 16514064,
                            "device_path": "0201 0C00 D041030A 00000000 0102 0500 00 0101 0600 021F 7FFF 0400"},
                           {"port": 3, "model": "Short PCI", "sectors": 16514064,
                            "device_path": "0201 0C00 D041030A 00000000 0101 0400 7FFF 0400"},
                           {"port": 4, "model": "After FF Node", "sectors": 16514064,
                            "device_path": "0201 0C00 D041030A 00000000 FF01 0400 0101 0600 021F 7FFF 0400"})");
  PageBoot& b = *boot;
  EXPECT_EQ(b.Text(kChipset, kTitle[0]), Untouched().Text(kChipset, kTitle[0]));
  EXPECT_EQ(b.Text(kMain, 1227), "= 8 GB HDD");
  EXPECT_EQ(b.Text(kChipset, kTitle[1]), "Other Node     (8.4GB)");
  EXPECT_EQ(b.Text(kMain, 1229), "= 8 GB HDD");
  EXPECT_EQ(b.Text(kChipset, kTitle[3]), Untouched().Text(kChipset, kTitle[3]));
  EXPECT_EQ(b.Text(kMain, 1233), Untouched().Text(kMain, 1233));
  // A node of type 0xFF (not the end of the path: its subtype is 1) ends
  // the port page's walk; the summary, which looks at bits 6 to 0 of the
  // type and at the subtype, goes on to the PCI node.
  EXPECT_EQ(b.Text(kChipset, kTitle[4]), Untouched().Text(kChipset, kTitle[4]));
  EXPECT_EQ(b.Text(kMain, 1235), "= 8 GB HDD");
}

TEST(DrivePages, AHandleWithoutADevicePathEndsThePortPageOnly) {
  // The port page stops at a drive whose device path cannot be opened; the
  // summary skips it and goes on.
  auto boot = DriveBoot(R"({"port": 0, "model": "No Path", "sectors": 1000, "device_path": ""},
                           {"port": 1, "model": "After", "sectors": 16514064})");
  EXPECT_EQ(boot->Text(kChipset, kTitle[1]), Untouched().Text(kChipset, kTitle[1]));
  EXPECT_EQ(boot->Text(kMain, 1229), "= 8 GB HDD");
}

TEST(DrivePages, ModelTextsOfAnyFortyBytes) {
  // Forty letters without a blank or terminator, a model with a byte above
  // 0x7F, and IDENTIFY data whose model field holds NULs.
  const std::string forty(40, 'M');
  std::string identify(512 * 2, '0');
  const std::string model_words = "4100" "4200" "0000" "4344";  // "\0A" "\0B" "\0\0" "DC"
  identify.replace(27 * 4, model_words.size(), model_words);
  identify.replace(60 * 4, 8, "10000000");  // 16 sectors
  auto boot = DriveBoot(R"({"port": 0, "model": ")" + forty + R"(", "sectors": 976773168},
                           {"port": 1, "model": "Caf\u00e9 Drive", "sectors": 976773168},
                           {"port": 2, "identify_data": ")" + identify + R"("},
                           {"port": 3, "atapi": true, "model": ")" + std::string(35, 'x') + R"(BD-RE"})");
  PageBoot& b = *boot;
  EXPECT_EQ(b.Text(kChipset, kTitle[0]), std::string(14, 'M') + " (500.1GB)");
  // The profile's text is UTF-8: its two bytes show as two characters.
  EXPECT_EQ(b.Text(kChipset, kTitle[1]), "Caf\u00c3\u00a9 Drive    (500.1GB)");
  EXPECT_EQ(b.Text(kChipset, kTitle[2]), " (0.0GB)");
  EXPECT_EQ(b.Text(kMain, 1233), "= " + b.Text(kMain, 1245));
}

}  // namespace
