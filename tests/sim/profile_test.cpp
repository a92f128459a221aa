// Platform profile: the built-in notebook, error messages that name the
// file, the JSON pointer and the reason, and sections of platform components.
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "sim/components.h"
#include "sim/profile.h"
#include "sim/text.h"
#include "sim_test_support.h"

namespace {

// Pins the facts of the built-in profile that other tests lean on, such as the CPUID signature,
// and checks that the lists a boot needs are filled while stored variables and held-back protocols
// start out empty.
TEST(DefaultProfile, DescribesTheNotebook) {
  const sim::Profile p = sim::DefaultProfile();
  ASSERT_TRUE(p.firmware.vendor);
  EXPECT_FALSE(p.firmware.vendor->empty());
  EXPECT_NE(p.firmware.revision, 0u);
  // The leaf is searched by number, so the order of the list may change without breaking this
  // test.
  auto leaf1 = std::find_if(p.cpu.cpuid.begin(), p.cpu.cpuid.end(),
                            [](const sim::CpuidLeaf& l) { return l.leaf == 1; });
  ASSERT_NE(leaf1, p.cpu.cpuid.end());
  EXPECT_EQ(leaf1->eax, 0x00020655u);
  EXPECT_EQ(p.cmos[0x0E], 0) << "a healthy CMOS at first power-on";
  EXPECT_FALSE(p.memory_map.regions.empty());
  EXPECT_FALSE(p.hobs.blocks.empty());
  EXPECT_TRUE(p.variables.empty());
  EXPECT_TRUE(p.boot.held_back.empty());
}

TEST(Profile, PatchedDefaultReadsBack) {
  nlohmann::json j = sim::DefaultProfileJson();
  // JSON object keys are text, so the register number is written as a string and parsed: "0x0E"
  // selects index 14. Its value may be a hexadecimal string in the same way.
  j.merge_patch(R"({"firmware": {"vendor": null, "revision": 7}, "cmos": {"registers": {"0x0E": "0x80"}}})"_json);
  const sim::Profile p = sim::ProfileFromJson(j, "patched");
  EXPECT_FALSE(p.firmware.vendor) << "merge_patch removes the vendor: absent means null";
  EXPECT_EQ(p.firmware.revision, 7u);
  EXPECT_EQ(p.cmos[0x0E], 0x80);
}

// One profile with each accepted spelling. Numbers may be JSON numbers or text ("0x10" is 16, "2"
// is 2), and the lower-case GUID of variable A equals the upper-case form.
TEST(Profile, FieldForms) {
  const sim::Profile p = sim::ParseProfile(R"({
    "firmware": {"vendor": "Vendor \u00e9", "revision": "0x10"},
    "variables": [
      {"name": "A", "guid": "a0000000-0000-4000-8000-00000000000a", "attributes": 7, "data": "01 02"},
      {"name": "B", "guid": "A0000000-0000-4000-8000-00000000000A", "attributes": 6, "data": {"ascii": "eng"}},
      {"name": "C", "guid": "A0000000-0000-4000-8000-00000000000A", "attributes": 6, "data": {"ucs2": "e"}},
      {"name": "D", "guid": "A0000000-0000-4000-8000-00000000000A", "attributes": "2", "data": [255]}
    ]})",
                                             "forms.json");
  EXPECT_EQ(*p.firmware.vendor, u"Vendor \u00e9");
  EXPECT_EQ(p.firmware.revision, 16u);
  ASSERT_EQ(p.variables.size(), 4u);
  EXPECT_EQ(p.variables[0].guid, simtest::kGuidA);
  // The four data forms end up as plain bytes: hexadecimal pairs, ascii text, ucs2 text and an
  // array of numbers.
  EXPECT_EQ(p.variables[0].data, (std::vector<uint8_t>{1, 2}));
  // Neither text form adds a terminator: "eng" is three bytes here, and the ucs2 "e" below is two,
  // low byte first.
  EXPECT_EQ(p.variables[1].data, (std::vector<uint8_t>{'e', 'n', 'g'}));
  EXPECT_EQ(p.variables[2].data, (std::vector<uint8_t>{'e', 0}));
  EXPECT_EQ(p.variables[3].attributes, 2u);
  EXPECT_EQ(p.variables[3].data, (std::vector<uint8_t>{255}));
}

