// Processor feature settings: the links to the capability forms follow
// "SetupCpuFeatures" and setting 64; an absent capability A switches its
// setting (byte 27 of "Setup") off.
#include "in_process_driver.h"
#include "page_test_support.h"
#include "pages/cpu_features.h"
#include "sim/browser/settings_log.h"

using page_test::PageBoot;

namespace {

constexpr EFI_FORM_LABEL kLinkA = 0x3000, kLinkB = 0x8000, kLinkC = 0x8001;
constexpr size_t kSettingA = 27;

std::string Patch(bool a, bool b, bool c, const std::string& setting64) {
  auto flag = [](bool v) { return v ? "true" : "false"; };
  return std::string(R"({"cpu_features": {"virtualization": )") + flag(a) + R"(, "idle_states": )" + flag(b) +
         R"(, "performance_boost": )" + flag(c) + R"(}, "setting_store": {"values": {"64": )" + setting64 + "}}}";
}

// The REF op-codes at a label as (form, prompt, help, flags, key).
std::vector<std::vector<UINT64>> Links(PageBoot& b, EFI_FORM_LABEL label) {
  std::vector<std::vector<UINT64>> out;
  for (const auto& op : b.Inserted(1, label)) {
    EXPECT_STREQ(op.Name(), "REF");
    out.push_back({*op.Field("form_id"), *op.Field("prompt"), *op.Field("help"), *op.Field("flags"), *op.Field("key")});
  }
  return out;
}

using Link = std::vector<UINT64>;
const Link kFormA{86, 1131, 1132, 0, 0}, kFormB{122, 1447, 1450, 0, 0}, kFormC{121, 1445, 1446, 0, 0};

TEST(CpuFeatures, TheBuiltInNotebookLinksAllThreeForms) {
  PageBoot b;
  EXPECT_EQ(Links(b, kLinkA), std::vector<Link>{kFormA});
  EXPECT_EQ(Links(b, kLinkB), std::vector<Link>{kFormB});
  EXPECT_EQ(Links(b, kLinkC), std::vector<Link>{kFormC});
}

TEST(CpuFeatures, CapabilitiesBAndCLinkTheirFormsEachAtItsLabel) {
  PageBoot only_c(Patch(true, false, true, "\"80\""));
  EXPECT_TRUE(Links(only_c, kLinkB).empty());
  EXPECT_EQ(Links(only_c, kLinkC), std::vector<Link>{kFormC});
  PageBoot none(Patch(true, false, false, "\"80\""));
  EXPECT_TRUE(Links(none, kLinkB).empty());
  EXPECT_TRUE(Links(none, kLinkC).empty());
}

// Capability A, by the variable's byte 1 and by setting 64's bit 7. A
// normal start with byte 27 stored as 1, then the initialiser once more in
// this program to see whether it writes "Setup" again.
struct CapabilityACase {
  const char* name;
  bool byte1;
  const char* setting64;  // JSON, null: the store has no setting 64
  bool linked;
};

class CapabilityA : public ::testing::TestWithParam<CapabilityACase> {};

TEST_P(CapabilityA, LinksTheFormOrSwitchesTheSettingOff) {
  const CapabilityACase& c = GetParam();
  PageBoot b(Patch(c.byte1, true, true, c.setting64));
  auto setup = b.Setup();
  setup[kSettingA] = 1;
  b.machine().variables().Put({u"Setup", kSetupVariableGuid, 7, setup});
  b.Reboot();
  EXPECT_EQ(Links(b, kLinkA).size(), c.linked ? 1u : 0u);
  EXPECT_EQ(b.Setup()[kSettingA], c.linked ? 1 : 0);
  // Setting 64 is asked only when byte 1 is clear.
  size_t asked = 0;
  for (const auto& call : sim::browser::SettingCalls(b.boot()))
    if (call.op == sim::browser::SettingOp::Get && call.id == 64) ++asked;
  EXPECT_EQ(asked, c.byte1 ? 0u : 1u);

  // Again in this program, with byte 27 now as the start left it: an absent
  // capability writes "Setup" again even when the byte is 0 already.
  page_test::InProcessDriver driver(b.boot());
  const size_t writes = b.boot().SetVariableCalls().size();
  driver.Call([&] { FeatureLinkInit(b.Handle(1), 1); });
  EXPECT_EQ(b.boot().SetVariableCalls().size() - writes, c.linked ? 0u : 1u);
  EXPECT_EQ(b.Setup()[kSettingA], c.linked ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Page, CapabilityA,
    ::testing::Values(CapabilityACase{"byte_set_setting_clear", true, "\"00\"", true},
                      CapabilityACase{"setting_bit_7", false, "\"80\"", true},
                      CapabilityACase{"setting_without_bit_7", false, "\"7F\"", false},
                      CapabilityACase{"setting_missing", false, "null", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CpuFeatures, AnUnreadableVariableCountsAsNoCapability) {
  PageBoot b(R"({"cpu_features": null, "setting_store": {"values": {"64": "00"}}})");
  b.Reboot();
  EXPECT_TRUE(Links(b, kLinkA).empty());
  EXPECT_TRUE(Links(b, kLinkB).empty());
  EXPECT_TRUE(Links(b, kLinkC).empty());
  EXPECT_EQ(b.Setup()[kSettingA], 0);
}

TEST(CpuFeatures, WithoutTheSettingStoreNothingIsLinkedAndSetupIsKept) {
  PageBoot b(R"({"setting_store": null, "cpu_features": {}})");
  auto setup = b.Setup();
  setup[kSettingA] = 1;
  b.machine().variables().Put({u"Setup", kSetupVariableGuid, 7, setup});
  b.Reboot();
  EXPECT_TRUE(Links(b, kLinkA).empty());
  EXPECT_TRUE(Links(b, kLinkB).empty());
  EXPECT_EQ(b.Setup()[kSettingA], 1);
}

}  // namespace
