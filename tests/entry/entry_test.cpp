// Start-up paths of the driver's entry point, driven through the simulated
// firmware: which variables are written (names, GUIDs, attributes, sizes,
// contents), what the CMOS diagnostic register holds afterwards, when the
// ready marker is installed, and what the entry point returns.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numeric>
#include <optional>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "services/guids.h"
#include "setup/setup_data.h"
#include "reliability/setup_ownership.h"
#include "sim/machine.h"

namespace {

constexpr uint8_t kDiagnosticRegister = 0x0E;

const std::u16string kSetup = u"Setup";
const std::u16string kBootFlow = u"BootFlow";
const std::u16string kLangCodes = u"LangCodes";
const std::u16string kLastLangCodes = u"LastLangCodes";

std::vector<uint8_t> Bytes(const char* text) { return {text, text + std::strlen(text)}; }

// The built-in notebook with its firmware, HII database and firmware volume
// but none of the platform drivers the pages read: the pages then leave
// "Setup" alone, and what these tests see is the entry point's own work.
sim::Profile EntryOnlyProfile() {
  nlohmann::json document = sim::DefaultProfileJson();
  for (auto it = document.begin(); it != document.end();) {
    static const char* const kKept[] = {"firmware", "image",     "cpu",  "cmos", "memory_map",
                                        "hobs",     "variables", "boot", "hii",  "firmware_volume"};
    if (std::find(std::begin(kKept), std::end(kKept), it.key()) != std::end(kKept)) ++it;
    else it = document.erase(it);
  }
  return sim::ProfileFromJson(document, "<entry test profile>");
}

// A stored record with a recognisable pattern in every byte.
std::vector<uint8_t> PatternRecord(size_t size) {
  std::vector<uint8_t> record(size);
  for (size_t i = 0; i < size; ++i) record[i] = uint8_t(i * 7 + 3);
  return record;
}

// The bytes the entry point itself writes at every start.
bool EntryByte(size_t i) { return (i >= 129 && i <= 132) || i == 1810; }

// The page initialisers that run during registration refresh bytes of their
// own (tests/reliability/setup_ownership.h); every other byte must come back
// as it was.
void ExpectKeptBesidesOwnedBytes(const std::vector<uint8_t>& actual, const std::vector<uint8_t>& expected,
                                 const char* what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (size_t i = 0; i < actual.size(); ++i) {
    if (reliability::DriverOwned(i)) continue;
    ASSERT_EQ(actual[i], expected[i]) << what << ": byte " << i;
  }
}

class EntryTest : public ::testing::Test {
 protected:
  EntryTest() { machine.cmos().Write(kDiagnosticRegister, 0x00); }

  // The processor signature the simulated processor reports.
  uint32_t Signature() {
    uint32_t out[4] = {};
    machine.current_boot()->cpu().Cpuid(1, 0, out);
    return out[0];
  }

  void StoreSetup(std::vector<uint8_t> data) {
    machine.variables().Put({kSetup, kSetupVariableGuid, kSetupAttributes, std::move(data)});
  }
  void StoreLastLangCodes(const char* codes) {
    machine.variables().Put({kLastLangCodes, kSetupVariableGuid, 3, Bytes(codes)});
  }

  std::optional<sim::Variable> Find(const std::u16string& name, const EFI_GUID& guid) {
    return machine.variables().Find(name, guid);
  }

  std::vector<sim::SetVariableCall> WritesOf(const std::u16string& name) {
    std::vector<sim::SetVariableCall> out;
    for (auto& call : machine.current_boot()->SetVariableCalls())
      if (call.name == name) out.push_back(call);
    return out;
  }

  size_t MarkerInstalls() {
    size_t n = 0;
    for (auto& e : machine.current_boot()->log().OfKind(sim::EventKind::InstallProtocol))
      if (e.guid == kSetupReadyMarkerGuid) ++n;
    return n;
  }
  bool FormsRegistered() {
    return machine.current_boot()->log().FindInstall(kFormRegistrationProtocolGuid).has_value();
  }