// The two readers of ParseProfile: the plain layout's reader of the
// variables takes what it is sure of, and then reads what the JSON reader
// reads; anything else, and every refusal, is the JSON reader's alone.
struct LayoutCase {
  const char* what;
  bool taken;
  bool accepted;  // by the JSON reader
  const char* variables;  // the text of the member "variables"
  const char* around = R"("firmware": {"vendor": "V]}\"{[", "revision": 3})";
};

const LayoutCase kLayouts[] = {
    {"as the generator writes it", true, true,
     "[\n  {\n   \"attributes\": 7,\n   \"data\": \"00ff\",\n   \"guid\": \"A0000000-0000-4000-8000-00000000000A\",\n"
     "   \"name\": \"PlatformVariable0\"\n  },\n  {\n   \"attributes\": 3,\n   \"data\": \"01\",\n"
     "   \"guid\": \"A0000000-0000-4000-8000-00000000000A\",\n   \"name\": \"PlatformVariable1\"\n  }\n ]"},
    {"every field, lower-case GUID, spaced digits", true, true,
     R"([{"name": "B", "guid": "a0000000-0000-4000-8000-00000000000a", "attributes": 2, "data": "01 02", "read_only": true, "terminated_text": false}])"},
    {"an empty list", true, true, "[]"},
    {"the same name under two GUIDs", true, true,
     R"([{"name": "A", "guid": "A0000000-0000-4000-8000-00000000000A", "attributes": 7, "data": "01"},
         {"name": "A", "guid": "B0000000-0000-4000-8000-00000000000A", "attributes": 7, "data": "01"}])"},
    {"an escaped name", false, true, R"([{"name": "\u0041", "guid": "A0000000-0000-4000-8000-00000000000A", "attributes": 7, "data": "01"}])"},
    {"a name beyond ASCII", false, true, R"([{"name": "Ä", "guid": "A0000000-0000-4000-8000-00000000000A", "attributes": 7, "data": "01"}])"},
    {"data of another form", false, true, R"([{"name": "A", "guid": "A0000000-0000-4000-8000-00000000000A", "attributes": 7, "data": [1]}])"},
    {"attributes as text", false, true, R"([{"name": "A", "guid": "A0000000-0000-4000-8000-00000000000A", "attributes": "7", "data": "01"}])"},
    {"fractional attributes", false, false, R"([{"name": "A", "guid": "A0000000-0000-4000-8000-00000000000A", "attributes": 7.0, "data": "01"}])"},
    {"attributes refused", false, false, R"([{"name": "A", "guid": "A0000000-0000-4000-8000-00000000000A", "attributes": 5, "data": "01"}])"},
    {"odd digits", false, false, R"([{"name": "A", "guid": "A0000000-0000-4000-8000-00000000000A", "attributes": 7, "data": "012"}])"},
    {"a repeated variable, its GUID in another case", false, false,
     R"([{"name": "A", "guid": "A0000000-0000-4000-8000-00000000000A", "attributes": 7, "data": "01"},
         {"name": "A", "guid": "a0000000-0000-4000-8000-00000000000a", "attributes": 7, "data": "01"}])"},
    {"a repeated field", false, true, R"([{"name": "A", "name": "B", "guid": "A0000000-0000-4000-8000-00000000000A", "attributes": 7, "data": "01"}])"},
    {"an unknown field", false, false, R"([{"name": "A", "guid": "A0000000-0000-4000-8000-00000000000A", "attributes": 7, "data": "01", "x": 1}])"},
    {"a missing field", false, false, R"([{"name": "A", "attributes": 7, "data": "01"}])"},
    {"a trailing comma", false, false, R"([{"name": "A", "guid": "A0000000-0000-4000-8000-00000000000A", "attributes": 7, "data": "01"},])"},
    {"not a list", false, false, R"({"name": "A"})"},
    {"the member twice", false, true, "[], \"variables\": []"},
    {"another section refused", false, false, "[]", R"("firmware": {"revision": "x"})"},
    {"another section not JSON", false, false, "[]", R"("firmware": {"revision": 1,})"},
    {"a number the JSON reader cannot hold elsewhere", false, false, "[]", R"("firmware": {"revision": 1E400})"},
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.what; }

class ProfileLayout : public ::testing::TestWithParam<LayoutCase> {};

