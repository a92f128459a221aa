// What the platform's device drivers hand the device pages: "MeInfoSetup",
// the serial-port variables and "SetupCpuFeatures" at any size and content,
// any video-information record, battery mask, status, health and adapter
// records, any feature answer, and platform texts of any length with or
// without terminator and any length limit and flag. Each input reconfigures
// the platform of a boot in which the driver has started (started_boot.h)
// and runs the device pages' initialisers, notify functions and callbacks
// again.
//
// Checked beyond "no crash" (the sanitizers see any read or write past a
// buffer): every text the pages write stays within what its buffer holds;
// "Setup", also one stored shorter than the record, changes only in bytes
// the driver owns (setup_ownership.h), by their rules; no pool block is
// left behind.
#include <fuzzer/FuzzedDataProvider.h>

#include <map>
#include <string>
#include <vector>

#include "checks.h"
#include "services/device_interfaces.h"
#include "services/guids.h"
#include "setup/setup_data.h"
#include "pages/battery_page.h"
#include "pages/cpu_features.h"
#include "pages/feature_probe.h"
#include "pages/me_firmware.h"
#include "pages/platform_text.h"
#include "pages/serial_ports.h"
#include "pages/video_page.h"
#include "reliability/setup_ownership.h"
#include "sim/hii/hii_database.h"
#include "sim/platform/battery.h"
#include "sim/platform/feature_query.h"
#include "sim/platform/platform_text.h"
#include "sim/platform/video.h"
#include "started_boot.h"

namespace {

constexpr uint32_t kVolatile = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr STRING_REF kSerialLabels[] = {1487, 1488, 1489, 1491};
constexpr EFI_FORM_LABEL kLinkLabels[] = {0x3000, 0x8000, 0x8001};

// The longest text each written token may hold, in characters.
const std::map<STRING_REF, size_t> kTextLimits = {
    {713, 4 * 11 + 3},                                           // four signed decimals
    {1175, 2 + 29},  {1177, 2 + 31},  {1179, 2 + 8}, {1181, 2 + 20}, {1183, 2 + 14},  // video
    {1248, 2 + 63},  {1250, 2 + 63},                              // platform texts
    {1190, 31},      {1187, 31},      {1192, 31},    {1194, 32},  {1196, 32},       // battery
    {1198, 31},      {1200, 32},      {1202, 32},
};

sim::HiiDatabase& Database(sim::Boot& boot) {
  return *sim::HiiDatabase::FromProtocol(static_cast<EFI_HII_PROTOCOL*>(boot.protocols().Find(kHiiProtocolGuid)));
}

void PutOrErase(sim::Boot& boot, const char16_t* name, const EFI_GUID& guid, std::vector<uint8_t> data) {
  if (data.empty()) boot.variables().Erase(name, guid);
  else boot.variables().Put({name, guid, kVolatile, std::move(data)});
}

std::optional<sim::PlatformText> Text(FuzzedDataProvider& in) {
  if (in.ConsumeBool()) return std::nullopt;
  sim::PlatformText t;
  t.terminated = in.ConsumeBool();
  t.bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 300));
  return t;
}