  // The start fields as the entry point writes them.
  void ExpectStartFields(const std::vector<uint8_t>& record) {
    ASSERT_EQ(record.size(), kSetupDataSize);
    const uint32_t eax = Signature();
    EXPECT_EQ(record[129] | record[130] << 8, int(eax & 0x3FF0));
    EXPECT_EQ(record[131] | record[132] << 8, int((eax >> 16) & 0x0FFF));
    EXPECT_EQ(record[1810], 0);
  }

  void ExpectBootFlowWritten() {
    auto writes = WritesOf(kBootFlow);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].guid, kBootFlowVariableGuid);
    EXPECT_EQ(writes[0].attributes, 2u);
    EXPECT_EQ(writes[0].data, (std::vector<uint8_t>{4, 0, 0, 0}));
    // The marker is announced once, before "BootFlow" is written.
    auto& log = machine.current_boot()->log();
    ASSERT_TRUE(log.FindInstall(kSetupReadyMarkerGuid).has_value()) << log.Dump();
    EXPECT_LT(*log.FindInstall(kSetupReadyMarkerGuid), *log.FindSetVariable(kBootFlow));
  }

  sim::Machine machine{std::filesystem::path{}, EntryOnlyProfile()};
};

TEST_F(EntryTest, FirstStartOnAnEmptyStoreCreatesTheRecordAndFlagsTheBootFlow) {
  machine.cmos().Write(kDiagnosticRegister, 0x00);
  sim::Boot& boot = machine.BootDriver();

  auto setup = Find(kSetup, kSetupVariableGuid);
  ASSERT_TRUE(setup.has_value());
  EXPECT_EQ(setup->attributes, 7u);
  ExpectStartFields(setup->data);
  auto setup_writes = WritesOf(kSetup);
  ASSERT_GE(setup_writes.size(), 1u);
  EXPECT_EQ(setup_writes[0].attributes, 7u);
  EXPECT_EQ(setup_writes[0].data.size(), kSetupDataSize);

  ExpectBootFlowWritten();
  EXPECT_EQ(MarkerInstalls(), 1u);
  EXPECT_TRUE(FormsRegistered());
  EXPECT_EQ(boot.entry_status(), EFI_SUCCESS);
  EXPECT_EQ(machine.cmos().Read(kDiagnosticRegister) & 0xC0, 0);
}

