// The log provider and the platform information driver as the driver calls
// them, and the profile sections they read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "services/info_ready_protocol.h"
#include "sim/machine.h"
#include "sim/platform/firmware_components.h"
#include "sim/platform/log_provider.h"
#include "sim/platform/platform_info.h"

namespace {

// Boots machines whose profile has one section replaced, then uses the log provider and the
// platform information through their protocols, as the setup driver would. WithSection swaps the
// whole section instead of merging it, so whatever a test leaves out is absent from the JSON and
// falls to the defaults of the code that reads it. A protocol is looked up in the boot that
// PowerOn returns, so that call comes first. Most tests need a single machine, while the one on
// clearing runs two over the same directory and compares what the second finds. The tests on bad
// sections never boot, because reading the profile must already fail.
sim::Profile WithSection(const char* name, const std::string& section) {
  nlohmann::json doc = sim::DefaultProfileJson();
  doc[name] = nlohmann::json::parse(section);
  return sim::ProfileFromJson(doc, "<test>");
}

// The cast is unchecked: the GUID alone stands for the type. The result belongs to the boot it was
// asked of, so a test that powers on a second machine looks it up again.
LogProviderProtocol* Provider(sim::Boot& boot) {
  return static_cast<LogProviderProtocol*>(boot.protocols().Find(kLogProviderProtocolGuid));
}

TEST(LogProvider, GetEntriesWithSizeQueryAndCopy) {
  sim::Machine machine(sim::MachineOptions{
      {},
      WithSection("log_provider", R"({"descriptions": {"eng": ["first", "second"]}, "logs": {
        "1": {"entries": [{"time": "2010-07-08 09:15:02", "description": 2}], "trailing_bytes": "AABB"},
        "3": {"entries": []}}})"),
      sim::DefaultDriverModule()});
  sim::Boot& boot = machine.PowerOn();
  LogProviderProtocol* p = Provider(boot);
  ASSERT_NE(p, nullptr);
  boot.CallDriver([&] {
    UINT16 size = 0, handle = 0;
    // With no buffer the call is a size query: it fails with the needed size in `size`, which the
    // copy below then uses.
    EXPECT_EQ(p->GetEntries(1, nullptr, &size, &handle), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 14u) << "a record of 12 bytes and the two trailing bytes";
    EXPECT_NE(handle, 0) << "the package is registered once asked";
    std::vector<uint8_t> buffer(size);
    // One byte less than needed. It has its own variable so that `size` still holds 14 for the
    // call that must succeed.
    UINT16 short_size = 13;
    EXPECT_EQ(p->GetEntries(1, buffer.data(), &short_size, &handle), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(p->GetEntries(1, buffer.data(), &size, &handle), EFI_SUCCESS);
    // The year comes low byte first (0x07DA is 2010), then month, day, hour, minute and second.
    // The description number 2 stands in bytes 10 and 11, and the trailing bytes follow the record
    // unchanged.
    EXPECT_EQ(buffer, (std::vector<uint8_t>{0xDA, 0x07, 7, 8, 9, 15, 2, 0, 0, 0, 2, 0, 0xAA, 0xBB}));

    size = 0;
    // There is nothing to copy, so even a call without a buffer succeeds, unlike the query on log
    // 1.
    EXPECT_EQ(p->GetEntries(3, nullptr, &size, &handle), EFI_SUCCESS) << "an empty log";
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(p->GetEntries(2, nullptr, &size, &handle), EFI_UNSUPPORTED) << "a log it does not keep";
    EXPECT_EQ(p->GetEntries(9, nullptr, &size, &handle), EFI_UNSUPPORTED);
    EXPECT_EQ(p->GetEntries(1, nullptr, nullptr, &handle), EFI_INVALID_PARAMETER);
  });
  auto* hii = boot.Component<sim::HiiComponent>();
  const EFI_HII_HANDLE package = boot.Component<sim::LogProviderComponent>()->PackageHandle();
  // The description number in a record is the string's number in this package. Numbers start at 1,
  // so 2 is the second text of the list and 0 has none.
  EXPECT_EQ(hii->database().String(package, 2, u"eng"), u"second");
  EXPECT_FALSE(hii->database().String(package, 0, u"eng").has_value());
}

