// The device pages' read-modify-write of a "Setup" stored shorter than the
// record: the bytes the store does not hold read as zeros, so what a page
// writes back is the stored bytes, zeros and the page's own bytes, never
// what its stack held.
#include "in_process_driver.h"
#include "page_test_support.h"
#include "pages/battery_page.h"
#include "pages/cpu_features.h"
#include "pages/feature_probe.h"
#include "pages/video_page.h"
#include "reliability/setup_ownership.h"

using page_test::PageBoot;

namespace {

// Leaves a recognisable pattern where the next calls' frames will be.
__attribute__((noinline)) void PaintStack(uint8_t value) {
  volatile uint8_t area[32768];
  for (size_t i = 0; i < sizeof area; ++i) area[i] = value;
}

struct Writer {
  const char* name;
  const char* patch;
  void (*run)(EFI_HII_HANDLE main);
};

const Writer kWriters[] = {
    {"battery_presence", "", [](EFI_HII_HANDLE h) { BatteryPageInit(h, 1); }},
    {"feature_probe", "", [](EFI_HII_HANDLE h) { FeatureProbeInit(h, 1); }},
    {"capability_a_off", R"({"cpu_features": {"virtualization": false}, "setting_store": {"values": {"64": "00"}}})",
     [](EFI_HII_HANDLE h) { FeatureLinkInit(h, 1); }},
    {"video_feature_flag", "", [](EFI_HII_HANDLE) { VideoFeatureNotify(nullptr, nullptr); }},
};

void PrintTo(const Writer& w, std::ostream* os) { *os << w.name; }

class ShortSetupRecord : public ::testing::TestWithParam<Writer> {};

TEST_P(ShortSetupRecord, IsWrittenBackExtendedWithZeros) {
  PageBoot b(GetParam().patch);
  page_test::InProcessDriver driver(b.boot());
  b.machine().variables().Put({u"Setup", kSetupVariableGuid, 7, {0xAB}});
  PaintStack(0xA5);
  driver.Call([&] { GetParam().run(b.Handle(1)); });

  const auto record = b.Setup();
  ASSERT_EQ(record.size(), page_test::kSetupSize) << "the page writes the whole record";
  EXPECT_EQ(record[0], 0xAB);
  for (size_t i = 1; i < record.size(); ++i)
    if (!reliability::DriverOwned(i)) ASSERT_EQ(record[i], 0) << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(Page, ShortSetupRecord, ::testing::ValuesIn(kWriters),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