// The start fields keep exactly their bits of the signature: model, family
// and type (0x3FF0), and extended model and family (bits 16 to 27).
TEST_F(EntryTest, SignatureFieldsKeepOnlyTheirBits) {
  struct Case {
    uint32_t eax;
    std::vector<uint8_t> fields;  // bytes 129 to 132
  };
  const Case cases[] = {
      {0xFFFFFFFF, {0xF0, 0x3F, 0xFF, 0x0F}},
      {0xF000C00F, {0x00, 0x00, 0x00, 0x00}},  // stepping, bits 14-15 and 28-31 only
      {0x0FFF3FF0, {0xF0, 0x3F, 0xFF, 0x0F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.eax);
    sim::Boot& boot = machine.PowerOn();
    uint32_t out[4] = {};
    boot.cpu().Cpuid(1, 0, out);
    boot.cpu().SetCpuid(1, std::nullopt, c.eax, out[1], out[2], out[3]);
    boot.RunDriver();
    const auto setup = Find(kSetup, kSetupVariableGuid);
    ASSERT_TRUE(setup.has_value());
    EXPECT_EQ(std::vector<uint8_t>(setup->data.begin() + 129, setup->data.begin() + 133), c.fields);
  }
}

TEST_F(EntryTest, FirstStartReturnsTheStatusOfTheBootFlowWrite) {
  sim::Boot& boot = machine.PowerOn();
  machine.variables().InjectFault({sim::VariableService::Set, kBootFlow, std::nullopt, 1,
                                   EFI_OUT_OF_RESOURCES});
  EXPECT_EQ(boot.RunDriver(), EFI_OUT_OF_RESOURCES);
}

TEST_F(EntryTest, NormalStartRewritesTheRecordAndCopiesTheLanguageList) {
  StoreSetup(PatternRecord(kSetupDataSize));
  StoreLastLangCodes("engfra");
  sim::Boot& boot = machine.PowerOn();
  // The record as the driver finds it: platform drivers keep bytes of their own in it.
  const auto stored = Find(kSetup, kSetupVariableGuid)->data;
  boot.RunDriver();

  auto setup = Find(kSetup, kSetupVariableGuid);
  ASSERT_TRUE(setup.has_value());
  ExpectStartFields(setup->data);
  for (size_t i = 0; i < kSetupDataSize; ++i) {
    if (EntryByte(i) || reliability::DriverOwned(i)) continue;
    ASSERT_EQ(setup->data[i], stored[i]) << "byte " << i << " is not the entry point's";
  }

  auto lang_writes = WritesOf(kLangCodes);
  ASSERT_GE(lang_writes.size(), 1u);
  EXPECT_EQ(lang_writes[0].guid, kGlobalVariableGuid);
  EXPECT_EQ(lang_writes[0].attributes, 6u);
  EXPECT_EQ(lang_writes[0].data, Bytes("engfra"));

  EXPECT_TRUE(WritesOf(kBootFlow).empty());
  EXPECT_EQ(MarkerInstalls(), 1u);
  EXPECT_TRUE(FormsRegistered());
  EXPECT_EQ(boot.entry_status(), EFI_SUCCESS);
}

TEST_F(EntryTest, ShortStoredRecordIsExtendedWithZeros) {
  StoreSetup(PatternRecord(100));
  StoreLastLangCodes("eng");
  machine.BootDriver();
  auto setup = Find(kSetup, kSetupVariableGuid);
  ASSERT_TRUE(setup.has_value());
  ASSERT_EQ(setup->data.size(), kSetupDataSize);
  const auto pattern = PatternRecord(100);
  for (size_t i = 0; i < 100; ++i) EXPECT_EQ(setup->data[i], pattern[i]) << i;
  for (size_t i = 133; i < kSetupDataSize; ++i)
    if (!EntryByte(i) && !reliability::DriverOwned(i)) ASSERT_EQ(setup->data[i], 0) << i;
}

struct BadCmosCase {
  const char* name;
  bool last_lang_codes;
  bool expect_registration;
};

class RecordPresentCmosBad : public EntryTest, public ::testing::WithParamInterface<BadCmosCase> {};

TEST_P(RecordPresentCmosBad, FlagsTheBootFlowAndRegistersOnlyWithoutSavedLanguages) {
  StoreSetup(PatternRecord(kSetupDataSize));
  if (GetParam().last_lang_codes) StoreLastLangCodes("engfra");
  machine.cmos().Write(kDiagnosticRegister, 0xC5);
  sim::Boot& boot = machine.BootDriver();

  ExpectBootFlowWritten();
  EXPECT_EQ(boot.entry_status(), EFI_SUCCESS);
  EXPECT_EQ(machine.cmos().Read(kDiagnosticRegister), 0x05);
  EXPECT_EQ(MarkerInstalls(), 1u);
  EXPECT_EQ(FormsRegistered(), GetParam().expect_registration);
  if (GetParam().last_lang_codes) {
    auto lang_writes = WritesOf(kLangCodes);
    ASSERT_EQ(lang_writes.size(), 1u) << "only the copy of LastLangCodes";
    EXPECT_EQ(lang_writes[0].data, Bytes("engfra"));
  }
}

INSTANTIATE_TEST_SUITE_P(Entry, RecordPresentCmosBad,
                         ::testing::Values(BadCmosCase{"with_last_lang_codes", true, false},
                                           BadCmosCase{"without_last_lang_codes", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct MissingRecordCase {
  const char* name;
  uint8_t cmos;
  bool expect_boot_flow;
};

class RecordMissingBootFlowPresent : public EntryTest,
                                     public ::testing::WithParamInterface<MissingRecordCase> {};

TEST_P(RecordMissingBootFlowPresent, TheCmosStatusDecides) {
  machine.cmos().Write(kDiagnosticRegister, GetParam().cmos);
  sim::Boot& boot = machine.PowerOn();
  // "BootFlow" is a boot-time variable: it exists only within this boot.
  machine.variables().Put({kBootFlow, kBootFlowVariableGuid, 2, {4, 0, 0, 0}});
  EXPECT_EQ(boot.RunDriver(), EFI_SUCCESS);

  ASSERT_TRUE(Find(kSetup, kSetupVariableGuid).has_value());
  EXPECT_EQ(WritesOf(kBootFlow).size(), GetParam().expect_boot_flow ? 1u : 0u);
  if (GetParam().expect_boot_flow) ExpectBootFlowWritten();
  EXPECT_EQ(MarkerInstalls(), 1u);
  EXPECT_EQ(machine.cmos().Read(kDiagnosticRegister) & 0xC0, 0);
}

INSTANTIATE_TEST_SUITE_P(Entry, RecordMissingBootFlowPresent,
                         ::testing::Values(MissingRecordCase{"cmos_clean", 0x00, false},
                                           MissingRecordCase{"cmos_bad", 0x80, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct CmosCase {
  uint8_t before;
  bool bad;
  uint8_t after;
};

class CmosRegister : public EntryTest, public ::testing::WithParamInterface<CmosCase> {};

TEST_P(CmosRegister, OnlyBitsSevenAndSixMarkTheStatusBadAndOnlyTheyAreCleared) {
  StoreSetup(PatternRecord(kSetupDataSize));
  StoreLastLangCodes("eng");
  machine.cmos().Write(kDiagnosticRegister, GetParam().before);
  machine.BootDriver();
  EXPECT_EQ(WritesOf(kBootFlow).size(), GetParam().bad ? 1u : 0u);
  EXPECT_EQ(machine.cmos().Read(kDiagnosticRegister), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(Entry, CmosRegister,
                         ::testing::Values(CmosCase{0x3F, false, 0x3F}, CmosCase{0x40, true, 0x00},
                                           CmosCase{0x80, true, 0x00}, CmosCase{0xFF, true, 0x3F}),
                         [](const auto& info) { return "value_" + std::to_string(info.param.before); });

// A stored record that cannot be read is never replaced by the zeros of an
// unfilled buffer.
TEST_F(EntryTest, RecordLargerThanTheRecordSizeIsKept) {
  const auto stored = PatternRecord(2000);
  StoreSetup(stored);
  StoreLastLangCodes("eng");
  machine.BootDriver();
  EXPECT_TRUE(WritesOf(kSetup).empty());
  EXPECT_EQ(Find(kSetup, kSetupVariableGuid)->data, stored);
  EXPECT_EQ(MarkerInstalls(), 1u);
}

TEST_F(EntryTest, RecordThatFailsToReadIsKept) {
  StoreSetup(PatternRecord(kSetupDataSize));
  StoreLastLangCodes("eng");
  sim::Boot& boot = machine.PowerOn();
  const auto stored = Find(kSetup, kSetupVariableGuid)->data;  // as the platform left it
  machine.variables().InjectFault(
      {sim::VariableService::Get, kSetup, kSetupVariableGuid, 1, EFI_DEVICE_ERROR});
  EXPECT_EQ(boot.RunDriver(), EFI_SUCCESS);
  // The entry point writes nothing; pages that read the record afterwards
  // may refresh their own bytes.
  for (const auto& write : WritesOf(kSetup)) ExpectKeptBesidesOwnedBytes(write.data, stored, "a page's write");
  for (size_t i : {129, 130, 131, 132, 1810})
    EXPECT_EQ(Find(kSetup, kSetupVariableGuid)->data[i], stored[i]) << "byte " << i;
  ExpectKeptBesidesOwnedBytes(Find(kSetup, kSetupVariableGuid)->data, stored, "the record");
  EXPECT_TRUE(WritesOf(kBootFlow).empty());
}

// Consecutive boots in one process: every boot loads the driver afresh, so
// the second start takes the normal path instead of finding its once-only
// registration already done.
TEST_F(EntryTest, FirstStartThenRebootTakesTheNormalPath) {
  machine.BootDriver();
  ASSERT_EQ(WritesOf(kBootFlow).size(), 1u);

  sim::Boot& second = machine.PowerOn();
  // The record of the first start, with the bytes platform drivers keep in it.
  const auto first = Find(kSetup, kSetupVariableGuid)->data;
  second.RunDriver();
  EXPECT_FALSE(Find(kBootFlow, kBootFlowVariableGuid).has_value()) << "volatile, gone at reboot";
  EXPECT_TRUE(WritesOf(kBootFlow).empty());
  EXPECT_TRUE(FormsRegistered());
  EXPECT_EQ(MarkerInstalls(), 1u);
  EXPECT_EQ(second.entry_status(), EFI_SUCCESS);
  // Pages whose read of the record failed on the first start (it did not
  // exist yet) refresh their bytes on the second.
  ExpectKeptBesidesOwnedBytes(Find(kSetup, kSetupVariableGuid)->data, first, "the second start's record");
}

// Whatever the driver allocates during its start it frees again.
TEST_F(EntryTest, NoPoolBlockOutlivesTheEntryPoint) {
  for (int boot = 0; boot < 2; ++boot) {
    sim::Boot& b = machine.BootDriver();
    EXPECT_EQ(b.pool().OutstandingBlocks().size(), 0u) << "boot " << boot;
  }
}

}  // namespace

namespace {

// The default images the build compiled: the data of every VariableId-0
// variable pack of the resource section, OR-ed together.
std::vector<uint8_t> CompiledDefaults() {
  std::ifstream in(SETUP_FORMSETS_PAYLOAD, std::ios::binary);
  const std::vector<uint8_t> s{std::istreambuf_iterator<char>(in), {}};
  auto u32 = [&](size_t at) { return uint32_t(s[at] | s[at + 1] << 8 | s[at + 2] << 16 | s[at + 3] << 24); };
  auto u16 = [&](size_t at) { return uint16_t(s[at] | s[at + 1] << 8); };
  std::vector<uint8_t> merged(kSetupDataSize, 0);
  size_t packs = 0;
  for (size_t at = 20; at + 6 <= s.size();) {
    const uint32_t length = u32(at);
    const uint16_t type = u16(at + 4);
    if (type == 2) {  // a string group: up to its closing pack
      while (u32(at) != 0) at += u32(at);
      at += 22;
      continue;
    }
    if (type == 6 && u16(at + 26) == 0) {
      const size_t data = at + 28 + u32(at + 22);
      EXPECT_EQ(at + length - data, kSetupDataSize);
      for (size_t i = 0; i < kSetupDataSize; ++i) merged[i] |= s[data + i];
      ++packs;
    }
    at += length;
  }
  EXPECT_EQ(packs, 6u) << "one default image per form set";
  return merged;
}

TEST(EntryWithFormSets, FirstStartStoresTheMergedDefaultsOfTheSixFormSets) {
  sim::Machine machine{std::filesystem::path{}, EntryOnlyProfile()};
  machine.BootDriver();
  auto setup = machine.variables().Data(u"Setup", kSetupVariableGuid);
  ASSERT_TRUE(setup.has_value());
  std::vector<uint8_t> expected = CompiledDefaults();
  uint32_t signature[4] = {};
  machine.current_boot()->cpu().Cpuid(1, 0, signature);
  expected[129] = uint8_t(signature[0] & 0xF0);
  expected[130] = uint8_t((signature[0] & 0x3FF0) >> 8);
  expected[131] = uint8_t(signature[0] >> 16);
  expected[132] = uint8_t((signature[0] >> 24) & 0x0F);
  expected[1810] = 0;
  EXPECT_EQ(*setup, expected);
  EXPECT_NE(std::count(expected.begin(), expected.end(), 0), long(kSetupDataSize))
      << "the compiled defaults set some bytes";
}

}  // namespace