// What a reading gives, as text: the refusal, or the variables read.
std::string Reading(const std::function<sim::Profile()>& read) {
  try {
    const sim::Profile p = read();
    std::string out = "vendor " + std::to_string(p.firmware.vendor.value_or(u"").size()) + ";";
    for (const auto& v : p.variables) {
      out += std::string(v.name.begin(), v.name.end()) + " " + sim::GuidToText(v.guid) + " " + std::to_string(v.attributes) + " ";
      for (uint8_t b : v.data) out += std::to_string(b) + ",";
      out += std::to_string(v.read_only) + std::to_string(v.terminated_text) + ";";
    }
    return out;
  } catch (const sim::ProfileError& e) {
    return std::string("refused: ") + e.what();
  }
}

TEST_P(ProfileLayout, TakenOnlyWhenSureAndReadAsTheJsonReaderReads) {
  for (const char* before : {"", ", "}) {
    // The member first, and last after another.
    const std::string text = *before ? std::string("{") + GetParam().around + before + "\"variables\": " + GetParam().variables + "}\n"
                                     : std::string("{\"variables\": ") + GetParam().variables + ", " + GetParam().around + "}";
    SCOPED_TRACE(text);
    EXPECT_EQ(sim::ReadProfileLayout(text, "t.json").has_value(), GetParam().taken);
    const std::string json_reader = Reading([&] { return sim::ParseProfileDocument(text, "t.json"); });
    EXPECT_EQ(Reading([&] { return sim::ParseProfile(text, "t.json"); }), json_reader);
    EXPECT_EQ(json_reader.rfind("refused", 0) != 0, GetParam().accepted) << json_reader;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProfileLayout, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return simtest::CaseName(info.param.what); });

// One refused profile. The row's name serves both as the test name and as the text printed on
// failure.
struct ErrorCase {
  const char* what;
  const char* text;
  // Compared as a prefix, so a row may stop early, for instance before the allowed range that
  // follows "is out of range".
  const char* message;  // expected after "test.json: "
};

