// Platform-state refresh: the platform's facts in SETUP_DATA, the texts and
// the link that follow them, the settings mirrored to the store, and the
// notify function that runs at each InfoReadyProtocol installation.
#include <optional>
#include <string>
#include <vector>

#include "setup/setup_data.h"
#include "page_test_support.h"
#include "sim/browser/settings_log.h"
#include "sim/platform/platform_info.h"

namespace {

using page_test::PageBoot;
namespace field = SetupField;

// Boots a simulated machine with patched platform data and checks what the page leaves behind:
// bytes of the setup record through Setup(), strings of form set 1 through Text(), opcodes
// inserted at a label, and the log of setting calls. Tests that look at stored bytes need a second
// boot, while those that look at the log alone can stop after the first. Where a step must leave a
// byte untouched, the test first stores a known value with Put() and then reboots, because the
// page sees the record only during the next run.
constexpr EFI_FORM_LABEL kExtraFormLabel = 0x9000;

// The value of the last Set of a setting in the running boot.
std::optional<std::vector<uint8_t>> LastSet(sim::Boot& boot, uint16_t id) {
  // Stays empty when the setting was never written, so comparing the result with a byte vector
  // also fails on a missing write, not just on a wrong value.
  std::optional<std::vector<uint8_t>> last;
  for (const auto& c : sim::browser::SettingWrites(boot))
    if (c.id == id) last = c.value;
  return last;
}

// Counts reads only; a Set of the same id in the log is passed over. The notify test uses the
// count to tell how often a step ran.
size_t GetsOf(sim::Boot& boot, uint16_t id) {
  size_t n = 0;
  for (const auto& c : sim::browser::SettingCalls(boot))
    if (c.op == sim::browser::SettingOp::Get && c.id == id) ++n;
  return n;
}

// `more` is pasted straight after the platform_info value, so it must be empty or begin with a
// comma, as in `, "setting_store": {...}`.
std::string Patch(const std::string& platform_info, const std::string& more = "") {
  return R"({"platform_info": )" + platform_info + more + "}";
}

// A second boot: the record exists, so every page's read-modify-write lands.
struct Booted : PageBoot {
  // The base constructor has already run the first boot, so Reboot() here starts the second and
  // the members afterwards describe that one.
  explicit Booted(const std::string& patch) : PageBoot(patch) { Reboot(); }
};

// The docking byte holds two pairs: bits 0 and 1 for the dock line, bits 2 and 3 for the bay line.
// 0x0A is binary 1010, the upper bit of both pairs; 0x05 is 0101, the lower bit of both. The
// record byte says only that a pair has a bit set, and the text says which one.
TEST(PlatformState, PairBitsShowTheirLinesAndPickTheirTexts) {
  Booted b(Patch(R"({"information": {"docking": "0x0A"}})"));
  EXPECT_EQ(b.Setup()[field::PlatformPairA], 1);
  EXPECT_EQ(b.Text(1, 1274), b.Text(1, 1276)) << "bit 1: the second dock text";
  EXPECT_EQ(b.Text(1, 1274), "Docking Station");
  EXPECT_EQ(b.Setup()[field::PlatformPairB], 1);
  EXPECT_EQ(b.Text(1, 1281), "Second Battery") << "bit 3: the second bay text";

  // With neither bit of a pair set the byte becomes 0 and no text is written.
  Booted none(Patch(R"({"information": {"docking": 0}})"));
  EXPECT_EQ(none.Setup()[field::PlatformPairA], 0);
  EXPECT_EQ(none.Setup()[field::PlatformPairB], 0);
  EXPECT_EQ(none.Text(1, 1274), "Unknown") << "the form set's own text stays";
  EXPECT_EQ(none.Text(1, 1281), "Unknown");

  Booted first(Patch(R"({"information": {"docking": "0x05"}})"));
  EXPECT_EQ(first.Text(1, 1274), "Port Replicator");
  EXPECT_EQ(first.Text(1, 1281), "Optical Drive");
}

// Unlike the pair and flag bytes these keep their full value: 7 stays 7 and 255 is neither cut nor
// reduced to 1.
TEST(PlatformState, InformationBytesAreCopied) {
  Booted b(Patch(R"({"information": {"expansion_connector": 7, "thermal_sensor": 255}})"));
  EXPECT_EQ(b.Setup()[field::PlatformByte280], 7);
  EXPECT_EQ(b.Setup()[field::PlatformByte281], 255);
}

// Bit 0 alone decides the first byte. The second needs bits 0 and 1 together: 0x03 gives 1 and 1,
// but 0x02 gives 0 and 0 because bit 1 counts only when bit 0 is set.
TEST(PlatformState, FlagBitsOfByte16) {
  struct Case {
    int flags, bit_a, bit_b;
  };
  for (const Case& c : {Case{0x02, 0, 0}, Case{0x01, 1, 0}, Case{0x03, 1, 1}, Case{0x00, 0, 0}}) {
    SCOPED_TRACE(c.flags);
    Booted b(Patch(R"({"information": {"keyboard_backlight": )" + std::to_string(c.flags) + "}}"));
    EXPECT_EQ(b.Setup()[field::PlatformBit16A], c.bit_a);
    EXPECT_EQ(b.Setup()[field::PlatformBit16B], c.bit_b);
  }
}

// Setting 1028 receives 0 or 1, not the stored byte: 05 is mirrored as 1. An absent 1109 still
// causes a write of 0, since LastSet would otherwise be empty. The check reads the log, so one
// boot is enough.
TEST(PlatformState, Setting1109IsMirroredAsAFlag) {
  struct Case {
    const char* value;  // null: the store does not hold 1109
    uint8_t mirrored;
  };
  for (const Case& c : {Case{"05", 1}, Case{"00", 0}, Case{nullptr, 0}}) {
    SCOPED_TRACE(c.value ? c.value : "absent");
    const std::string value = c.value ? std::string("\"") + c.value + "\"" : "null";
    PageBoot b(R"({"setting_store": {"values": {"1109": )" + value + "}}}");
    EXPECT_EQ(LastSet(b.boot(), 1028), std::vector<uint8_t>{c.mirrored});
  }
}

TEST(PlatformState, ExtraFormServiceAnswers) {
  // Value 0: the link with the plain help text; value set: the other help
  // text and byte 1924.
  Booted plain(R"({"extra_form": {"status": "EFI_SUCCESS", "value": 0}})");
  // The size is asserted before link[0] is used, so a missing link ends the test instead of
  // indexing an empty vector.
  auto link = plain.Inserted(1, kExtraFormLabel);
  ASSERT_EQ(link.size(), 1u);
  EXPECT_EQ(link[0].Name(), std::string("REF"));
  EXPECT_EQ(link[0].Field("form_id"), 107u);
  EXPECT_EQ(link[0].Field("prompt"), 1321u);
  EXPECT_EQ(link[0].Field("help"), 1322u);
  EXPECT_EQ(plain.Setup()[field::ExtraFormPresent], 1);
  EXPECT_EQ(plain.Setup()[field::ExtraFormValueSet], 0);

  Booted set(R"({"extra_form": {"status": "EFI_SUCCESS", "value": 9}})");
  link = set.Inserted(1, kExtraFormLabel);
  ASSERT_EQ(link.size(), 1u);
  EXPECT_EQ(link[0].Field("help"), 1323u);
  EXPECT_EQ(set.Setup()[field::ExtraFormValueSet], 1);
}

TEST(PlatformState, UnsupportedExtraFormLeavesNoLinkAndKeepsByte1924) {
  // Three ways for the extra form to be unavailable, with the same result expected from them.
  for (const char* section : {R"({"status": "EFI_UNSUPPORTED"})", R"({"answers": false})", "null"}) {
    SCOPED_TRACE(section);
    PageBoot b(std::string(R"({"extra_form": )") + section + "}");
    // Both starting values are needed: 1 shows that the byte is not cleared, 0 that it is not set.
    for (uint8_t kept : {0, 1}) {
      std::vector<uint8_t> record = b.Setup();
      record[field::ExtraFormValueSet] = kept;
      // Stored as 1 so that the 0 read after the reboot must have been written by the page.
      record[field::ExtraFormPresent] = 1;
      b.machine().variables().Put({u"Setup", kSetupVariableGuid, kSetupAttributes, record});
      b.Reboot();
      EXPECT_TRUE(b.Inserted(1, kExtraFormLabel).empty());
      EXPECT_EQ(b.Setup()[field::ExtraFormPresent], 0);
      EXPECT_EQ(b.Setup()[field::ExtraFormValueSet], kept) << "never cleared here";
    }
  }
}

// The texts count as shown when the mode is 1 or 2 and the word is not 0. Word 0x000D has bits 1,
// 4 and 8 set, and setting 1219 picks among them: flags 3 take choice 1 (Performance), flags 2
// choice 4 (Balanced), no flags choice 8 (Quiet). The power source follows the mode, 1 for AC and
// 2 for battery. Word 0x0002 has none of the tested bits, so shown is 1 while both lines keep the
// form set's texts.
TEST(PlatformState, ModeTexts) {
  struct Case {
    const char* name;
    uint32_t mode;
    uint16_t word;
    const char* flags;  // setting 1219; null: the store has none
    int shown, first_choice;
    const char* line1;
    const char* line5;
  };
  const Case cases[] = {
      {"mode 2, choice 1", 2, 0x000D, "03000000", 1, 1, "Profile: Performance", "Power Source: Battery"},
      {"mode 1, choice 1", 1, 0x000D, "03000000", 1, 1, "Profile: Performance", "Power Source: AC Adapter"},
      {"mode 1, choice 4", 1, 0x000D, "02000000", 1, 0, "Profile: Balanced", "Power Source: AC Adapter"},
      {"mode 2, choice 8", 2, 0x0008, "00000000", 1, 0, "Profile: Quiet", "Power Source: Battery"},
      {"mode 3, choice 8", 3, 0x0008, "03000000", 0, 0, "Profile: Standard", "Power Source: Not Reported"},
      {"mode 3, choice 1", 3, 0x0001, "01000000", 0, 0, "Profile: Standard", "Power Source: Not Reported"},
      {"mode 1, no tested bit", 1, 0x0002, "03000000", 1, 0, "Profile: Standard", "Power Source: Not Reported"},
      {"mode 0", 0, 0x000D, "03000000", 0, 0, "Profile: Standard", "Power Source: Not Reported"},
      {"word 0", 1, 0x0000, "03000000", 0, 0, "Profile: Standard", "Power Source: Not Reported"},
      {"no setting 1219: no flags", 2, 0x000D, nullptr, 1, 0, "Profile: Quiet", "Power Source: Battery"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The word goes into the JSON in decimal, so 0x000D is written as 13.
    Booted b(Patch(R"({"mode": )" + std::to_string(c.mode) + R"(, "information": {"power_profiles": )" +
                       std::to_string(c.word) + "}}",
                   std::string(R"(, "setting_store": {"values": {"1219": )") +
                       (c.flags ? "\"" + std::string(c.flags) + "\"" : "null") + "}}"));
    EXPECT_EQ(b.Setup()[field::ModeTextShown], c.shown);
    EXPECT_EQ(b.Setup()[field::ModeTextFirstChoice], c.first_choice);
    EXPECT_EQ(b.Text(1, 1343), c.line1);
    EXPECT_EQ(b.Text(1, 1347), c.line5);
  }
}

// Only all ones means absent; zero is a value and counts as present. The service's value matters
// only when the store has none: 7 gives present 1 there, but stored FFFFFFFF still gives 0. The
// result goes both into the record and into setting 1565, and the two must agree.
TEST(PlatformState, Setting50718) {
  struct Case {
    const char* name;
    const char* store;    // the value of 50718, or null for none
    const char* refresh;  // the setting_refresh section
    uint8_t present;
  };
  const Case cases[] = {
      {"all ones", "FFFFFFFF", "{}", 0},
      {"a value", "01000000", "{}", 1},
      {"zero", "00000000", "{}", 1},
      // Neither the service nor the store fills the value: it reads as absent.
      {"not filled", nullptr, "{}", 0},
      {"not filled, no service", nullptr, "null", 0},
      {"filled by the service", nullptr, R"({"value": 7})", 1},
      {"the store's value wins", "FFFFFFFF", R"({"value": 7})", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string value = c.store ? std::string("\"") + c.store + "\"" : "null";
    Booted b(R"({"setting_store": {"values": {"50718": )" + value + R"(}}, "setting_refresh": )" + c.refresh + "}");
    EXPECT_EQ(b.Setup()[field::Setting50718Present], c.present);
    EXPECT_EQ(LastSet(b.boot(), 1565), std::vector<uint8_t>{c.present});
  }
}

TEST(PlatformState, EachInfoReadyInstallationRunsTheNotifyAgain) {
  Booted b(R"({"platform_info": {"ready": {"installations": 2}},
              "boot": {"held_back": ["InfoReadyProtocol", "InfoReadyProtocol2"]}})");
  // Counts are taken from the second boot, where both protocols are still held back, so the reads
  // so far come from registration.
  sim::Boot& boot = b.boot();
  // Registration ran the 50718 step once; the mode texts wait.
  EXPECT_EQ(GetsOf(boot, 50718), 1u);
  // Setting 1219 is read by the mode-text step, so zero reads show that this step has not run.
  EXPECT_EQ(GetsOf(boot, 1219), 0u);
  EXPECT_EQ(b.Text(1, 1343), "Profile: Standard");

  boot.InstallHeldBack("InfoReadyProtocol");
  EXPECT_EQ(GetsOf(boot, 1219), 1u);
  EXPECT_EQ(GetsOf(boot, 50718), 2u);
  EXPECT_EQ(b.Text(1, 1343), "Profile: Balanced");

  boot.InstallHeldBack("InfoReadyProtocol2");
  EXPECT_EQ(GetsOf(boot, 1219), 2u) << "the mode-text step again";
  EXPECT_EQ(GetsOf(boot, 50718), 3u) << "and the 50718 step";
}

// An installation that precedes the driver does not run the mode-text step. The component's count
// of 1 proves that the protocol really was installed, so the missing read of 1219 is not due to a
// platform that never got ready. Both bytes start as 1 to expose a step that would reset them.
TEST(PlatformState, InfoReadyInstalledBeforeTheDriverLeavesTheModeTexts) {
  PageBoot b(R"({"platform_info": {"ready": {"at": "start"}}})");
  std::vector<uint8_t> record = b.Setup();
  record[field::ModeTextShown] = 1;
  record[field::ModeTextFirstChoice] = 1;
  b.machine().variables().Put({u"Setup", kSetupVariableGuid, kSetupAttributes, record});
  b.Reboot();
  EXPECT_EQ(b.boot().Component<sim::PlatformInfoComponent>()->ReadyInstallations(), 1u);
  EXPECT_EQ(GetsOf(b.boot(), 1219), 0u);
  EXPECT_EQ(b.Text(1, 1343), "Profile: Standard");
  EXPECT_EQ(b.Setup()[field::ModeTextShown], 1) << "stored values kept";
  EXPECT_EQ(b.Setup()[field::ModeTextFirstChoice], 1);
}

// A platform whose information interface leaves a record out: the steps
// that read it do nothing, the others still run.
TEST(PlatformState, MissingRecordsAreNotRead) {
  // Both records are left out, but the interface itself is there, in contrast to the next test.
  PageBoot b(Patch(R"({"mode_record": false, "information_record": false})"));
  std::vector<uint8_t> record = b.Setup();
  // The bytes that depend on the two records are set to 1, so a step that wrote zeros from a
  // missing record would show.
  for (size_t at : {field::PlatformPairA, field::PlatformPairB, field::PlatformByte280, field::PlatformByte281,
                    field::PlatformBit16A, field::PlatformBit16B, field::ModeTextShown, field::ModeTextFirstChoice})
    record[at] = 1;
  b.machine().variables().Put({u"Setup", kSetupVariableGuid, kSetupAttributes, record});
  b.Reboot();
  const std::vector<uint8_t> after = b.Setup();
  for (size_t at : {field::PlatformPairA, field::PlatformPairB, field::PlatformByte280, field::PlatformByte281,
                    field::PlatformBit16A, field::PlatformBit16B, field::ModeTextShown, field::ModeTextFirstChoice})
    EXPECT_EQ(after[at], 1) << at;
  EXPECT_EQ(after[field::ExtraFormPresent], 1) << "the extra form is asked all the same";
  EXPECT_EQ(after[field::Setting50718Present], 1);
  EXPECT_EQ(b.Text(1, 1343), "Profile: Standard");
}

// Without the interface even the steps that need none of its records are skipped: neither mirror
// setting is written, 50718 is not read, and the extra form is not linked. The loop looks at reads
// and writes alike.
TEST(PlatformState, WithoutTheInterfaceThePageDoesNothing) {
  PageBoot b(R"({"platform_info": null})");
  b.Reboot();
  for (const auto& c : sim::browser::SettingCalls(b.boot()))
    EXPECT_TRUE(c.id != 1028 && c.id != 1565 && c.id != 50718) << c.id;
  EXPECT_TRUE(b.Inserted(1, kExtraFormLabel).empty());
}

}  // namespace
