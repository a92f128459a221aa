// The platform components the memory and drive pages read: the data hub's
// GetNextRecord, the memory map that grows when the pool allocates, the
// IDENTIFY data and device paths of the sata component, and the profile
// errors of their sections.
#include <gtest/gtest.h>

#include <cstring>

#include "services/disk_info.h"
#include "services/guids.h"
#include "sim/platform/memory_components.h"
#include "sim/platform/sata.h"
#include "sim/profile.h"
#include "sim_test_support.h"

namespace {

class DataHub : public simtest::FirmwareTest {
 protected:
  sim::DataHubComponent& hub() { return *boot.Component<sim::DataHubComponent>(); }
  EFI_DATA_HUB_PROTOCOL* protocol() {
    void* p = nullptr;
    EXPECT_EQ(bs->LocateProtocol(&kDataHubProtocolGuid, nullptr, &p), EFI_SUCCESS);
    return static_cast<EFI_DATA_HUB_PROTOCOL*>(p);
  }
  // The monotonic counts a walk from `start` meets, until an error.
  std::vector<uint64_t> Walk(uint64_t start) {
    std::vector<uint64_t> seen;
    EFI_DATA_HUB_PROTOCOL* p = protocol();
    uint64_t count = start;
    do {
      EFI_DATA_RECORD_HEADER* r = nullptr;
      if (IsError(p->GetNextRecord(p, &count, nullptr, &r))) break;
      seen.push_back(r->LogMonotonicCount);
    } while (count != 0);
    return seen;
  }
};

TEST_F(DataHub, GetNextRecordWalksByMonotonicCount) {
  const size_t n = hub().RecordCount();
  ASSERT_EQ(n, 5u) << "the built-in notebook's memory records";
  EXPECT_EQ(Walk(0), (std::vector<uint64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(Walk(4), (std::vector<uint64_t>{4, 5}));
  EXPECT_TRUE(Walk(6).empty()) << "past the last record: NOT_FOUND";

  // Records logged later get later counts; a walk from a count that is
  // gone starts at the next record there is.
  hub().Clear();
  const uint64_t first = hub().Log(kMemorySubClassGuid, EFI_DATA_RECORD_CLASS_DATA, {1, 2, 3});
  EXPECT_EQ(first, 6u);
  EXPECT_EQ(Walk(2), (std::vector<uint64_t>{6}));

  EFI_DATA_HUB_PROTOCOL* p = protocol();
  uint64_t count = 0;
  EFI_DATA_RECORD_HEADER* r = nullptr;
  ASSERT_EQ(p->GetNextRecord(p, &count, nullptr, &r), EFI_SUCCESS);
  EXPECT_EQ(count, 0u) << "after the last record";
  EXPECT_EQ(r->RecordSize, sizeof(EFI_DATA_RECORD_HEADER) + 3);
  EXPECT_EQ(r->DataRecordClass, EFI_DATA_RECORD_CLASS_DATA);
  EXPECT_EQ(std::memcmp(&r->DataRecordGuid, &kMemorySubClassGuid, 16), 0);
}

TEST_F(DataHub, MemoryRecordsCarryTheirFields) {
  EFI_DATA_HUB_PROTOCOL* p = protocol();
  uint64_t count = 0;
  EFI_DATA_RECORD_HEADER* r = nullptr;
  ASSERT_EQ(p->GetNextRecord(p, &count, nullptr, &r), EFI_SUCCESS);
  const auto* bytes = reinterpret_cast<const uint8_t*>(r);
  EFI_SUBCLASS_TYPE1_HEADER sub;
  std::memcpy(&sub, bytes + sizeof(EFI_DATA_RECORD_HEADER), sizeof sub);
  EXPECT_EQ(sub.RecordType, MemoryRecord::ArrayLink);
  EXPECT_EQ(sub.SubInstance, 1);
  EXPECT_EQ(r->RecordSize, MemoryRecord::DataOffset + sim::kArrayLinkDataSize);
  const uint8_t* data = bytes + MemoryRecord::DataOffset;
  uint32_t type = 0;
  uint16_t speed = 0;
  std::memcpy(&type, data + MemoryRecord::LinkMemoryType, 4);
  std::memcpy(&speed, data + MemoryRecord::LinkSpeed, 2);
  EXPECT_EQ(type, 24u);
  EXPECT_EQ(speed, 1067);
}

TEST(MemoryMapGrowth, AllocationsAfterASizeQueryAddDescriptors) {
  sim::Profile::MemoryMap profile;
  profile.regions = {{EfiConventionalMemory, 0x100000, 0x1000, 0xF}};
  profile.grow_on_allocation = 2;
  profile.grow_times = 1;
  sim::MemoryMap map(profile);
  map.NoteAllocation();
  EXPECT_EQ(map.Regions().size(), 1u) << "no size query yet";

  UINTN size = 0, key = 0, descriptor_size = 0;
  UINT32 version = 0;
  EXPECT_EQ(map.Get(&size, nullptr, &key, &descriptor_size, &version), EFI_BUFFER_TOO_SMALL);
  map.NoteAllocation();
  ASSERT_EQ(map.Regions().size(), 3u);
  // Pages come off the end of the free region; the total stays.
  EXPECT_EQ(map.Regions()[0].pages, 0x1000u - 2);
  EXPECT_EQ(map.Regions()[1].type, uint32_t(EfiBootServicesData));
  EXPECT_EQ(map.Regions()[1].start + 4096, 0x100000 + 0x1000 * 4096ull);
  EXPECT_EQ(map.Regions()[2].start, 0x100000 + (0x1000 - 2) * 4096ull);

  EXPECT_EQ(map.Get(&size, nullptr, &key, &descriptor_size, &version), EFI_BUFFER_TOO_SMALL);
  map.NoteAllocation();
  EXPECT_EQ(map.Regions().size(), 3u) << "grow_times 1";
}

TEST(SataIdentify, BuiltFromTheDriveDescription) {
  sim::SataDrive d;
  d.model = "Model Text";
  d.sectors = 0x123456789ull;
  d.lba48 = true;
  auto id = sim::BuildIdentifyData(d);
  auto word = [&](size_t n) { return uint16_t(id[2 * n] | id[2 * n + 1] << 8); };
  EXPECT_EQ(word(IdentifyWord::General), 0x0040);
  EXPECT_EQ(word(IdentifyWord::Model), uint16_t('M' << 8 | 'o'));
  EXPECT_EQ(word(IdentifyWord::Model + 19), uint16_t(' ' << 8 | ' '));
  EXPECT_EQ(word(IdentifyWord::Sectors28) | word(IdentifyWord::Sectors28 + 1) << 16, 0x0FFFFFFF);
  EXPECT_EQ(word(IdentifyWord::Sectors48), 0x6789);
  EXPECT_EQ(word(IdentifyWord::Sectors48 + 2), 0x0001);
  EXPECT_NE(word(IdentifyWord::CommandSet2) & kIdentifyAddress48, 0);
  EXPECT_EQ(word(IdentifyWord::SataFeatures), 0x0040);
  uint8_t sum = 0;
  for (uint8_t b : id) sum = uint8_t(sum + b);
  EXPECT_EQ(id[510], 0xA5);
  EXPECT_EQ(sum, 0) << "the integrity word";

  d.atapi = true;
  id = sim::BuildIdentifyData(d);
  EXPECT_NE(word(IdentifyWord::General) & kIdentifyPacketDevice, 0);
  EXPECT_EQ(word(IdentifyWord::Sectors48), 0);
}

TEST(SataPlacement, TheModeDecidesControllerChannelAndDevice) {
  struct Case {
    sim::SataMode mode;
    uint32_t port;
    uint8_t function;
    uint32_t channel, device;
  };
  using sim::SataMode;
  const Case kCases[] = {
      {SataMode::Ide, 0, 2, 0, 0},  {SataMode::Ide, 1, 2, 1, 0},  {SataMode::Ide, 2, 2, 0, 1},
      {SataMode::Ide, 3, 2, 1, 1},  {SataMode::Ide, 4, 5, 0, 0},  {SataMode::Ide, 5, 5, 1, 0},
      {SataMode::Ahci, 3, 2, 3, 0}, {SataMode::Raid, 5, 2, 5, 0},
  };
  for (const Case& c : kCases) {
    sim::SataDrive d;
    d.port = c.port;
    const auto w = sim::SataComponent::Place(c.mode, d);
    EXPECT_EQ(w.function, c.function) << c.port;
    EXPECT_EQ(w.channel, c.channel) << c.port;
    EXPECT_EQ(w.device, c.device) << c.port;
  }
}

class SataBoot : public ::testing::Test {
 protected:
  sim::Boot& PowerOn(const std::string& patch) {
    nlohmann::json document = sim::DefaultProfileJson();
    document.merge_patch(nlohmann::json::parse(patch));
    machine = std::make_unique<sim::Machine>(
        simtest::FixtureOptions({}, sim::ProfileFromJson(document, "test")));
    return machine->PowerOn();
  }
  std::unique_ptr<sim::Machine> machine;
};

TEST_F(SataBoot, DevicePathsAndTheAddressMapFollowTheMode) {
  sim::Boot& boot = PowerOn(R"({"sata": {"mode": "ide", "drives": [{"port": 5, "model": "x"}]}})");
  EXPECT_EQ(boot.cpu().MmioRead(sim::kSataAddressMapRegister, 2) & 0xC0, 0u);
  const auto handles = boot.protocols().HandlesWith(kDiskInfoProtocolGuid);
  ASSERT_EQ(handles.size(), 1u);
  void* path = nullptr;
  ASSERT_EQ(boot.protocols().HandleProtocol(handles[0], &kDevicePathProtocolGuid, &path), EFI_SUCCESS);
  const auto* p = static_cast<const uint8_t*>(path);
  // PCI root, then the PCI node of function 5, device 31, then the port, then the end.
  EXPECT_EQ(p[0], ACPI_DEVICE_PATH);
  EXPECT_EQ(p[12], HARDWARE_DEVICE_PATH);
  EXPECT_EQ(p[12 + kPciNodeFunction], 5);
  EXPECT_EQ(p[12 + kPciNodeDevice], 31);
  EXPECT_EQ(p[18], MESSAGING_DEVICE_PATH);
  EXPECT_EQ(p[26], END_DEVICE_PATH_TYPE);
  EXPECT_EQ(p[27], END_ENTIRE_DEVICE_PATH_SUBTYPE);

  void* info = nullptr;
  ASSERT_EQ(boot.protocols().HandleProtocol(handles[0], &kDiskInfoProtocolGuid, &info), EFI_SUCCESS);
  auto* disk = static_cast<EFI_DISK_INFO_PROTOCOL*>(info);
  UINT32 channel = 9, device = 9;
  EXPECT_EQ(disk->WhichIde(disk, &channel, &device), EFI_SUCCESS);
  EXPECT_EQ(channel, 1u);
  EXPECT_EQ(device, 0u);
  uint8_t data[512];
  UINT32 size = 100;
  EXPECT_EQ(disk->Identify(disk, data, &size), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 512u);

  // AHCI: bits 7:6 say so, the drives on ports above 5 appear.
  sim::Boot& ahci = PowerOn(R"({"sata": {"mode": "ahci", "drives": [{"port": 9}]}})");
  EXPECT_EQ(ahci.cpu().MmioRead(sim::kSataAddressMapRegister, 2) & 0xC0, 0x40u);
  EXPECT_EQ(ahci.protocols().HandlesWith(kDiskInfoProtocolGuid).size(), 1u);
  sim::Boot& ide = PowerOn(R"({"sata": {"mode": "ide", "drives": [{"port": 9}]}})");
  EXPECT_TRUE(ide.protocols().HandlesWith(kDiskInfoProtocolGuid).empty()) << "no port 9 in IDE mode";
}

TEST_F(SataBoot, TheSetupModeFollowsTheStoredSetupRecord) {
  for (const auto& [byte, bits] : std::vector<std::pair<uint8_t, uint64_t>>{{0, 0x00}, {1, 0x40}, {2, 0x80}}) {
    nlohmann::json document = sim::DefaultProfileJson();
    machine = std::make_unique<sim::Machine>(simtest::FixtureOptions({}, sim::ProfileFromJson(document, "test")));
    std::vector<uint8_t> setup(1956, 0);
    setup[322] = byte;
    machine->variables().Put({u"Setup", kSetupVariableGuid, 7, setup});
    sim::Boot& boot = machine->PowerOn();
    EXPECT_EQ(boot.cpu().MmioRead(sim::kSataAddressMapRegister, 2) & 0xC0, bits) << int(byte);
  }
}

struct ErrorCase {
  const char* what;
  std::string text;
  const char* message;
};

const ErrorCase kErrors[] = {
    {"sata mode", R"({"sata": {"mode": "fast"}})", "at /sata/mode: expected \"ide\", \"ahci\", \"raid\" or \"setup\""},
    {"drive without port", R"({"sata": {"drives": [{"model": "x"}]}})", "at /sata/drives/0: missing field \"port\""},
    {"port out of range", R"({"sata": {"drives": [{"port": 32}]}})", "at /sata/drives/0/port: value 32 is out of range"},
    {"port twice", R"({"sata": {"drives": [{"port": 1}, {"port": 1}]}})",
     "at /sata/drives/1/port: another drive has this port"},
    {"long model", R"({"sata": {"drives": [{"port": 1, "model": "12345678901234567890123456789012345678901"}]}})",
     "at /sata/drives/0/model: a model text holds at most 40 bytes"},
    {"long IDENTIFY data",
     std::string(R"({"sata": {"drives": [{"port": 1, "identify_data": ")") + std::string(1026, '0') + R"("}]}})",
     "at /sata/drives/0/identify_data: IDENTIFY data holds at most 512 bytes"},
    {"path without end", R"({"sata": {"drives": [{"port": 1, "device_path": "01010600 0205"}]}})",
     "at /sata/drives/0/device_path: the device path has no end node inside its bytes"},
    {"path node past the end", R"({"sata": {"drives": [{"port": 1, "device_path": "01012000 0205"}]}})",
     "at /sata/drives/0/device_path: a device path node runs past the path's bytes"},
    {"record field of another type", R"({"data_hub": {"records": [{"type": 4, "speed": 800}]}})",
     "at /data_hub/records/0/speed: unknown field \"speed\" for a record of type 4"},
    {"record data and fields", R"({"data_hub": {"records": [{"type": 3, "speed": 800, "data": "00"}]}})",
     "at /data_hub/records/0/speed: \"data\" gives the whole record data"},
    {"record speed", R"({"data_hub": {"records": [{"type": 3, "speed": 65536}]}})",
     "at /data_hub/records/0/speed: value 65536 is out of range"},
    {"three channels", R"({"memory_controller": {"channels": [{}, {}, {}]}})",
     "at /memory_controller/channels: two channels are expected"},
    {"register wider than 16 bits", R"({"memory_controller": {"clock": 65536}})",
     "at /memory_controller/clock: value 65536 is out of range"},
    {"module list", R"({"memory_info": {"modules": [[1, 2, 3], [4, 5]]}})",
     "at /memory_info/modules/0: two module sizes are expected"},
    {"growth", R"({"memory_map": {"grow_on_allocation": 65}})",
     "at /memory_map/grow_on_allocation: value 65 is out of range"},
};

TEST(MemorySataProfile, BadValuesNameTheirPlace) {
  for (const ErrorCase& c : kErrors) {
    try {
      (void)sim::ParseProfile(c.text, "test.json");
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const sim::ProfileError& e) {
      const std::string expected = std::string("test.json: ") + c.message;
      EXPECT_EQ(std::string(e.what()).substr(0, expected.size()), expected) << c.what;
    }
  }
}

}  // namespace
