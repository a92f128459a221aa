// The memory page on the built-in notebook: the summary from the memory
// controller or the memory information block, the detail from the data
// hub's records and the memory map.
#include <memory>
#include <string>

#include "page_test_support.h"
#include "sim/platform/memory_components.h"

using page_test::PageBoot;

namespace {

constexpr UINT16 kMain = 1;
constexpr UINT16 kChipset = 4;
constexpr size_t kBoardId = 549;

// CPUID leaf 1 of the built-in notebook, with another signature.
void SetSignature(sim::Boot& boot, uint32_t signature) {
  boot.cpu().SetCpuid(1, std::nullopt, signature, 0x00100800, 0x0298E3BF, 0xBFEBFBFF);
}

// A controller boot: two channels (64 MB units), the clock setting.
std::string Controller(int first0, int end0, int first1, int end1, const std::string& clock) {
  return R"({"memory_controller": {"channels": [{"first_module_end": )" + std::to_string(first0) +
         R"(, "channel_end": )" + std::to_string(end0) + R"(}, {"first_module_end": )" + std::to_string(first1) +
         R"(, "channel_end": )" + std::to_string(end1) + R"(}], "clock": ")" + clock + R"("}})";
}

// Boots twice with the patch, the board and the processor signature: the
// first boot creates "Setup", into which the board driver writes the board
// id at the second power-on.
std::unique_ptr<PageBoot> BootWith(std::string_view patch, uint32_t signature = 0x00020655, uint8_t board = 6) {
  nlohmann::json with_board = patch.empty() ? nlohmann::json::object() : nlohmann::json::parse(patch);
  with_board["board"]["board_id"] = board;
  auto b = std::make_unique<PageBoot>(with_board.dump(), false);
  SetSignature(b->PowerOn(), signature);
  b->Run();
  SetSignature(b->PowerOn(), signature);
  b->Run();
  if (b->Setup().at(kBoardId) != board) throw std::logic_error("the board id did not reach \"Setup\"");
  return b;
}

// The texts as the form sets define them: a platform that offers the page
// nothing to read.
PageBoot& Untouched() {
  static PageBoot* b = [] {
    auto* boot = new PageBoot(R"({"memory_info": null, "data_hub": null})", false);
    SetSignature(boot->PowerOn(), 0x000206A7);
    boot->Run();
    return boot;
  }();
  return *b;
}

TEST(MemorySummary, ControllerRegistersGiveSizesAndClock) {
  // 0x10 through the first module of channel 0 and 0x20 through its second,
  // 0x10 and 0x10 on channel 1: 48 units of 64 MB.
  auto boot = BootWith(Controller(0x10, 0x20, 0x10, 0x10, "0x0110"), 0x00020655, 7);
  PageBoot& b = *boot;
  EXPECT_EQ(b.Text(kMain, 916), "3072 MB (DDR3:1067 MHz)");
  EXPECT_EQ(b.Text(kChipset, 916), "3072 MB (DDR3:1067 MHz)");
  EXPECT_EQ(b.Text(kMain, 923), "1024 MB (DDR3)");
  EXPECT_EQ(b.Text(kMain, 924), "1024 MB (DDR3)");
  EXPECT_EQ(b.Text(kMain, 925), "1024 MB (DDR3)");
  EXPECT_EQ(b.Text(kMain, 926), "   0 MB (DDR3)");
}

TEST(MemorySummary, OnlyTheFourSocketBoardShowsSecondModules) {
  auto boot = BootWith(Controller(0x10, 0x20, 0x10, 0x10, "0x0110"), 0x00020655, 6);
  PageBoot& six = *boot;
  EXPECT_EQ(six.Text(kMain, 923), "1024 MB (DDR3)");
  EXPECT_EQ(six.Text(kMain, 924), Untouched().Text(kMain, 924));
  EXPECT_EQ(six.Text(kMain, 926), Untouched().Text(kMain, 926));
}

TEST(MemorySummary, ClockSettingsAreLookedUpByTheirLowElevenBits) {
  const std::pair<const char*, const char*> kCases[] = {
      {"0x0418", " 800"}, {"0x000C", " 800"}, {"0x0720", "1067"}, {"0x0014", "1333"},
      {"0x0314", "1333"}, {"0x0015", "   0"}, {"0xF810", "1067"}, {"0x0000", "   0"},
  };
  for (const auto& [setting, mhz] : kCases) {
    PageBoot b(Controller(32, 32, 0, 0, setting));
    EXPECT_EQ(b.Text(kChipset, 916), std::string("2048 MB (DDR3:") + mhz + " MHz)") << setting;
  }
}

TEST(MemorySummary, OtherProcessorsReadTheMemoryInformationBlock) {
  // Module sizes are doubled into 32 MB units: 32 + 16 and 8 + 0 units, 1792 MB.
  const char* kBlock = R"({"memory_info": {"clock_code": 2, "modules": [[16, 8], [4, 0]]}})";
  const std::pair<uint32_t, bool> kSignatures[] = {
      {0x00020655, true}, {0x000106F5, true}, {0x000206A7, false}, {0x000106E5, false}};
  for (const auto& [signature, controller] : kSignatures) {
    auto boot = BootWith(kBlock, signature, 7);
    PageBoot& b = *boot;
    if (controller) {
      EXPECT_EQ(b.Text(kMain, 916), "4096 MB (DDR3:1067 MHz)") << std::hex << signature;
    } else {
      EXPECT_EQ(b.Text(kMain, 916), "1792 MB (DDR3:1333 MHz)") << std::hex << signature;
      EXPECT_EQ(b.Text(kMain, 923), "1024 MB (DDR3)");
      EXPECT_EQ(b.Text(kMain, 924), " 512 MB (DDR3)");
      EXPECT_EQ(b.Text(kMain, 925), " 256 MB (DDR3)");
      EXPECT_EQ(b.Text(kMain, 926), "   0 MB (DDR3)");
    }
  }
}

TEST(MemorySummary, ClockCodesAboveThreeShowZero) {
  const std::pair<int, const char*> kCodes[] = {{0, " 800"}, {1, "1067"}, {3, "1600"}, {4, "   0"}, {255, "   0"}};
  for (const auto& [code, mhz] : kCodes) {
    auto boot = BootWith(R"({"memory_info": {"clock_code": )" + std::to_string(code) +
                             R"(, "modules": [[32, 0], [0, 0]]}})",
                         0x000206A7);
    PageBoot& b = *boot;
    EXPECT_EQ(b.Text(kMain, 916), std::string("2048 MB (DDR3:") + mhz + " MHz)") << code;
  }
}

TEST(MemorySummary, WithoutControllerOrBlockNothingIsWritten) {
  auto boot = BootWith(R"({"memory_info": null})", 0x000206A7, 7);
  PageBoot& b = *boot;
  for (STRING_REF token : {916, 923, 924, 925, 926})
    EXPECT_EQ(b.Text(kMain, token), Untouched().Text(kMain, token)) << token;
  EXPECT_EQ(b.Text(kChipset, 916), Untouched().Text(kChipset, 916));
}

TEST(MemorySummary, TheChipsetPageGetsOnlyTheTotal) {
  auto boot = BootWith(Controller(32, 32, 32, 32, "0x0110"), 0x00020655, 7);
  PageBoot& b = *boot;
  const auto with = b.Hii().Strings(b.Handle(kChipset), u"eng");
  const auto without = Untouched().Hii().Strings(Untouched().Handle(kChipset), u"eng");
  ASSERT_EQ(with.size(), without.size());
  for (size_t token = 0; token < with.size(); ++token) {
    // The drive page writes its own tokens on this page.
    if ((token >= 652 && token <= 664) || (token >= 677 && token <= 683)) continue;
    if (token == 916) EXPECT_EQ(sim::Ucs2ToUtf8(with[token].value_or(u"")), "4096 MB (DDR3:1067 MHz)");
    else EXPECT_EQ(with[token], without[token]) << "token " << token;
  }
}

// ---------------------------------------------------------------------------
// The detail
// ---------------------------------------------------------------------------

TEST(MemoryDetail, TheBuiltInNotebook) {
  PageBoot b;
  EXPECT_EQ(b.Text(kMain, 1008), "= DDR3 SDRAM");
  EXPECT_EQ(b.Text(kMain, 1004), "= 1067 MHz");
  EXPECT_EQ(b.Text(kMain, 1006), "= Dual InterLeave");
  EXPECT_EQ(b.Text(kMain, 1474), "= 2048 MB");
  EXPECT_EQ(b.Text(kMain, 1475), "= 2048 MB");
  EXPECT_EQ(b.Text(kMain, 82), "= 4096 MB");
  EXPECT_EQ(b.Text(kMain, 1002), "= 4085 MB");
  // The chipset page has no detail.
  EXPECT_EQ(b.Text(kChipset, 1008), Untouched().Text(kChipset, 1008));
}

std::string Records(const std::string& items) { return R"({"data_hub": {"records": [)" + items + "]}}"; }

TEST(MemoryDetail, TheLowestSpeedOfAllRecordsIsShown) {
  PageBoot b(Records(R"({"type": 3, "memory_type": 24, "speed": 1333},
                        {"type": 3, "memory_type": 19, "speed": 1067},
                        {"type": 3, "memory_type": 18, "speed": 0})"));
  EXPECT_EQ(b.Text(kMain, 1004), "= 1067 MHz");
  EXPECT_EQ(b.Text(kMain, 1008), "= DDR2 SDRAM");  // the last record with a speed
}

TEST(MemoryDetail, NoSpeedLeavesTheSpeedText) {
  PageBoot b(Records(R"({"type": 3, "memory_type": 24, "speed": 0}, {"type": 4, "start": 0, "end": "0xFFFFFFF"})"));
  EXPECT_EQ(b.Text(kMain, 1004), Untouched().Text(kMain, 1004));
  EXPECT_EQ(b.Text(kMain, 1008), Untouched().Text(kMain, 1008));
  EXPECT_EQ(b.Text(kMain, 82), "= 256 MB");
}

TEST(MemoryDetail, MemoryTypeNames) {
  const std::pair<int, const char*> kTypes[] = {{18, "= DDR SDRAM"}, {19, "= DDR2 SDRAM"}, {20, "= DDR2 FB-DIMM"},
                                                {24, "= DDR3 SDRAM"}, {25, "= Other SDRAM"}, {0, "= Other SDRAM"}};
  for (const auto& [type, name] : kTypes) {
    PageBoot b(Records(R"({"type": 3, "speed": 800, "memory_type": )" + std::to_string(type) + "}"));
    EXPECT_EQ(b.Text(kMain, 1008), name) << type;
  }
}

TEST(MemoryDetail, ChannelModesAndDeviceSizes) {
  struct Case {
    int row, position, depth;
    const char* mode;
  };
  const Case kCases[] = {{1, 0, 0, "= Single"},          {0, 0, 0, "= Dual Asymmetric"}, {2, 0, 0, "= Dual InterLeave"},
                         {1, 1, 0, "= Dual InterLeave"}, {0, 0, 1, "= Dual InterLeave"}, {1, 0, 1, "= Dual InterLeave"},
                         {0, 1, 0, "= Dual InterLeave"}};
  for (const Case& c : kCases) {
    PageBoot b(Records(R"({"type": 5, "sub_instance": 1, "start": "0x40000000", "end": "0x7FFFFFFF", "row_position": )" +
                       std::to_string(c.row) + R"(, "interleave_position": )" + std::to_string(c.position) +
                       R"(, "interleave_depth": )" + std::to_string(c.depth) + "}"));
    EXPECT_EQ(b.Text(kMain, 1006), c.mode) << c.row << c.position << c.depth;
    EXPECT_EQ(b.Text(kMain, 1474), "= 1024 MB");
  }
  // Sub-instance 3 fills the second size, others neither; an empty range
  // writes no size but still the mode.
  PageBoot b(Records(R"({"type": 5, "sub_instance": 3, "start": 0, "end": "0x1FFFFFFF"},
                        {"type": 5, "sub_instance": 2, "start": 0, "end": "0xFFFFFFFF"},
                        {"type": 5, "sub_instance": 1, "start": 4096, "end": 4096, "row_position": 1})"));
  EXPECT_EQ(b.Text(kMain, 1475), "= 512 MB");
  EXPECT_EQ(b.Text(kMain, 1474), Untouched().Text(kMain, 1474));
  EXPECT_EQ(b.Text(kMain, 1006), "= Single");
}

TEST(MemoryDetail, RecordsOfOtherKindsOrTooShortAreSkipped) {
  PageBoot b(Records(R"({"type": 3, "memory_type": 24, "speed": 800, "class": 2},
                        {"type": 3, "memory_type": 24, "speed": 800, "guid": "8BE4DF61-93CA-11D2-AA0D-00E098032B8C"},
                        {"type": 3, "data": "000102"},
                        {"type": 5, "sub_instance": 1, "data": "00000000000000000000000000000000"},
                        {"type": 4, "data": "00000000000000000000000000000F"},
                        {"type": 9, "data": "01"},
                        {"type": 3, "memory_type": 18, "speed": 1333})"));
  EXPECT_EQ(b.Text(kMain, 1004), "= 1333 MHz");
  EXPECT_EQ(b.Text(kMain, 1008), "= DDR SDRAM");
  EXPECT_EQ(b.Text(kMain, 1006), Untouched().Text(kMain, 1006));
  EXPECT_EQ(b.Text(kMain, 82), Untouched().Text(kMain, 82));
}

TEST(MemoryDetail, AnArrayWithoutARangeWritesNoSize) {
  PageBoot b(Records(R"({"type": 4, "start": 4096, "end": 4096})"));
  EXPECT_EQ(b.Text(kMain, 82), Untouched().Text(kMain, 82));
  EXPECT_EQ(b.Text(kMain, 1002), Untouched().Text(kMain, 1002));
}

TEST(MemoryDetail, WithoutTheDataHubNothingIsWritten) {
  PageBoot b(R"({"data_hub": null})");
  for (STRING_REF token : {1008, 1004, 1006, 1474, 1475, 82, 1002})
    EXPECT_EQ(b.Text(kMain, token), Untouched().Text(kMain, token)) << token;
}

// ---------------------------------------------------------------------------
// Usable memory from the memory map
// ---------------------------------------------------------------------------

// The array record and a memory map of these regions.
std::string MapWith(const std::string& regions, const std::string& more = "") {
  return R"({"data_hub": {"records": [{"type": 4, "start": 0, "end": "0x13FFFFFFF"}]},
             "memory_map": {)" + more + R"("regions": [)" + regions + "]}}";
}

constexpr const char* kThreeAndFiveGb = R"(
    {"type": "EfiConventionalMemory", "start": "0x0", "pages": 159},
    {"type": "EfiConventionalMemory", "start": "0x100000", "pages": "0xBFF00"},
    {"type": "EfiACPIMemoryNVS", "start": "0xC0000000", "pages": "0x100"},
    {"type": "EfiMemoryMappedIO", "start": "0xE0000000", "pages": "0x10000"},
    {"type": "EfiRuntimeServicesData", "start": "0x100000000", "pages": "0x20000"},
    {"type": "EfiConventionalMemory", "start": "0x120000000", "pages": "0x20000"},
    {"type": "EfiReservedMemoryType", "start": "0x140000000", "pages": "0x40000"})";

TEST(MemoryMapTop, UsableMemoryBelowAndAbove4Gb) {
  // Up to 3 GB below 4 GB and up to 5 GB above: 3 + 5 - 4.
  PageBoot b(MapWith(kThreeAndFiveGb));
  EXPECT_EQ(b.Text(kMain, 82), "= 5120 MB");
  EXPECT_EQ(b.Text(kMain, 1002), "= 4096 MB");

  PageBoot low(MapWith(R"({"type": "EfiConventionalMemory", "start": "0x100000", "pages": "0x3FF00"},
                          {"type": "EfiPalCode", "start": "0x50000000", "pages": 16},
                          {"type": "EfiUnusableMemory", "start": "0x60000000", "pages": 16},
                          {"type": "EfiMemoryMappedIOPortSpace", "start": "0x70000000", "pages": 16})"));
  EXPECT_EQ(low.Text(kMain, 1002), "= 1024 MB");
}

TEST(MemoryMapTop, RegionsInAnyOrderAndAnEmptyMap) {
  // A lower region after a higher one leaves the top where it is.
  PageBoot b(MapWith(R"({"type": "EfiConventionalMemory", "start": "0x40000000", "pages": "0x100"},
                        {"type": "EfiConventionalMemory", "start": "0x100000", "pages": "0x100"})"));
  EXPECT_EQ(b.Text(kMain, 1002), "= 1025 MB");
  // A map without regions cannot be read (the firmware refuses the size
  // query's null buffer even though no descriptor is needed): the text
  // stays. One that was read is shown whatever it holds: 0 MB without a
  // usable region.
  PageBoot empty(MapWith(""));
  EXPECT_EQ(empty.Text(kMain, 1002), Untouched().Text(kMain, 1002));
  PageBoot reserved(MapWith(R"({"type": "EfiReservedMemoryType", "start": "0x100000", "pages": 16})"));
  EXPECT_EQ(reserved.Text(kMain, 1002), "= 0 MB");
}

TEST(MemoryMapTop, AnUnreadableMapLeavesTheUsableText) {
  // Firmware that reports a descriptor size of 0, or one shorter than a
  // descriptor: the map cannot be walked.
  for (const char* reported : {"0", "32"}) {
    PageBoot b(MapWith(kThreeAndFiveGb, std::string(R"("reported_descriptor_size": )") + reported + ", "));
    EXPECT_EQ(b.Text(kMain, 1002), Untouched().Text(kMain, 1002)) << reported;
    EXPECT_EQ(b.Text(kMain, 82), "= 5120 MB");
  }
  // Descriptors 64 bytes apart, reported as such, read as well.
  PageBoot wide(MapWith(kThreeAndFiveGb, R"("descriptor_size": 64, )"));
  EXPECT_EQ(wide.Text(kMain, 1002), "= 4096 MB");
}

TEST(MemoryMapTop, AMapThatGrowsWhenItsBufferIsAllocatedIsStillRead) {
  struct Case {
    const char* growth;
    uint64_t reads;  // GetMemoryMap calls, the size query included
  };
  // One descriptor more at every allocation fits the room to spare; six
  // more once need a second read; six more every time never fit, and the
  // read gives up after four tries.
  const Case kCases[] = {{R"("grow_on_allocation": 1, )", 2},
                         {R"("grow_on_allocation": 6, "grow_times": 1, )", 3},
                         {R"("grow_on_allocation": 6, )", 5}};
  for (const Case& c : kCases) {
    PageBoot b(MapWith(kThreeAndFiveGb, c.growth));
    EXPECT_EQ(b.boot().memory_map().Calls(), c.reads) << c.growth;
    if (c.reads < 5) EXPECT_EQ(b.Text(kMain, 1002), "= 4096 MB") << c.growth;
    else EXPECT_EQ(b.Text(kMain, 1002), Untouched().Text(kMain, 1002));
  }
}

}  // namespace
