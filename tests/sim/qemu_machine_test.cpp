// Where the QEMU machine under OVMF behaves otherwise than the notebook, as
// profile fields (profiles/qemu-q35.json): the PCI Express window away from
// where the driver reads the SATA mode, WhichIde's device number on an AHCI
// controller, disk information only once the controllers are connected,
// the firmware's read-only language codes, and the QEMU machine's platform
// driver run on the profile's processor and memory map.
#include <gtest/gtest.h>

#include <cstring>

#include "services/disk_info.h"
#include "services/guids.h"
#include "services/memory_info.h"
#include "services/processor_protocols.h"
#include "sim/platform/qemu_platform.h"
#include "sim/platform/sata.h"
#include "sim/profile.h"
#include "sim_test_support.h"

namespace {

// Each fixture test states its machine as a small JSON patch over the default profile, boots it
// with PowerOn, and compares what registers, protocols or variables then answer. PowerOn replaces
// the fixture's machine and destroys the previous one, so a test finishes with one boot before it
// starts the next. Disk fetches a disk information protocol from a booted machine. The last test
// needs no machine and checks only the errors the profile parser reports.
constexpr EFI_GUID kGlobal = GuidFromText("8BE4DF61-93CA-11D2-AA0D-00E098032B8C");

class QemuMachine : public ::testing::Test {
 protected:
  // Applies the patch by JSON merge rules: objects merge member by member, an array replaces the
  // whole old array, and null removes a member. A patch with "drives" therefore sets the complete
  // drive list instead of adding to it.
  sim::Boot& PowerOn(const std::string& patch) {
    nlohmann::json document = sim::DefaultProfileJson();
    document.merge_patch(nlohmann::json::parse(patch));
    machine = std::make_unique<sim::Machine>(simtest::FixtureOptions({}, sim::ProfileFromJson(document, "test")));
    return machine->PowerOn();
  }
  // Returns the protocol on the i-th handle that carries it, or null if there are too few.
  // EXPECT_LT only records the failure and carries on, so the explicit test below it is what
  // prevents the out-of-range access. Callers check for null before use.
  static EFI_DISK_INFO_PROTOCOL* Disk(sim::Boot& boot, size_t i) {
    void* info = nullptr;
    const auto handles = boot.protocols().HandlesWith(kDiskInfoProtocolGuid);
    EXPECT_LT(i, handles.size());
    if (i >= handles.size()) return nullptr;
    EXPECT_EQ(boot.protocols().HandleProtocol(handles[i], &kDiskInfoProtocolGuid, &info), EFI_SUCCESS);
    return static_cast<EFI_DISK_INFO_PROTOCOL*>(info);
  }
  // Owns the running simulation; tests also use it to reach the variable store without going
  // through the services.
  std::unique_ptr<sim::Machine> machine;
};

TEST_F(QemuMachine, TheSataModeRegisterIsInTheWindowTheChipsetDecodes) {
  sim::Boot& boot = PowerOn(R"({"sata": {"mode": "ahci", "configuration_window": "0xB0000000"}})");
  // The mask keeps bits 6 and 7 of the register, where AHCI mode reads as 0x40, and ignores the
  // rest.
  EXPECT_EQ(boot.cpu().MmioRead(0xB0000000 + sim::kSataAddressMapOffset, 2) & 0xC0, 0x40u);
  EXPECT_EQ(boot.cpu().MmioRead(sim::kSataAddressMapRegister, 2), 0u) << "nothing decodes the driver's address";

  sim::Boot& usual = PowerOn(R"({"sata": {"mode": "ahci"}})");
  // Without a configured window, the same mode bits appear at the fixed address the driver reads.
  EXPECT_EQ(usual.cpu().MmioRead(sim::kSataAddressMapRegister, 2) & 0xC0, 0x40u);
}

TEST_F(QemuMachine, WhichIdeAnswersTheProfilesDeviceNumberOutsideIdeMode) {
  struct Case {
    const char* mode;
    // A JSON fragment placed straight after the mode value, so it is either empty or starts with a
    // comma. The first case yields {"sata": {"mode": "ahci", "which_ide_device": "0xFFFF",
    // "drives": [{"port": 2}]}}.
    const char* extra;
    uint32_t channel, device;
  };
  // Outside IDE mode the channel is the port number, 2, and the device is the profile's value, or
  // 0 when none is given. In IDE mode, port 2 becomes channel 0, device 1, and the profile's value
  // has no effect.
  const Case cases[] = {
      {"ahci", R"(, "which_ide_device": "0xFFFF")", 2, 0xFFFF},
      {"raid", R"(, "which_ide_device": 7)", 2, 7},
      {"ahci", "", 2, 0},                                  // the notebook's controller
      {"ide", R"(, "which_ide_device": "0xFFFF")", 0, 1},  // port 2: primary slave
  };
  for (const Case& c : cases) {
    sim::Boot& boot = PowerOn(std::string(R"({"sata": {"mode": ")") + c.mode + "\"" + c.extra +
                              R"(, "drives": [{"port": 2}]}})");
    EFI_DISK_INFO_PROTOCOL* disk = Disk(boot, 0);
    ASSERT_NE(disk, nullptr);
    // No case expects 99, so an output the call left unwritten would fail the comparison.
    UINT32 channel = 99, device = 99;
    ASSERT_EQ(disk->WhichIde(disk, &channel, &device), EFI_SUCCESS) << c.mode;
    EXPECT_EQ(channel, c.channel) << c.mode << c.extra;
    EXPECT_EQ(device, c.device) << c.mode << c.extra;
  }
  // A drive's own device number wins.
  sim::Boot& own = PowerOn(R"({"sata": {"mode": "ahci", "which_ide_device": "0xFFFF",
                                         "drives": [{"port": 1, "device": 3}]}})");
  UINT32 channel = 0, device = 0;
  EFI_DISK_INFO_PROTOCOL* disk = Disk(own, 0);
  ASSERT_NE(disk, nullptr);
  ASSERT_EQ(disk->WhichIde(disk, &channel, &device), EFI_SUCCESS);
  // The drive's 3 takes precedence over the controller-wide 0xFFFF.
  EXPECT_EQ(device, 3u);
}

