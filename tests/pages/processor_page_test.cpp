// The processor page on the built-in notebook: the summary in the main and
// advanced pages, the detail with its ratio-frequency entries, the push of
// two setup values, and what the page does with odd platform data.
//
// The summary reads "Setup" first, which a machine's first start has not
// written yet when the page runs, and the code name is a byte the platform
// keeps in that record: summary tests look at the second boot.
#include <string>
#include <vector>

#include "services/processor_protocols.h"
#include "page_test_support.h"
#include "sim/platform/cpu_info.h"
#include "sim/platform/setup_value_sink.h"

using page_test::PageBoot;

namespace {

constexpr UINT16 kMain = 1;
constexpr UINT16 kAdvanced = 2;

// The second boot of a machine with the patched profile.
struct SecondBoot : PageBoot {
  explicit SecondBoot(std::string_view patch = {}) : PageBoot(patch) { Reboot(); }
};

// A second boot whose processor registers are changed before the driver runs.
struct MsrBoot : PageBoot {
  MsrBoot(std::initializer_list<std::pair<uint32_t, uint64_t>> msrs, std::string_view patch = {})
      : PageBoot(patch, false) {
    PowerOn();
    for (const auto& [index, value] : msrs) boot().cpu().SetMsr(index, value);
    Run();
  }
};

std::vector<sim::SetupValueWrite> SinkWrites(PageBoot& b) {
  return b.boot().Component<sim::SetupValueSinkComponent>()->writes();
}

}  // namespace

TEST(ProcessorPage, TheNotebooksProcessorOnTheMainAndAdvancedPages) {
  SecondBoot b;
  for (UINT16 c : {kMain, kAdvanced}) {
    SCOPED_TRACE("class " + std::to_string(c));
    EXPECT_EQ(b.Text(c, 892), "Simulated Mobile Processor @ 2.40GHz") << "the CPUID brand string";
    EXPECT_EQ(b.Text(c, 897), "2400 MHz");
    EXPECT_EQ(b.Text(c, 903), "11");
    EXPECT_EQ(b.Text(c, 906), "Dual");
    EXPECT_EQ(b.Text(c, 888), "Arrandale");
    EXPECT_EQ(b.Text(c, 895), "Supported") << "flag A set: the form set's text stays";
    EXPECT_EQ(b.Text(c, 909), "Supported") << "the capability record's flag is set";
  }
  // The detail writes the identifier of the main page after the summary.
  EXPECT_EQ(b.Text(kAdvanced, 900), "20655");
  EXPECT_EQ(b.Text(kMain, 900), "= 20655");
  EXPECT_EQ(b.Text(kMain, 1453), "= Simulated Mobile Processor @ 2.40GHz");
  EXPECT_EQ(b.Text(kMain, 1455), "= 2");
  EXPECT_EQ(b.Text(kMain, 1458), "= 2.400 GHz");
}

TEST(ProcessorPage, TheFirstStartHasNoRecordForTheSummaryToRead) {
  PageBoot b;
  EXPECT_EQ(b.Text(kMain, 892), "Unknown");
  EXPECT_EQ(b.Text(kMain, 888), "Unknown");
  EXPECT_EQ(b.Text(kMain, 1453), "= Simulated Mobile Processor @ 2.40GHz") << "the detail reads no record";
}

TEST(ProcessorPage, CodeNamesAndCoreWords) {
  struct Case {
    int code_name;
    const char* name;
  };
  for (const Case& c : {Case{0, "Unknown"}, Case{1, "Clarksfield"}, Case{5, "Arrandale"}, Case{6, "Clarkdale"},
                        Case{7, "Unknown"}, Case{255, "Unknown"}}) {
    SecondBoot b(R"({"cpu_info": {"code_name": )" + std::to_string(c.code_name) + "}}");
    EXPECT_EQ(b.Text(kMain, 888), c.name) << "code name " << c.code_name;
  }
  struct Cores {
    int count;
    const char* word;
  };
  for (const Cores& c : {Cores{2, "Dual"}, Cores{4, "Quad"}, Cores{8, "Octal"}, Cores{6, "Other"},
                         Cores{0, "Other"}}) {
    SecondBoot b(R"({"cpu_info": {"core_count": )" + std::to_string(c.count) + "}}");
    EXPECT_EQ(b.Text(kAdvanced, 906), c.word) << c.count << " cores (\"Other\" is the form set's own text)";
    EXPECT_EQ(b.Text(kMain, 1455), "= " + std::to_string(c.count));
  }
}