const ErrorCase kErrors[] = {
    {"syntax", "{\n  \"firmware\": {\"revision\": 1,}\n}", "syntax error at line 2, column 30"},
    {"not an object", "[1]", "at (document root): expected an object, got array"},
    {"unknown section", R"({"firmwre": {}})", "at /firmwre: unknown field \"firmwre\""},
    {"unknown nested field", R"({"cpu": {"msr": [{"index": 1, "value": 2, "valu": 3}]}})",
     "at /cpu/msr/0/valu: unknown field \"valu\""},
    {"missing field", R"({"cpu": {"msr": [{"index": 1}]}})", "at /cpu/msr/0: missing field \"value\""},
    {"wrong type: boolean for a number", R"({"firmware": {"revision": true}})",
     "at /firmware/revision: expected an unsigned integer, got boolean"},
    {"wrong type: object for an array", R"({"cpu": {"cpuid": {}}})",
     "at /cpu/cpuid: expected an array, got object"},
    {"wrong type: number for text", R"({"firmware": {"vendor": 5}})",
     "at /firmware/vendor: expected a string, got number 5"},
    {"not a number", R"({"firmware": {"revision": "0x12G4"}})",
     "at /firmware/revision: expected a number, got string \"0x12G4\""},
    {"fraction", R"({"hobs": {"boot_mode": 1.5}})",
     "at /hobs/boot_mode: expected an unsigned integer, got fractional number 1.5"},
    {"above 32 bits", R"({"firmware": {"revision": 4294967296}})",
     "at /firmware/revision: value 4294967296 is out of range (0 to 4294967295)"},
    {"above 32 bits in hexadecimal", R"({"cpu": {"cpuid": [{"leaf": "0x100000000"}]}})",
     "at /cpu/cpuid/0/leaf: value 4294967296 is out of range"},
    {"above 64 bits", R"({"cpu": {"msr": [{"index": 1, "value": "0x10000000000000000"}]}})",
     "at /cpu/msr/0/value: value 0x10000000000000000 is out of range"},
    {"negative", R"({"hobs": {"boot_mode": -1}})", "at /hobs/boot_mode: value -1 is out of range"},
    {"CMOS register number", R"({"cmos": {"registers": {"0x80": 1}}})",
     "at /cmos/registers/0x80: register 0x80 is out of range (0 to 127)"},
    {"CMOS register value", R"({"cmos": {"registers": {"14": 256}}})",
     "at /cmos/registers/14: value 256 is out of range (0 to 255)"},
    {"CMOS register name", R"({"cmos": {"registers": {"status": 1}}})",
     "at /cmos/registers/status: register \"status\" is not a number"},
    {"MMIO width", R"({"cpu": {"mmio": [{"address": 0, "width": 3, "value": 0}]}})",
     "at /cpu/mmio/0/width: width must be 1, 2 or 4"},
    {"MMIO value wider than the register", R"({"cpu": {"mmio": [{"address": 0, "width": 1, "value": 256}]}})",
     "at /cpu/mmio/0/value: value 256 is out of range (0 to 255)"},
    {"MMIO overlap", R"({"cpu": {"mmio": [{"address": 0, "value": 0}, {"address": 2, "width": 2, "value": 0}]}})",
     "at /cpu/mmio/1: register overlaps /cpu/mmio/0"},
    {"repeated MSR", R"({"cpu": {"msr": [{"index": 16, "value": 0}, {"index": "0x10", "value": 1}]}})",
     "at /cpu/msr/1: register index repeats /cpu/msr/0"},
    {"repeated CPUID leaf", R"({"cpu": {"cpuid": [{"leaf": 4, "subleaf": 1}, {"leaf": 4, "subleaf": 1}]}})",
     "at /cpu/cpuid/1: leaf and sub-leaf repeat /cpu/cpuid/0"},
    {"memory type", R"({"memory_map": {"regions": [{"type": 14, "start": 0, "pages": 1}]}})",
     "at /memory_map/regions/0/type: value 14 is out of range (0 to 13)"},
    {"memory type name", R"({"memory_map": {"regions": [{"type": "EfiFancyMemory", "start": 0, "pages": 1}]}})",
     "at /memory_map/regions/0/type: expected a number, got string \"EfiFancyMemory\""},
    {"unaligned region", R"({"memory_map": {"regions": [{"type": 7, "start": 4095, "pages": 1}]}})",
     "at /memory_map/regions/0/start: start must be a multiple of 4096"},
    {"empty region", R"({"memory_map": {"regions": [{"type": 7, "start": 0, "pages": 0}]}})",
     "at /memory_map/regions/0/pages: value 0 is out of range"},
    {"overlapping regions", R"({"memory_map": {"regions": [{"type": 7, "start": 0, "pages": 2}, {"type": 7, "start": 4096, "pages": 1}]}})",
     "at /memory_map/regions/1: region overlaps /memory_map/regions/0"},
    {"descriptor size", R"({"memory_map": {"descriptor_size": 44}})",
     "at /memory_map/descriptor_size: descriptor size must be a multiple of 8"},
    {"GUID", R"({"image": {"file_guid": "not-a-guid"}})",
     "at /image/file_guid: expected a GUID in registry form"},
    {"text outside UCS-2", R"({"firmware": {"vendor": "\ud83d\ude00"}})",
     "at /firmware/vendor: text is not UCS-2"},
    {"GUID extension without GUID", R"({"hobs": {"blocks": [{"type": 4, "data": "00"}]}})",
     "at /hobs/blocks/0: missing field \"guid\""},
    {"GUID on another block type", R"({"hobs": {"blocks": [{"type": 3, "guid": "A0000000-0000-4000-8000-00000000000A"}]}})",
     "at /hobs/blocks/0/guid: only GUID extension blocks (type 4) carry a GUID"},
    {"hand-off block type", R"({"hobs": {"blocks": [{"type": 65535}]}})",
     "at /hobs/blocks/0/type: value 65535 is out of range (2 to 65534)"},
    {"odd hexadecimal", R"({"hobs": {"blocks": [{"type": 3, "data": "123"}]}})",
     "at /hobs/blocks/0/data: expected pairs of hexadecimal digits"},
    {"variable attributes", R"({"variables": [{"name": "A", "guid": "A0000000-0000-4000-8000-00000000000A", "attributes": 9, "data": "00"}]})",
     "at /variables/0/attributes: only bits 0 to 2"},
    {"variable without data", R"({"variables": [{"name": "A", "guid": "A0000000-0000-4000-8000-00000000000A", "attributes": 7, "data": ""}]})",
     "at /variables/0/data: a variable holds at least one byte"},
    {"held back twice", R"({"boot": {"held_back": ["x", "x"]}})",
     "at /boot/held_back/1: \"x\" is listed twice"},
    {"factory boots", R"({"boot": {"factory_boots": 17}})", "at /boot/factory_boots: value 17 is out of range (0 to 16)"},
    // The processor and revision pages' platform drivers.
    {"unknown processor field", R"({"cpu_info": {"cache": 1}})", "at /cpu_info/cache: unknown field \"cache\""},
    {"core count", R"({"cpu_info": {"core_count": 256}})",
     "at /cpu_info/core_count: value 256 is out of range (0 to 255)"},
    {"speed", R"({"cpu_info": {"speed": "fast"}})", "at /cpu_info/speed: expected a number"},
    {"brand outside 8 bits", R"({"cpu_info": {"brand": "Proc\u0100"}})",
     "at /cpu_info/brand: a brand text holds 8-bit characters only"},
    {"brand present", R"({"cpu_info": {"brand_present": 0}})", "at /cpu_info/brand_present: expected"},
    {"push trigger", R"({"setup_value_sink": {"push_trigger": "yes"}})", "at /setup_value_sink/push_trigger: expected"},
    {"video BIOS register", R"({"legacy_bios": {"video_revision_dx": 65536}})",
     "at /legacy_bios/video_revision_dx: value 65536 is out of range (0 to 65535)"},
    {"byte revision", R"({"revisions": {"ec_rev1": 256}})",
     "at /revisions/ec_rev1: value 256 is out of range (0 to 255)"},
    {"word revision", R"({"revisions": {"sb_rev": 65536}})",
     "at /revisions/sb_rev: value 65536 is out of range (0 to 65535)"},
    {"board id", R"({"board": {"board_id": -1}})", "at /board/board_id:"},
    {"unknown board field", R"({"board": {"colour": 1}})", "at /board/colour: unknown field \"colour\""},
    {"escaped pointer", R"({"cmos": {"registers": {"a/b": 1}}})", "at /cmos/registers/a~1b:"},
    // Answers of the platform drivers beyond the usual ones.
    {"hand-off place past the blocks", R"({"hobs": {"blocks": [{"type": 3}], "handoff_at": 2}})",
     "at /hobs/handoff_at: value 2 is out of range (0 to 1)"},
    {"endless hub", R"({"data_hub": {"endless": 1}})", "at /data_hub/endless: expected"},
    {"address map", R"({"sata": {"address_map": 65536}})",
     "at /sata/address_map: value 65536 is out of range (0 to 65535)"},
    {"video status", R"({"video": {"status": "EFI_BROKEN"}})", "at /video/status: a status name"},
    {"video reinstall field", R"({"video": {"reinstalls": [{"feature_flags": 1}]}})",
     "at /video/reinstalls/0/feature_flags: unknown field \"feature_flags\""},
    {"items of a reinstall", R"({"info_items": {"reinstalls": [{"item": []}]}})",
     "at /info_items/reinstalls/0/item: unknown field \"item\""},
    {"battery status error that is none", R"({"battery": {"batteries": [{"status_error": "EFI_SUCCESS"}]}})",
     "at /battery/batteries/0/status_error: an error status is expected"},
    {"text member status", R"({"platform_text": {"second_text_status": 0}})",
     "at /platform_text/second_text_status: an error status is expected"},
    {"tag write status record", R"({"tag_store": {"write_status": {"4": "EFI_DEVICE_ERROR"}}})",
     "at /tag_store/write_status: a tag record is 1, 2 or 3, got \"4\""},
    {"wrong password status", R"({"password_service": {"wrong_password_status": "EFI_SUCCESS"}})",
     "at /password_service/wrong_password_status: an error status is expected"},
};

// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// ErrorCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.what; }

// Adds nothing of its own; it exists to carry the ErrorCase parameter to the test below.
class ProfileErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ProfileErrors, NameFilePointerAndReason) {
  // Reaching FAIL means that the profile was accepted. An exception of another type is not caught
  // here, and GoogleTest then reports it as a failure.
  try {
    (void)sim::ParseProfile(GetParam().text, "test.json");
    FAIL() << "accepted";
  } catch (const sim::ProfileError& e) {
    const std::string expected = std::string("test.json: ") + GetParam().message;
    // Cutting the message to the expected length makes this a prefix test. A message shorter than
    // expected is kept whole and so still fails; the full text is printed in either case.
    EXPECT_EQ(std::string(e.what()).substr(0, expected.size()), expected) << e.what();
  }
}

// GoogleTest allows only letters, digits and underscores in these names, while the row names hold
// spaces and colons, hence the conversion. Names must also be unique within the suite, so a new
// row needs a name that stays distinct after it.
INSTANTIATE_TEST_SUITE_P(Cases, ProfileErrors, ::testing::ValuesIn(kErrors),
                         [](const auto& info) { return simtest::CaseName(info.param.what); });

TEST(ProfileFile, ReadsAFileAndNamesItInErrors) {
  simtest::TempDir dir;
  const auto good = dir.path() / "good.json";
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before LoadProfile opens it. A named stream would have to be closed first.
  std::ofstream(good) << R"({"firmware": {"revision": 3}})";
  EXPECT_EQ(sim::LoadProfile(good).firmware.revision, 3u);
  // The path is kept in the profile, which lets errors found later, at power-on, still name the
  // file.
  EXPECT_EQ(sim::LoadProfile(good).source, good.string());

  const auto bad = dir.path() / "bad.json";
  std::ofstream(bad) << R"({"firmware": {"revision": []}})";
  try {
    (void)sim::LoadProfile(bad);
    FAIL();
  } catch (const sim::ProfileError& e) {
    // Searching backwards from position 0 can match only at the very start, so this is a "begins
    // with" test. The message must open with the path exactly as it was passed in.
    EXPECT_EQ(std::string(e.what()).rfind(bad.string() + ": at /firmware/revision:", 0), 0u) << e.what();
  }
  // A file that cannot be opened is reported with the same exception type as bad content, so
  // callers need one handler.
  EXPECT_THROW((void)sim::LoadProfile(dir.path() / "missing.json"), sim::ProfileError);
}