TEST_F(QemuMachine, DiskInformationWaitsForTheControllersToBeConnected) {
  const std::string drives = R"("drives": [{"port": 0}, {"port": 2}])";
  sim::Boot& waiting = PowerOn(R"({"sata": {"mode": "ahci", "disk_info": "at_connect", )" + drives + "}}");
  // Confirms that the patched profile leaves the controllers unconnected, without which the empty
  // lists below would prove nothing.
  EXPECT_FALSE(waiting.controllers_connected());
  EXPECT_TRUE(waiting.protocols().HandlesWith(kDiskInfoProtocolGuid).empty()) << "no controller connected";
  EXPECT_TRUE(waiting.protocols().HandlesWith(kDevicePathProtocolGuid).empty());

  sim::Boot& connected = PowerOn(R"({"boot": {"connect_controllers": true},
      "sata": {"mode": "ahci", "disk_info": "at_connect", )" + drives + "}}");
  EXPECT_TRUE(connected.controllers_connected());
  EXPECT_EQ(connected.protocols().HandlesWith(kDiskInfoProtocolGuid).size(), 2u);

  // Held back: installed when the script installs it, the controllers
  // being connected by then.
  sim::Boot& held = PowerOn(R"({"boot": {"connect_controllers": true, "held_back": ["DiskInfoProtocol"]},
      "sata": {"mode": "ahci", "disk_info": "at_connect", )" + drives + "}}");
  // Connecting the controllers is not enough while the protocol is held back; it appears only
  // after InstallHeldBack, once for each of the two drives.
  EXPECT_TRUE(held.protocols().HandlesWith(kDiskInfoProtocolGuid).empty());
  held.InstallHeldBack("DiskInfoProtocol");
  EXPECT_EQ(held.protocols().HandlesWith(kDiskInfoProtocolGuid).size(), 2u);
}