TEST(ProcessorPage, CapabilitiesAndTheSecondIdentifier) {
  SecondBoot a(R"({"cpu_info": {"capability_a": 0, "second_identifier": 0}})");
  EXPECT_EQ(a.Text(kMain, 895), "Not Supported");
  EXPECT_EQ(a.Text(kMain, 903), "Not Reported") << "a second identifier of 0 is not written";

  SecondBoot no_hob(R"({"hobs": {"blocks": []}})");
  EXPECT_EQ(no_hob.Text(kMain, 909), "Not Supported");

  SecondBoot flag_clear(R"({"hobs": {"blocks": [
      {"type": 4, "guid": "4D1BBC01-C483-4096-9D42-03052A4FBBC5", "data": "00"}]}})");
  EXPECT_EQ(flag_clear.Text(kMain, 909), "Not Supported");

  // A record that ends with its GUID holds no flag: the byte after it is the
  // next block's header (here the end block, type 0xFFFF), never read.
  SecondBoot too_short(R"({"hobs": {"blocks": [
      {"type": 4, "guid": "4D1BBC01-C483-4096-9D42-03052A4FBBC5", "data": ""}]}})");
  EXPECT_EQ(too_short.Text(kMain, 909), "Not Supported");

  // The first record long enough counts; a record of another GUID is passed over.
  SecondBoot later(R"({"hobs": {"blocks": [
      {"type": 4, "guid": "8BE4DF61-93CA-11D2-AA0D-00E098032B8C", "data": "00"},
      {"type": 4, "guid": "4D1BBC01-C483-4096-9D42-03052A4FBBC5", "data": ""},
      {"type": 4, "guid": "4D1BBC01-C483-4096-9D42-03052A4FBBC5", "data": "01"}]}})");
  EXPECT_EQ(later.Text(kMain, 909), "Supported");
}

TEST(ProcessorPage, SpeedForms) {
  struct Case {
    int megahertz;
    const char* detail;
  };
  for (const Case& c : {Case{999, "= 999 MHz"}, Case{1000, "= 1.000 GHz"}, Case{1066, "= 1.066 GHz"},
                        Case{2000, "= 2.000 GHz"}, Case{2533, "= 2.533 GHz"}, Case{0, "= 0 MHz"}}) {
    SecondBoot b(R"({"cpu_info": {"speed": )" + std::to_string(c.megahertz) + "}}");
    EXPECT_EQ(b.Text(kMain, 1458), c.detail);
    EXPECT_EQ(b.Text(kMain, 897), std::to_string(c.megahertz) + " MHz");
  }
}

TEST(ProcessorPage, RatioFrequencyEntries) {
  // The notebook: L 9, H 18 (0xCE), no half ratio (0x198), bus clock 533.
  PageBoot b;
  EXPECT_EQ(b.Text(kMain, 1460), "= 1.199 GHz");
  EXPECT_EQ(b.Text(kMain, 1462), "= 2.398 GHz");
  struct Entry {
    EFI_FORM_LABEL label;
    UINT64 prompt, value;
  };
  for (const Entry& e : {Entry{0x4001, 1459, 1460}, Entry{0x4000, 1461, 1462}}) {
    const auto ops = b.Inserted(kMain, e.label);
    ASSERT_EQ(ops.size(), 1u) << "label " << e.label;
    EXPECT_STREQ(ops[0].Name(), "TEXT");
    EXPECT_EQ(ops[0].Field("text"), e.prompt);
    EXPECT_EQ(ops[0].Field("text_two"), e.value);
    EXPECT_EQ(ops[0].Field("help"), 1112u);
    EXPECT_EQ(ops[0].Field("flags"), 0u);
    EXPECT_EQ(ops[0].Field("key"), 0u);
  }
  EXPECT_TRUE(b.Inserted(kAdvanced, 0x4000).empty());

  // Half ratio: H 16 with bit 46 of 0x198 gives 33 x 533 / 8.
  MsrBoot half({{0xCE, 0x0000090070011000}, {0x198, uint64_t(1) << 46}});
  EXPECT_EQ(half.Text(kMain, 1462), "= 2.198 GHz");
  EXPECT_EQ(half.Text(kMain, 1460), "= 1.199 GHz");

  // Low ratios give the megahertz form.
  MsrBoot slow({{0xCE, 0x0000030000000500}}, R"({"cpu_info": {"bus_clock": 400}})");
  EXPECT_EQ(slow.Text(kMain, 1460), "= 300 MHz");
  EXPECT_EQ(slow.Text(kMain, 1462), "= 500 MHz");
}

// Frequencies the registers cannot give are not shown as "0 MHz": neither
// the texts nor the entries appear.
TEST(ProcessorPage, NoEntriesWithoutReadableRatiosOrWithoutTheGate) {
  MsrBoot unreadable({{0x17, uint64_t(1) << 17}});
  PageBoot no_gate(R"({"cpu_info": {"frequency_entries_gate": false}})");
  for (PageBoot* b : {static_cast<PageBoot*>(&unreadable), &no_gate}) {
    EXPECT_TRUE(b->Inserted(kMain, 0x4000).empty());
    EXPECT_TRUE(b->Inserted(kMain, 0x4001).empty());
    EXPECT_EQ(b->Text(kMain, 1460), "= Unknown");
    EXPECT_EQ(b->Text(kMain, 1462), "= Unknown");
    EXPECT_EQ(b->Text(kMain, 1458), "= 2.400 GHz") << "the rest of the detail is there";
  }
}