// --- Platform components ------------------------------------------------------

struct WidgetConfig {
  // The default lies outside the range 1 to 9 that the section parser accepts, so a count of 0
  // cannot come from a parsed section.
  uint32_t count = 0;
};

// Offers "widget" (installs kGuidA) and "gadget" (installs kGuidB).
class Widget : public sim::PlatformComponent {
 public:
  // Takes the parsed section by value, so the component owns its configuration independently of
  // the profile it came from.
  explicit Widget(WidgetConfig c) : config(c) {}
  // Start does not install anything directly. It hands over named installers, and the boot decides
  // whether each one runs or waits in the held-back list. A held-back installer runs after Start
  // has returned, so the captured boot and component must both still be alive then.
  void Start(sim::Boot& boot) override {
    started = true;
    boot.Offer("widget", [&boot, this] { boot.InstallProtocol(simtest::kGuidA, &config); });
    boot.Offer("gadget", [&boot, this] { boot.InstallProtocol(simtest::kGuidB, &config); });
  }
  // The address of this member is the interface of both protocols, which is what the tests
  // compare. It must not move while the protocols are installed.
  WidgetConfig config;
  bool started = false;
};

// Registers a small component type around each test, so that parsing, configuration, start and
// installation can be followed from end to end.
class Components : public ::testing::Test {
 protected:
  // The registry outlives a single test and refuses a name it already has, so each registration
  // here needs the matching removal in TearDown. The first function turns the JSON section into a
  // std::any, and the second builds the component from it.
  void SetUp() override {
    sim::RegisterComponentType({"test_widget",
                                [](const sim::ProfileNode& n) -> std::any {
                                  n.ExpectObject({"count"});
                                  // Unsigned checks the range 1 to 9 before the cast, so the
                                  // narrowing to 32 bits cannot lose anything.
                                  return WidgetConfig{uint32_t(n["count"].Unsigned(1, 9))};
                                },
                                [](const std::any& c) -> std::unique_ptr<sim::PlatformComponent> {
                                  // The type named here must be the one the parser put into the
                                  // std::any above; the two functions share no other link.
                                  return std::make_unique<Widget>(sim::ComponentConfig<WidgetConfig>(c));
                                }});
  }
  // One test removes the type itself before this runs, so removing a name that is already gone has
  // to be tolerated.
  void TearDown() override { sim::UnregisterComponentType("test_widget"); }

  // The extra text goes between the widget section and the closing brace, so it must begin with a
  // comma. With a boot section the result reads {"test_widget": {"count": 3}, "boot": {...}}.
  static sim::Profile WithWidget(const char* extra = "") {
    return sim::ParseProfile(std::string(R"({"test_widget": {"count": 3})") + extra + "}", "w.json");
  }
};