TEST(LogProvider, ALogPastWhatAUint16SizeCarriesHandsOverItsNewestRecords) {
  // 5000 records of 16 bytes are 80000 bytes, more than the 65535 a UINT16 can state.
  sim::Machine machine(sim::MachineOptions{
      {},
      WithSection("log_provider", R"({"logs": {"4": {"entries": [], "pattern": {"count": 5000,
          "start": "2010-01-01 00:00:00", "interval_seconds": 1, "descriptions": [1, 2]}}}})"),
      sim::DefaultDriverModule()});
  sim::Boot& boot = machine.PowerOn();
  LogProviderProtocol* p = Provider(boot);
  boot.CallDriver([&] {
    UINT16 size = 0, handle = 0;
    p->GetEntries(4, nullptr, &size, &handle);
    // Dividing first rounds down to whole records: 65535 / 16 is 4095, and 4095 * 16 is 65520. The
    // 5000 - 4095 = 905 oldest records are left out.
    EXPECT_EQ(size, 65535u / 16 * 16);
    std::vector<uint8_t> buffer(size);
    ASSERT_EQ(p->GetEntries(4, buffer.data(), &size, &handle), EFI_SUCCESS);
    // Record 905 of 5000 (0-based) comes first: 00:15:05.
    EXPECT_EQ(buffer[4], 0);
    // The records are one second apart, so record 905 lies 905 seconds after midnight, which is 15
    // minutes and 5 seconds.
    EXPECT_EQ(buffer[5], 15);
    EXPECT_EQ(buffer[6], 5);
    // The pattern takes its descriptions in turn, 1 for even records and 2 for odd ones, so record
    // 905 has 2.
    EXPECT_EQ(buffer[12], 905 % 2 + 1);
  });
}

TEST(LogProvider, ClearIsKeptAcrossRebootsUnlessRefused) {
  testing_support::TempDir dir;
  // Both machines get this same profile, in which logs 1 and 4 hold a record each. If log 1 is
  // empty on the second machine, that must come from the directory.
  const sim::Profile profile = WithSection("log_provider", R"({"logs": {
      "1": {"entries": [{"time": "2010-07-08 09:15:02", "description": 1}]},
      "4": {"entries": [{"time": "2010-07-08 09:15:02", "description": 1}], "clearable": false}}})");
  {
    sim::Machine machine(sim::MachineOptions{dir.path(), profile, sim::DefaultDriverModule()});
    sim::Boot& boot = machine.PowerOn();
    LogProviderProtocol* p = Provider(boot);
    EXPECT_EQ(boot.CallDriver([&] { return p->Clear(1); }), EFI_SUCCESS);
    EXPECT_EQ(boot.CallDriver([&] { return p->Clear(4); }), EFI_ACCESS_DENIED);
    // The section does not name log 2, so it is refused as a log not kept, with another status
    // than the locked log 4.
    EXPECT_EQ(boot.CallDriver([&] { return p->Clear(2); }), EFI_UNSUPPORTED);
    machine.ShutDown();
  }
  sim::Machine machine(sim::MachineOptions{dir.path(), profile, sim::DefaultDriverModule()});
  sim::Boot& boot = machine.PowerOn();
  const auto* component = boot.Component<sim::LogProviderComponent>();
  EXPECT_TRUE(component->Contents(1).empty()) << "cleared for good";
  // One record of log type 4 is 16 bytes, so the refused clear removed nothing.
  EXPECT_EQ(component->Contents(4).size(), 16u);
  // The one clear that was accepted is what the single byte holds. The two refused ones leave no
  // mark in it.
  EXPECT_EQ(machine.variables().Data(sim::kLogProviderStateName, sim::kLogProviderStateGuid),
            std::vector<uint8_t>{0x01});
}

