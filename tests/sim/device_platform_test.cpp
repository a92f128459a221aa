// The simulated device drivers: what their profile sections refuse (the
// file, the JSON pointer and the reason), and what they answer the setup
// driver beyond what its pages show.
#include <gtest/gtest.h>

#include <cstring>

#include "services/device_interfaces.h"
#include "services/guids.h"
#include "sim/machine.h"
#include "sim/platform/battery.h"
#include "sim/platform/platform_text.h"
#include "sim/platform/video.h"

namespace {

// Checks the simulated device components at two points: when their profile sections are read from
// JSON, and when a powered-on machine is asked for its records, texts and variables. Patched lays
// a merge patch over the default profile, so a test states only what differs, and reads the result
// under the name devices.json, which errors then begin with. In such a patch objects are merged
// member by member, a null removes a member, and an array replaces the old one whole. Components
// belong to a boot, so a machine must be powered on before a test can fetch one from it.
sim::Profile Patched(const char* patch) {
  nlohmann::json document = sim::DefaultProfileJson();
  document.merge_patch(nlohmann::json::parse(patch));
  return sim::ProfileFromJson(document, "devices.json");
}

// The message is only a part of the expected text, since it is searched for inside the whole
// error. It can therefore stop before the allowed range, as several cases do.
struct BadSection {
  const char* patch;
  const char* message;
};

TEST(DevicePlatform, BadValuesAreRefusedWithTheirPlace) {
  // Many cases sit one step past a limit: device 32 of 0 to 31, a panel text of 21 characters, 33
  // version bytes, a code point of 0x100 in an 8-bit text. The null for "function" deletes the
  // default's member, which is how that location comes to lack a field.
  const BadSection cases[] = {
      {R"({"me_firmware": {"version": [1, 2, 3, 4, 5]}})", "at /me_firmware/version: four version numbers"},
      {R"({"me_firmware": {"state": -1}})", "at /me_firmware/state: value -1 is out of range"},
      {R"({"me_firmware": {"state": 300}})", "at /me_firmware/state: value 300 is out of range (0 to 255)"},
      {R"({"me_firmware": {"state": "asleep"}})", "at /me_firmware/state: unknown name \"asleep\""},
      {R"({"me_firmware": {"version": [1, 2, 3]}})", "at /me_firmware/version: four version numbers"},
      {R"({"serial_ports": {"enabled": [true, true, true]}})", "at /serial_ports/enabled: four flags are expected"},
      {R"({"serial_ports": {"pci_location": {"device": 32, "function": 0}}})",
       "at /serial_ports/pci_location/device: value 32 is out of range (0 to 31)"},
      {R"({"serial_ports": {"enabled": [true, true, true, 1]}})", "at /serial_ports/enabled/3: expected true or false"},
      {R"({"serial_ports": {"pci_location": {"function": null}}})", "at /serial_ports/pci_location: missing field \"function\""},
      {R"({"cpu_features": {"turbo": true}})", "at /cpu_features/turbo: unknown field"},
      {R"({"video": {"panel": "a panel name of 21 ch"}})", "at /video/panel: a text of at most 20 characters"},
      {R"({"video": {"controller": "caf\u0100"}})", "at /video/controller: an 8-bit text"},
      {R"({"video": {"bios_version": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                      21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33]}})",
       "at /video/bios_version: at most 32 bytes"},
      {R"({"video": {"memory_mb": 65536}})", "at /video/memory_mb: value 65536 is out of range"},
      {R"({"video": {"feature_flags": "fast"}})", "at /video/feature_flags: expected a number"},
      {R"({"battery": {"batteries": [{}, {}, {}]}})", "at /battery/batteries: at most 2 batteries"},
      {R"({"battery": {"batteries": [{"health": "tired"}]}})", "at /battery/batteries/0/health: unknown name \"tired\""},
      {R"({"battery": {"batteries": [{"state": "flying"}]}})", "at /battery/batteries/0/state: unknown name \"flying\""},
      {R"({"battery": {"batteries": [{"charge": 256}]}})", "at /battery/batteries/0/charge: value 256 is out of range"},
      {R"({"battery": {"adapter": {"volts": 19}}})", "at /battery/adapter/volts: unknown field"},
      {R"({"feature_query": {"answer": 256}})", "at /feature_query/answer: value 256 is out of range"},
      {R"({"feature_presence": {"present": true}})", "at /feature_presence/present: unknown field"},
      {R"({"platform_text": {"length_limit": 256}})", "at /platform_text/length_limit: value 256"},
  };
  for (const BadSection& c : cases) {
    try {
      Patched(c.patch);
      // Reached only if nothing was thrown. ADD_FAILURE does not leave the test, so the remaining
      // cases still run.
      ADD_FAILURE() << "accepted: " << c.patch;
    } catch (const sim::ProfileError& e) {
      // With a start position of 0, rfind can match only at the very beginning, so this demands
      // that the message starts with the file name.
      EXPECT_EQ(std::string(e.what()).rfind("devices.json: ", 0), 0u) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(DevicePlatform, TheVideoServiceAnswersOnlyOnceTheRecordIsReady) {
  // Holding the protocol back leaves the boot in the state before the record is ready, so the same
  // component can be asked on both sides of that moment.
  sim::Machine machine({}, Patched(R"({"boot": {"held_back": ["VideoInfoReadyProtocol"]}})"));
  sim::Boot& boot = machine.PowerOn();
  auto* video = boot.Component<sim::VideoComponent>();
  ASSERT_NE(video, nullptr);
  VideoInfoRecord record{};
  EXPECT_EQ(video->AnswerVideoInfo(&record), EFI_NOT_READY);
  boot.InstallHeldBack("VideoInfoReadyProtocol");
  EXPECT_EQ(video->AnswerVideoInfo(&record), EFI_SUCCESS);
  // The patch touches only "boot", so these values come from the default profile's video section.
  EXPECT_EQ(record.MemoryMegabytes, 64);
  EXPECT_STREQ(record.Panel, "14.1in WXGA+ LED");
}

TEST(DevicePlatform, BatteriesOutsideTheTableHaveNoRecords) {
  // Arrays are replaced whole, so this null is kept as an element instead of deleting something:
  // slot 0 has no battery and slot 1 has one. The mask of 255 claims more batteries than the table
  // holds, and is reported as given without creating records.
  sim::Machine machine({}, Patched(R"({"battery": {"batteries": [null, {"charge": 9}], "present_mask": 255}})"));
  sim::Boot& boot = machine.PowerOn();
  auto* battery = boot.Component<sim::BatteryComponent>();
  BatteryStatusRecord status{};
  BatteryHealthRecord health{};
  EXPECT_EQ(battery->PresentMask(), 255);
  EXPECT_EQ(battery->Status(0, &status), EFI_NOT_FOUND);
  EXPECT_EQ(battery->Status(1, &status), EFI_SUCCESS);
  EXPECT_EQ(status.ChargePercent, 9);
  // Index 2 is the first past the two slots, and 255 is the largest a UINT8 can carry.
  for (UINT8 index : {2, 16, 255}) {
    EXPECT_EQ(battery->Status(index, &status), EFI_NOT_FOUND) << int(index);
    EXPECT_EQ(battery->Health(index, &health), EFI_NOT_FOUND) << int(index);
  }
}

TEST(DevicePlatform, PlatformTextsFitTheSizeOffered) {
  sim::Machine machine({}, Patched(R"({"platform_text": {"first_text": "ABCDEFGH", "second_text": {"ascii": "WXYZ"}}})"));
  sim::Boot& boot = machine.PowerOn();
  auto* texts = boot.Component<sim::PlatformTextComponent>();
  char buffer[8];
  // The filler shows which bytes Write left alone.
  std::memset(buffer, '#', sizeof buffer);
  // The size counts the terminator for this text: of 5 bytes, four go to ABCD and one to the zero,
  // and the other three keep their filler.
  EXPECT_EQ(texts->Write(texts->config().first, buffer, 5), EFI_SUCCESS);
  // The length is given because the expected text holds a zero byte, where a plain literal would
  // end.
  EXPECT_EQ(std::string(buffer, 8), std::string("ABCD\0###", 8));
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(texts->Write(texts->config().second, buffer, 3), EFI_SUCCESS);
  EXPECT_EQ(std::string(buffer, 8), "WXY#####") << "bytes are written as given, without a terminator";
  EXPECT_EQ(texts->config().second_text_flag, 1u);
}

TEST(DevicePlatform, DriversLeaveTheirVariablesAtEveryBoot) {
  sim::Machine machine({}, sim::DefaultProfile());
  machine.PowerOn();
  auto me = machine.variables().Find(kMeInfoVariableName, kMeInfoVariableGuid);
  ASSERT_TRUE(me);
  // 6 is boot service access (2) plus runtime access (4). The non-volatile bit (1) is missing,
  // which is why the variable is gone after the shutdown below.
  EXPECT_EQ(me->attributes, 6u);
  // Five 32-bit numbers, low byte first: 5, 6, 0, 30 and 1146 (0x7A + 4 * 256).
  EXPECT_EQ(me->data, (std::vector<uint8_t>{5, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 30, 0, 0, 0, 0x7A, 4, 0, 0}));
  EXPECT_EQ(machine.variables().Find(kSerialPortsEnabledName, kSerialPortsVariableGuid)->data,
            (std::vector<uint8_t>{1, 1, 0, 1}));
  // Device 22, function 3: a PCI function number ends at 7, so the order of the two bytes cannot
  // be mistaken.
  EXPECT_EQ(machine.variables().Find(kPciSerialLocationName, kSerialPortsVariableGuid)->data,
            (std::vector<uint8_t>{22, 3}));
  auto features = machine.variables().Find(kCpuFeaturesVariableName, kSetupVariableGuid);
  ASSERT_TRUE(features);
  // Asserted before the bytes are indexed, as a shorter value would be read past its end.
  ASSERT_EQ(features->data.size(), 20u);
  EXPECT_EQ(features->data[1] + features->data[7] + features->data[8], 3);
  machine.ShutDown();
  EXPECT_FALSE(machine.variables().Find(kMeInfoVariableName, kMeInfoVariableGuid)) << "volatile";
  // A new boot runs the simulated drivers again, and they write the volatile variable anew.
  machine.PowerOn();
  EXPECT_TRUE(machine.variables().Find(kMeInfoVariableName, kMeInfoVariableGuid));
}

}  // namespace