TEST_F(Components, SectionIsParsedByItsComponent) {
  const sim::Profile p = WithWidget();
  ASSERT_EQ(p.components.count("test_widget"), 1u);
  EXPECT_EQ(sim::ComponentConfig<WidgetConfig>(p.components.at("test_widget")).count, 3u);
  // 10 is one above the upper limit. The error shows that component sections get the same file
  // name and pointer as built-in ones.
  try {
    (void)sim::ParseProfile(R"({"test_widget": {"count": 10}})", "w.json");
    FAIL();
  } catch (const sim::ProfileError& e) {
    EXPECT_NE(std::string(e.what()).find("w.json: at /test_widget/count: value 10 is out of range"),
              std::string::npos)
        << e.what();
  }
  // The very text that parsed above must now fail, since a section name is known only while its
  // component type is registered.
  sim::UnregisterComponentType("test_widget");
  EXPECT_THROW((void)WithWidget(), sim::ProfileError) << "an unknown section without its component";
}

// A name can clash with another component, as "test_widget" does after SetUp, or with a built-in
// section such as "cpu". The stub functions are there only to fill the descriptor.
TEST_F(Components, SectionNamesAreUnique) {
  EXPECT_THROW(sim::RegisterComponentType({"test_widget", [](const sim::ProfileNode&) { return std::any(); },
                                           [](const std::any&) { return std::unique_ptr<sim::PlatformComponent>(); }}),
               std::logic_error);
  EXPECT_THROW(sim::RegisterComponentType({"cpu", [](const sim::ProfileNode&) { return std::any(); },
                                           [](const std::any&) { return std::unique_ptr<sim::PlatformComponent>(); }}),
               std::logic_error);
}

TEST_F(Components, StartAtBootAndInstallUnlessHeldBack) {
  // The same profile offers both names and holds back one, so a single boot shows both outcomes.
  sim::Machine machine(simtest::FixtureOptions({}, WithWidget(R"(, "boot": {"held_back": ["gadget"]})")));
  sim::Boot& boot = machine.PowerOn();
  Widget* widget = boot.Component<Widget>();
  ASSERT_NE(widget, nullptr);
  EXPECT_TRUE(widget->started);
  EXPECT_EQ(boot.protocols().Find(simtest::kGuidA), &widget->config);
  EXPECT_EQ(boot.protocols().Find(simtest::kGuidB), nullptr);
  // HeldBack lists what is still waiting, while Offered lists every name in the order Start gave
  // it, whether installed or not.
  EXPECT_EQ(boot.HeldBack(), std::vector<std::string>{"gadget"});
  EXPECT_EQ(boot.Offered(), (std::vector<std::string>{"widget", "gadget"}));

  // Runs the stored installer, which takes the name off the waiting list. That is why the second
  // call with the same name throws, just as a name nobody offered does.
  boot.InstallHeldBack("gadget");
  EXPECT_EQ(boot.protocols().Find(simtest::kGuidB), &widget->config);
  EXPECT_TRUE(boot.HeldBack().empty());
  EXPECT_THROW(boot.InstallHeldBack("gadget"), std::invalid_argument);
  EXPECT_THROW(boot.InstallHeldBack("nothing"), std::invalid_argument);

  // Each boot starts its own instance.
  EXPECT_NE(machine.PowerOn().Component<Widget>(), nullptr);
}

// Parsing accepts these names, because what a component offers is known only once it has started.
// The mistake therefore shows up at PowerOn, still with the source file and pointer.
TEST_F(Components, HoldingBackWhatNobodyOffersIsAProfileError) {
  sim::Machine machine(simtest::FixtureOptions({}, WithWidget(R"(, "boot": {"held_back": ["widget", "gizmo"]})")));
  try {
    machine.PowerOn();
    FAIL();
  } catch (const sim::ProfileError& e) {
    // Index 1 is the second entry. "widget" at index 0 is offered and so raises no complaint.
    EXPECT_EQ(std::string(e.what()), "w.json: at /boot/held_back/1: no platform component offers \"gizmo\"");
  }
  // A power-on that throws must not leave a half-started boot behind as the current one.
  EXPECT_EQ(machine.current_boot(), nullptr);
}

}  // namespace