TEST(LogProvider, BadSectionsAreRefusedWithTheirPlace) {
  struct Case {
    const char* section;
    const char* message;
  };
  // February 30 has the right shape but is no real day, while "2010-7-8" already fails on its
  // shape. Twelve trailing bytes would be a whole record, so eleven is the most for log type 1.
  // The pattern that passes the year 9999 gives no interval: its third record falls two intervals
  // after 23:59:00, so the case needs a default interval of at least 30 seconds.
  const Case cases[] = {
      {R"({"logs": {"6": {}}})", "at /log_provider/logs/6: unknown field \"6\""},
      {R"({"logs": {"1": {"entries": [{"time": "2010-02-30 00:00:00", "description": 1}]}}})",
       "at /log_provider/logs/1/entries/0/time: \"2010-02-30 00:00:00\" is not a date and time of day"},
      {R"({"logs": {"1": {"entries": [{"time": "2010-7-8 9:15:02", "description": 1}]}}})",
       "at /log_provider/logs/1/entries/0/time: a time stamp \"YYYY-MM-DD hh:mm:ss\" is expected"},
      {R"({"logs": {"1": {"entries": [{"time": "2010-07-08 09:15:02"}]}}})",
       "at /log_provider/logs/1/entries/0: missing field \"description\""},
      {R"({"logs": {"1": {"entries": [{"time": "2010-07-08 09:15:02", "description": 1, "codes": [1, 2, 3]}]}}})",
       "at /log_provider/logs/1/entries/0/codes: only log type 5 holds codes"},
      {R"({"logs": {"5": {"entries": [{"time": "2010-07-08 09:15:02", "description": 1, "codes": [1, 2]}]}}})",
       "at /log_provider/logs/5/entries/0/codes: three codes are expected, got 2"},
      {R"({"logs": {"4": {"entries": [{"record": "0102"}]}}})",
       "at /log_provider/logs/4/entries/0/record: a record of log type 4 is 16 bytes, got 2"},
      {R"({"logs": {"1": {"trailing_bytes": "000102030405060708090A0B"}}})",
       "at /log_provider/logs/1/trailing_bytes: a part record is shorter than the 12 bytes of a record"},
      {R"({"logs": {"1": {"pattern": {"count": 100001, "start": "2010-01-01 00:00:00"}}}})",
       "at /log_provider/logs/1/pattern/count: value 100001 is out of range (0 to 100000)"},
      {R"({"logs": {"1": {"pattern": {"count": 3, "start": "9999-12-31 23:59:00"}}}})",
       "at /log_provider/logs/1/pattern/count: the pattern runs past the year 9999"},
      {R"({"logs": {"1": {"copy_status": "EFI_NOTHING"}}})",
       "at /log_provider/logs/1/copy_status: a status name (EFI_SUCCESS, EFI_UNSUPPORTED, EFI_NOT_FOUND, ...) or a number is expected"},
      {R"({"descriptions": {"english": ["a"]}})",
       "at /log_provider/descriptions/english: a three-letter language code is expected"},
  };
  for (const Case& c : cases) {
    // Names the section in a failure, since "accepted" alone would not tell which case it was.
    SCOPED_TRACE(c.section);
    try {
      WithSection("log_provider", c.section);
      ADD_FAILURE() << "accepted";
    } catch (const sim::ProfileError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(PlatformInfo, RecordsAndTheirMembers) {
  sim::Machine machine(sim::MachineOptions{
      {},
      WithSection("platform_info", R"({"mode": 2, "information": {"record": "0102", "capabilities": "0x1234",
                                      "docking": 10}, "ready": {"installations": 0}})"),
      sim::DefaultDriverModule()});
  sim::Boot& boot = machine.PowerOn();
  auto* info = static_cast<PlatformInfoProtocol*>(boot.protocols().Find(kPlatformInfoProtocolGuid));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(PlatformRecordU32(info->ModeRecord, kPlatformModeOffset), 2u);
  // The "record" bytes fill the record from its start, and the capabilities and docking values are
  // found at their own offsets in the same record.
  EXPECT_EQ(info->InformationRecord[0], 1);
  EXPECT_EQ(info->InformationRecord[1], 2);
  EXPECT_EQ(PlatformRecordU16(info->InformationRecord, PlatformInfoField::CapabilityWord), 0x1234);
  EXPECT_EQ(info->InformationRecord[PlatformInfoField::PairBits], 10);

  // Without its records the protocol is still installed, but both pointers are null, so a caller
  // has to check each before reading through it.
  sim::Machine without(sim::MachineOptions{
      {}, WithSection("platform_info", R"({"mode_record": false, "information_record": false})"),
      sim::DefaultDriverModule()});
  sim::Boot& other = without.PowerOn();
  info = static_cast<PlatformInfoProtocol*>(other.protocols().Find(kPlatformInfoProtocolGuid));
  EXPECT_EQ(info->ModeRecord, nullptr);
  EXPECT_EQ(info->InformationRecord, nullptr);
}

TEST(PlatformInfo, InfoReadyWaitsForTheDriversReadyMarker) {
  // Both numbers are totals, not increases: in the "start" case 2 and 2 mean that the driver's run
  // adds no instance.
  struct Case {
    const char* section;
    size_t at_power_on, after_driver;
  };
  // The empty section shows the defaults: one installation, made only once the driver has run.
  for (const Case& c : {Case{R"({})", 0, 1}, Case{R"({"ready": {"installations": 3}})", 0, 3},
                        Case{R"({"ready": {"at": "start", "installations": 2}})", 2, 2}}) {
    SCOPED_TRACE(c.section);
    sim::Machine machine(sim::MachineOptions{{}, WithSection("platform_info", c.section), sim::DefaultDriverModule()});
    sim::Boot& boot = machine.PowerOn();
    EXPECT_EQ(boot.protocols().InstancesOf(kInfoReadyProtocolGuid).size(), c.at_power_on);
    boot.RunDriver();
    EXPECT_EQ(boot.protocols().InstancesOf(kInfoReadyProtocolGuid).size(), c.after_driver);
  }
}

TEST(PlatformInfo, BadSectionsAreRefusedWithTheirPlace) {
  struct Case {
    // A std::string, because one case builds its text at run time: 2 * 293 hex digits make 293
    // bytes, one more than the record holds.
    std::string section;
    const char* message;
  };
  const Case cases[] = {
      {R"({"information": {"docking": 256}})", "at /platform_info/information/docking: value 256 is out of range"},
      {R"({"information": {"record": ")" + std::string(2 * 293, '0') + R"("}})",
       "at /platform_info/information/record: the information record holds 292 bytes, got 293"},
      {R"({"ready": {"at": "later"}})", "at /platform_info/ready/at: \"setup_ready\" or \"start\" is expected"},
      {R"({"ready": {"installations": 9}})", "at /platform_info/ready/installations: value 9 is out of range"},
      {R"({"colour": 1})", "at /platform_info/colour: unknown field \"colour\""},
  };
  for (const Case& c : cases) {
    // Traces the message rather than the section, which in one case is hundreds of digits long.
    SCOPED_TRACE(c.message);
    try {
      WithSection("platform_info", c.section);
      ADD_FAILURE() << "accepted";
    } catch (const sim::ProfileError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