TEST_F(QemuMachine, TheFirmwaresLanguageCodesRefuseWrites) {
  sim::Boot& boot = PowerOn(R"({"variables": [
      {"name": "LangCodes", "guid": "8BE4DF61-93CA-11D2-AA0D-00E098032B8C", "attributes": 6,
       "data": "656e6700", "read_only": true, "terminated_text": true},
      {"name": "Codes", "guid": "8BE4DF61-93CA-11D2-AA0D-00E098032B8C", "attributes": 6,
       "data": "00", "read_only": true}]})");
  EFI_RUNTIME_SERVICES* rs = boot.runtime_services();
  // Reads the store directly, so the checks do not depend on the services under test. Building the
  // string from iterators keeps embedded zero bytes.
  const auto stored = [&](const char16_t* name) {
    const auto v = machine->variables().Find(name, kGlobal);
    return v ? std::string(v->data.begin(), v->data.end()) : std::string("(none)");
  };
  // Four bytes with the terminator: size 3 below leaves it out and size 4 includes it.
  char data[] = "fra";
  // A text without its terminator is refused as such before anything else.
  EXPECT_EQ(rs->SetVariable(u"LangCodes", &kGlobal, 6, 3, data), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rs->SetVariable(u"LangCodes", &kGlobal, 6, 4, data), EFI_WRITE_PROTECTED);
  // Size zero is the request to delete a variable, and it is refused like any other write.
  EXPECT_EQ(rs->SetVariable(u"LangCodes", &kGlobal, 0, 0, nullptr), EFI_WRITE_PROTECTED) << "no deleting either";
  // The explicit length keeps the terminator in the comparison; built from the literal alone, the
  // string would stop at three characters.
  EXPECT_EQ(stored(u"LangCodes"), std::string("eng\0", 4));
  // This variable is not marked as terminated text, so the same three bytes pass the terminator
  // check and are refused for being read-only.
  EXPECT_EQ(rs->SetVariable(u"Codes", &kGlobal, 6, 3, data), EFI_WRITE_PROTECTED);
  // Read-only whether or not the store holds it, as the firmware keeps it.
  EXPECT_EQ(rs->SetVariable(u"Codes", &kGlobal, 0, 0, nullptr), EFI_WRITE_PROTECTED);
  EXPECT_EQ(stored(u"Codes"), std::string("\0", 1));
  // The platform's own writes (not through the services) still go in.
  EXPECT_EQ(machine->variables().Put({u"LangCodes", kGlobal, 6, {'x', 0}}), EFI_SUCCESS);
  EXPECT_EQ(stored(u"LangCodes"), std::string("x\0", 2));
}