std::vector<uint8_t> StoredSetup(sim::Boot& boot) {
  return boot.variables().Data(u"Setup", kSetupVariableGuid).value_or(std::vector<uint8_t>{});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sim::Boot& boot = fuzz::StartedBoot();
  const auto& sets = fuzz::RegisteredFormSets();
  EFI_HII_HANDLE main = 0, advanced = 0;
  for (const auto& s : sets) {
    if (s.form_class == 1) main = s.handle;
    if (s.form_class == 2) advanced = s.handle;
  }
  if (main == 0 || advanced == 0) return 0;
  sim::HiiDatabase& db = Database(boot);
  static const std::vector<std::u16string> labels = [&] {
    std::vector<std::u16string> out;
    for (STRING_REF t : kSerialLabels) out.push_back(db.String(advanced, t, u"eng").value_or(u""));
    return out;
  }();
  static const std::vector<uint8_t> full_setup = StoredSetup(boot);
  FuzzedDataProvider in(data, size);

  // "Setup" as the start left it, or stored shorter than the record.
  std::vector<uint8_t> stored_before = full_setup;
  if (in.ConsumeBool()) {
    auto shorter = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(1, kSetupDataSize));
    if (!shorter.empty()) stored_before = std::move(shorter);
  }
  boot.variables().Put({u"Setup", kSetupVariableGuid, 7, stored_before});

  // The variables the drivers leave, at any size (0: missing).
  PutOrErase(boot, kMeInfoVariableName, kMeInfoVariableGuid,
             in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 24)));
  PutOrErase(boot, kSerialPortsEnabledName, kSerialPortsVariableGuid,
             in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 6)));
  PutOrErase(boot, kPciSerialLocationName, kSerialPortsVariableGuid,
             in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 3)));
  PutOrErase(boot, kCpuFeaturesVariableName, kSetupVariableGuid,
             in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 24)));

  // The interfaces' answers.
  sim::VideoConfig video;
  const auto record = in.ConsumeBytes<uint8_t>(video.record.size());
  std::copy(record.begin(), record.end(), video.record.begin());
  if (in.ConsumeBool()) video.feature_flags = std::nullopt;
  else video.feature_flags = in.ConsumeIntegral<uint32_t>();
  boot.Component<sim::VideoComponent>()->Reconfigure(video);

  sim::BatteryConfig battery;
  battery.present_mask = in.ConsumeIntegral<uint8_t>();
  for (auto& b : battery.batteries)
    if (in.ConsumeBool())
      b = sim::BatteryConfig::Battery{in.ConsumeIntegral<uint8_t>(), in.ConsumeIntegral<uint8_t>(),
                                      in.ConsumeIntegral<uint32_t>(), in.ConsumeIntegral<uint32_t>(), std::nullopt,
                                      std::nullopt};
  if (in.ConsumeBool()) battery.adapter_watts = in.ConsumeIntegral<uint16_t>();
  boot.Component<sim::BatteryComponent>()->Reconfigure(battery);

  boot.Component<sim::FeatureQueryComponent>()->Reconfigure({in.ConsumeIntegral<uint8_t>()});

  sim::PlatformTextConfig texts;
  texts.length_limit = in.ConsumeBool() ? in.ConsumeIntegralInRange<uint8_t>(0, 64) : in.ConsumeIntegral<uint8_t>();
  texts.second_text_flag = in.ConsumeBool() ? 0 : in.ConsumeIntegral<uint32_t>();
  texts.first = Text(in);
  texts.second = Text(in);
  boot.Component<sim::PlatformTextComponent>()->Reconfigure(texts);

  // Labels as the form set has them, links not yet inserted.
  for (size_t i = 0; i < std::size(kSerialLabels); ++i) {
    STRING_REF token = kSerialLabels[i];
    db.NewString(u"   ", advanced, &token, labels[i].c_str());
  }
  EFI_HII_UPDATE_DATA removal{};
  for (EFI_FORM_LABEL label : kLinkLabels) db.UpdateForm(main, label, false, &removal);

  // The browser's working copy for the video keys.
  std::vector<uint8_t> working(kSetupDataSize, 0);
  working[SetupField::VideoOption] = in.ConsumeIntegral<uint8_t>();
  working[SetupField::VideoLevelB] = in.ConsumeIntegralInRange<uint8_t>(0, 17);
  working[SetupField::VideoLevelA] = in.ConsumeIntegralInRange<uint8_t>(0, 17);
  EFI_IFR_DATA_ARRAY array{working.data(), 1, 0};
  const std::vector<uint8_t> keys = in.ConsumeBytes<uint8_t>(8);

  const size_t blocks_before = boot.pool().OutstandingBlocks().size();
  boot.CallDriver([&] {
    for (const auto& s : sets) MeFirmwarePageInit(s.handle, s.form_class);
    SerialPortPageInit(advanced, 2);
    FeatureLinkInit(main, 1);
    FeatureFormsInit(main, 1);
    FeatureProbeInit(main, 1);
    VideoInfoRefresh(nullptr, nullptr);
    VideoFeatureNotify(nullptr, nullptr);
    BatteryPageInit(main, 1);  // the registry takes 20 ranges and drops the rest
    PlatformTextInit(main, 1);
    for (uint8_t k : keys) {
      EFI_HII_CALLBACK_PACKET* packet = nullptr;
      const UINT16 key = UINT16(k % 24);
      FUZZ_CHECK(BatteryKeyCallback(nullptr, key, &array, &packet) == EFI_SUCCESS, "battery key %u", key);
      FUZZ_CHECK(packet == nullptr, "battery key %u answered with a packet", key);
      (void)VideoLevelCallback(nullptr, UINT16(128 + k % 3), &array, &packet);
      (void)VideoOptionCallback(nullptr, 130, &array, &packet);
    }
  });

  for (const auto& [token, limit] : kTextLimits) {
    const auto text = db.String(main, token, u"eng");
    FUZZ_CHECK(!text || text->size() <= limit, "token %u holds %zu characters, at most %zu fit", unsigned(token),
               text->size(), limit);
  }
  for (size_t i = 0; i < std::size(kSerialLabels); ++i) {
    const auto text = db.String(advanced, kSerialLabels[i], u"eng");
    FUZZ_CHECK(text && text->size() <= labels[i].size() + 20 + 11, "serial label %u grew to %zu characters",
               unsigned(kSerialLabels[i]), text ? text->size() : 0);
  }
  // A shorter record counts as extended with zeros.
  const std::vector<uint8_t> stored_after = StoredSetup(boot);
  if (stored_after != stored_before) {
    const auto problems = reliability::RecordChangeProblems(stored_before, stored_after, std::nullopt, 1);
    FUZZ_CHECK(problems.empty(), "\"Setup\" stored at %zu bytes: %s", stored_before.size(), problems.front().c_str());
  }
  FUZZ_CHECK(boot.pool().OutstandingBlocks().size() == blocks_before, "%zu pool blocks left behind",
             boot.pool().OutstandingBlocks().size() - blocks_before);
  boot.variables().ClearCallLogs();
  return 0;
}