TEST(ProcessorPage, TheSummaryWaitsForALateProcessorProtocol) {
  SecondBoot b(R"({"boot": {"held_back": ["CpuInfoProtocol"]}})");
  EXPECT_EQ(b.Text(kAdvanced, 892), "Unknown");
  EXPECT_EQ(b.Text(kMain, 1453), "= Unknown") << "the detail does nothing without the protocol";

  b.boot().InstallHeldBack("CpuInfoProtocol");
  // Both initialiser runs (main, then advanced) wait; each run of the
  // summary writes into the form set whose handle was saved last.
  EXPECT_EQ(b.Text(kAdvanced, 892), "Simulated Mobile Processor @ 2.40GHz");
  EXPECT_EQ(b.Text(kAdvanced, 888), "Arrandale");
  EXPECT_EQ(b.Text(kMain, 892), "Unknown");
  EXPECT_EQ(b.boot().Component<sim::CpuInfoComponent>()->get_info_calls(), 2u);
}

TEST(ProcessorPage, ThePushHandsOverOffsetFourteenThenThirteen) {
  PageBoot b(R"({"boot": {"held_back": ["SetupPushTriggerProtocol"]}})");
  b.PutSetupBytes({{13, 0x5A}, {14, 0xA5}});
  b.Reboot();
  EXPECT_TRUE(SinkWrites(b).empty()) << "nothing before the trigger";

  b.boot().InstallHeldBack("SetupPushTriggerProtocol");
  // One push per initialiser run: the main and the advanced page.
  const auto writes = SinkWrites(b);
  ASSERT_EQ(writes.size(), 4u);
  for (size_t i = 0; i < 4; i += 2) {
    EXPECT_EQ(writes[i].code, 0x8490);
    EXPECT_EQ(writes[i].value, 0xA5);
    EXPECT_EQ(writes[i + 1].code, 0x8480);
    EXPECT_EQ(writes[i + 1].value, 0x5A);
  }

  // Every push reads the record again.
  b.PutSetupBytes({{14, 0x01}});
  uint8_t trigger = 0;
  b.boot().InstallProtocol(kSetupPushTriggerProtocolGuid, &trigger);
  ASSERT_EQ(SinkWrites(b).size(), 8u);
  EXPECT_EQ(SinkWrites(b)[4].value, 0x01);
}

TEST(ProcessorPage, OddProcessorRecords) {
  // GetInfo hands out no record: the summary and the detail write nothing.
  SecondBoot silent(R"({"cpu_info": {"answers": false}})");
  EXPECT_EQ(silent.Text(kMain, 892), "Unknown");
  EXPECT_EQ(silent.Text(kMain, 897), "Unknown");
  EXPECT_EQ(silent.Text(kMain, 1458), "= Unknown");
  EXPECT_TRUE(silent.Inserted(kMain, 0x4000).empty());

  // No brand text: the name stays unknown, the other facts are shown.
  SecondBoot nameless(R"({"cpu_info": {"brand_present": false}})");
  EXPECT_EQ(nameless.Text(kMain, 892), "Unknown");
  EXPECT_EQ(nameless.Text(kMain, 1453), "= Unknown");
  EXPECT_EQ(nameless.Text(kMain, 897), "2400 MHz");

  // A long brand text: the summary shows it as it stands up to the 1023
  // characters of a token text, the detail widens at most 255 of it.
  SecondBoot wordy(R"({"cpu_info": {"brand": ")" + std::string(300, 'x') + "\"}}");
  EXPECT_EQ(wordy.Text(kMain, 892), std::string(300, 'x'));
  EXPECT_EQ(wordy.Text(kMain, 1453), "= " + std::string(255, 'x'));
  SecondBoot longest(R"({"cpu_info": {"brand": ")" + std::string(1500, 'y') + "\"}}");
  EXPECT_EQ(longest.Text(kAdvanced, 892), std::string(1023, 'y'));

  // A signature with every bit set, from CPUID or from the record.
  SecondBoot all_ones(R"({"cpu_info": {"identifier": "0xFFFFFFFF", "second_identifier": "0xFFFFFFFF"}})");
  EXPECT_EQ(all_ones.Text(kAdvanced, 900), "ffffffff");
  EXPECT_EQ(all_ones.Text(kMain, 900), "= ffffffff");
  EXPECT_EQ(all_ones.Text(kMain, 903), "ffffffff");
}

TEST(ProcessorPage, TheIdentifierFollowsCpuidUnlessTheProfileGivesOne) {
  PageBoot b(R"({"cpu": {"cpuid": [{"leaf": "0x1", "eax": "0xFFFFFFFF"}]}})");
  EXPECT_EQ(b.Text(kMain, 900), "= ffffffff");
  EXPECT_EQ(b.Text(kMain, 1453), "= ") << "no brand string in CPUID: an empty one";
}