TEST_F(QemuMachine, ThePlatformDriverAnswersFromTheProcessorAndTheMemoryMap) {
  // The nulls delete these sections from the default profile, leaving qemu_platform to supply the
  // protocols. CPUID leaves from 0x80000002 carry the brand text, four characters per register
  // with the lowest byte first, in the order eax, ebx, ecx, edx. The zero edx in the last leaf
  // given ends the text.
  sim::Boot& boot = PowerOn(R"({"qemu_platform": {}, "cpu_info": null, "memory_info": null, "data_hub": null,
      "cpu": {"cpuid": [
        {"leaf": "0x00000001", "eax": "0x000206C2"},
        {"leaf": "0x80000000", "eax": "0x80000004"},
        {"leaf": "0x80000002", "eax": "0x554D4551", "ebx": "0x73655420", "ecx": "0x72502074", "edx": "0x7365636F"},
        {"leaf": "0x80000003", "eax": "0x20726F73", "ebx": "0x2E322040", "ecx": "0x7A484730", "edx": "0"}]}})");
  auto* platform = boot.Component<sim::QemuPlatformComponent>();
  ASSERT_NE(platform, nullptr);
  void* p = nullptr;
  ASSERT_EQ(boot.boot_services()->LocateProtocol(&kCpuInfoProtocolGuid, nullptr, &p), EFI_SUCCESS);
  auto* cpu = static_cast<CpuInfoProtocol*>(p);
  CpuInfoRecord* record = nullptr;
  ASSERT_EQ(cpu->GetInfo(cpu, 0, &record), EFI_SUCCESS);
  // The identifier is the eax value of leaf 1, unchanged.
  EXPECT_EQ(record->Identifier, 0x206C2u);
  EXPECT_STREQ(reinterpret_cast<const char*>(record->BrandText), "QEMU Test Processor @ 2.0GHz");
  // Derived from the "2.0GHz" at the end of the brand text, expressed in MHz.
  EXPECT_EQ(record->Speed, 2000u) << "the brand string's";
  EXPECT_EQ(cpu->GetInfo(cpu, 1, &record), EFI_INVALID_PARAMETER);

  // Checked separately because zero would also pass the multiple-of-1-MiB test on the next line.
  EXPECT_NE(platform->installed(), 0u);
  EXPECT_EQ(platform->installed() % (1ull << 20), 0u) << "whole modules";
  ASSERT_EQ(boot.boot_services()->LocateProtocol(&kMemoryInfoProtocolGuid, nullptr, &p), EFI_SUCCESS);
  ASSERT_EQ(boot.boot_services()->LocateProtocol(&kDataHubProtocolGuid, nullptr, &p), EFI_SUCCESS);
  auto* hub = static_cast<EFI_DATA_HUB_PROTOCOL*>(p);
  // Zero asks for the first record. The call replaces it with the position of the next one, and
  // zero coming back means that none follows.
  UINT64 count = 0;
  EFI_DATA_RECORD_HEADER* r = nullptr;
  ASSERT_EQ(hub->GetNextRecord(hub, &count, nullptr, &r), EFI_SUCCESS);
  EXPECT_EQ(count, 0u) << "one record: the memory array";
}

TEST(QemuMachineProfile, BadValuesNameTheirPlace) {
  // Each pair holds a profile text and the start of the error it must cause. In the first,
  // 0xB8000000 lies 128 MiB past a multiple of 256 MiB (0x10000000), so it is refused.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"sata": {"configuration_window": "0xB8000000"}})",
       "at /sata/configuration_window: the window's base is a multiple of 256 MiB"},
      {R"({"sata": {"disk_info": "later"}})", "at /sata/disk_info: expected \"at_start\" or \"at_connect\""},
      {R"({"boot": {"connect_controllers": 1}})", "at /boot/connect_controllers"},
      {R"({"qemu_platform": {"cpu": 1}})", "at /qemu_platform/cpu: unknown field \"cpu\""},
      {R"({"variables": [{"name": "A", "guid": "8BE4DF61-93CA-11D2-AA0D-00E098032B8C", "attributes": 6,
           "data": "00", "read_only": "yes"}]})",
       "at /variables/0/read_only"},
  };
  for (const auto& [text, message] : cases) {
    try {
      (void)sim::ParseProfile(text, "test.json");
      // Reached only if the parser did not throw, which is itself a failure for these inputs.
      ADD_FAILURE() << text << ": accepted";
    } catch (const sim::ProfileError& e) {
      const std::string expected = std::string("test.json: ") + message;
      // Compares only the beginning of the message. Entries that give just a path, such as "at
      // /boot/connect_controllers", thus fix the place of the error but not its wording.
      EXPECT_EQ(std::string(e.what()).substr(0, expected.size()), expected) << e.what();
    }
  }
}

}  // namespace
