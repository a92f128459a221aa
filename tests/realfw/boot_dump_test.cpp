// The real-firmware boot's dump on the host: a dump made of a simulated
// boot (its database image, its variables, its handles in creation order)
// becomes exactly the simulator's own export of that boot in every member
// the dump carries; the report names the texts the driver wrote; spoilt
// dumps are refused with a message.
#include <gtest/gtest.h>

#include <cstring>

#include "firmware/shared/boot_dump.h"
#include "firmware/shared/hii/db_image.h"
#include "sim/browser/boot_dump_document.h"
#include "sim/browser/export.h"
#include "sim/machine.h"
#include "sim/platform/firmware_components.h"
#include "sim/text.h"

namespace {

// Writes a dump as the boot test application does.
struct DumpBuilder {
  // Every dump opens with the eight bytes of the magic. Sections are appended behind them, so a
  // fresh builder already holds a valid beginning.
  std::vector<uint8_t> bytes{boot_dump::kMagic, boot_dump::kMagic + 8};

  // Appends the value's bytes as they lie in memory, low byte first on a little-endian host:
  // uint32_t(3) becomes 03 00 00 00. The argument's static type sets the width, which is why
  // callers cast each count. An uncast size() would write eight bytes on a 64-bit host and shift
  // all that follows.
  template <class T>
  static void Put(std::vector<uint8_t>& b, T v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    b.insert(b.end(), p, p + sizeof v);
  }
  // Frames a body as tag, 32-bit byte count and the bytes themselves, without padding: an 8-byte
  // body takes 16 bytes in the stream. Repeated tags are not stopped here, and the test of a
  // doubled section relies on that.
  void Section(uint32_t tag, const std::vector<uint8_t>& body) {
    Put(bytes, tag);
    Put(bytes, uint32_t(body.size()));
    bytes.insert(bytes.end(), body.begin(), body.end());
  }
};

// Takes the boot apart into five sections: database, variables, handles, entry status and vendor.
// The result includes the magic, so a test can hand it to another builder and append more
// sections.
std::vector<uint8_t> DumpOf(sim::Boot& boot, EFI_STATUS entry) {
  const sim::HiiDatabase& db = boot.Component<sim::HiiComponent>()->database();
  UINT8* image = nullptr;
  size_t size = 0;
  // An EXPECT, because gtest's ASSERT macros return without a value and cannot be used in a
  // function that returns a vector.
  EXPECT_EQ(hii_core::WriteImage(&db.Core(), &image, &size), EFI_SUCCESS);
  DumpBuilder d;
  d.Section(boot_dump::kDatabase, {image, image + size});
  // WriteImage's block belongs to the database's pool and must go back there. That is possible
  // now, because Section has copied the bytes.
  db.Pool().Free(image);

  std::vector<uint8_t> vars;
  const auto all = boot.variables().All();
  DumpBuilder::Put(vars, uint32_t(all.size()));
  for (const sim::Variable& v : all) {
    // The name's length counts characters including the terminator: "Setup" is written as 6,
    // followed by 12 bytes of text.
    DumpBuilder::Put(vars, uint32_t(v.name.size() + 1));
    for (char16_t c : v.name) DumpBuilder::Put(vars, c);
    DumpBuilder::Put(vars, char16_t(0));
    DumpBuilder::Put(vars, v.guid);
    DumpBuilder::Put(vars, v.attributes);
    // The data's length is in bytes, unlike the name's, which is in characters.
    DumpBuilder::Put(vars, uint32_t(v.data.size()));
    vars.insert(vars.end(), v.data.begin(), v.data.end());
  }
  d.Section(boot_dump::kVariables, vars);

  std::vector<uint8_t> handles;
  // The list's order is kept, since the position in this section is what tells the creation order.
  // Each handle is written as its 64-bit address.
  const auto list = boot.protocols().Handles();
  DumpBuilder::Put(handles, uint32_t(list.size()));
  for (EFI_HANDLE h : list) DumpBuilder::Put(handles, reinterpret_cast<uint64_t>(h));
  d.Section(boot_dump::kHandles, handles);

  std::vector<uint8_t> status;
  DumpBuilder::Put(status, uint64_t(entry));
  d.Section(boot_dump::kEntryStatus, status);
  std::vector<uint8_t> vendor;
  // The vendor text is counted without a terminator, and none is written: 3 characters, 6 bytes, a
  // body of 10 bytes in all.
  DumpBuilder::Put(vendor, uint32_t(3));
  for (char16_t c : std::u16string(u"Sim")) DumpBuilder::Put(vendor, c);
  d.Section(boot_dump::kVendor, vendor);
  return d.bytes;
}

TEST(BootDump, ASimulatedBootsDumpIsTheSimulatorsOwnExport) {
  sim::Machine machine{sim::MachineOptions{}};
  sim::Boot& boot = machine.BootDriver();
  const std::vector<uint8_t> bytes = DumpOf(boot, *boot.entry_status());

  std::string error;
  const auto dump = sim::browser::ParseBootDump(bytes, &error);
  ASSERT_TRUE(dump) << error;
  const auto doc = sim::browser::BootDumpDocument(*dump, &error);
  ASSERT_TRUE(doc) << error;
  sim::browser::Browser browser(boot);
  const auto expected = sim::browser::ExportDocument(boot, browser);
  // Serialised text is compared rather than JSON values, which is stricter: 1 and 1.0 are equal as
  // values but differ as text. Only members a dump without the call sections can carry are listed.
  for (const char* member : {"entry_status", "entry_status_name", "variables", "formsets"}) {
    SCOPED_TRACE(member);
    EXPECT_EQ((*doc)[member].dump(), expected[member].dump());
  }
  // DumpOf writes no boot number section, so this is the number the document gives when the dump
  // names none.
  EXPECT_EQ((*doc)["boot"], 1);

  const auto report = sim::browser::BootDumpReport(*dump, &error);
  ASSERT_TRUE(report) << error;
  EXPECT_EQ((*report)["firmware_vendor"], "Sim");
  // An ASSERT, because the first element is indexed next.
  ASSERT_EQ((*report)["formsets"].size(), 6u);
  const auto& main = (*report)["formsets"][0];
  EXPECT_EQ(main["class"], 1);
  // The written texts are grouped by language, each an array of token numbers. One token that must
  // be in it and one that must not are looked up, so a report listing every token would fail as
  // well.
  const auto& eng = main["written"]["eng"];
  EXPECT_NE(std::find(eng.begin(), eng.end(), 10), eng.end()) << "the firmware vendor is written";
  EXPECT_EQ(std::find(eng.begin(), eng.end(), 1), eng.end()) << "token 1 keeps the form set's text";
  EXPECT_FALSE(main["labels_with_insertions"].empty());
}

// The sections of the driver's calls, as the boot test application writes
// them, made of a simulated boot's own logs.
void AddCallSections(DumpBuilder& d, sim::Boot& boot, uint32_t boot_number) {
  std::vector<uint8_t> number;
  DumpBuilder::Put(number, boot_number);
  // The number comes from the caller, not from the boot, so the test states which number it
  // expects the document to show.
  d.Section(boot_dump::kBootNumber, number);

  std::vector<uint8_t> writes;
  const auto calls = boot.SetVariableCalls();
  DumpBuilder::Put(writes, uint32_t(calls.size()));
  // The second count is the number of calls that could not be kept. Zero declares the list whole;
  // any other number makes the document leave the list out, as a test below shows.
  DumpBuilder::Put(writes, uint32_t(0));
  for (const sim::SetVariableCall& c : calls) {
    DumpBuilder::Put(writes, uint32_t(c.name.size() + 1));
    for (char16_t ch : c.name) DumpBuilder::Put(writes, ch);
    DumpBuilder::Put(writes, char16_t(0));
    DumpBuilder::Put(writes, c.guid);
    DumpBuilder::Put(writes, c.attributes);
    // Size and status are 64 bits wide here, while the variables section gives its data size 32
    // bits. The data itself is not written, only its size.
    DumpBuilder::Put(writes, uint64_t(c.data.size()));
    DumpBuilder::Put(writes, uint64_t(c.status));
  }
  d.Section(boot_dump::kVariableWrites, writes);

  std::vector<uint8_t> platform;
  const auto& log = boot.platform_calls().calls();
  DumpBuilder::Put(platform, uint32_t(log.size()));
  DumpBuilder::Put(platform, uint32_t(0));
  for (const sim::PlatformCall& c : log) {
    // Turns an argument that is absent or null into kNoValue, so that "no value given" stays
    // distinct from a real 0.
    const auto number_or_none = [](const nlohmann::ordered_json& v, const char* k) {
      return v.contains(k) && !v[k].is_null() ? v[k].get<uint64_t>() : boot_dump::kNoValue;
    };
    const auto& args = c.arguments;
    const auto& answer = c.answer;
    uint32_t member = 0;
    // Each call has three value slots whatever its member, and those it does not use stay 0. An
    // entry is therefore always 4 + 8 + 24 = 36 bytes.
    uint64_t a[3] = {};
    if (c.member == "GetInfo") {
      member = boot_dump::kCpuInfoGetInfo;
      a[0] = args["processor"];
      // The flag for whether a record was returned is stored as 0 or 1 in a 64-bit slot.
      a[1] = answer.value("record", false);
    } else if (c.member == "GetNextRecord") {
      member = boot_dump::kDataHubNextRecord;
      a[0] = number_or_none(args, "count");
      // A failed call may have no such answer; the slot then holds 0.
      a[1] = answer.value("count", uint64_t(0));
      a[2] = answer.value("record", uint64_t(0));
    } else if (c.member == "WhichIde") {
      member = boot_dump::kDiskWhichIde;
      a[0] = args["port"];
      a[1] = answer.value("channel", uint64_t(0));
      a[2] = answer.value("device", uint64_t(0));
    } else if (c.member == "Identify") {
      member = boot_dump::kDiskIdentify;
      a[0] = args["port"];
      // The size passed in and the size handed back take separate slots, and either can be
      // missing, hence kNoValue rather than 0 for both.
      a[1] = number_or_none(args, "size");
      a[2] = number_or_none(answer, "size");
    } else {
      // Every name not matched above lands here, and all but Inquiry are written as sense data. A
      // further member in the simulator's log would need its own branch before this one.
      member = c.member == "Inquiry" ? boot_dump::kDiskInquiry : boot_dump::kDiskSenseData;
      a[0] = args["port"];
    }
    DumpBuilder::Put(platform, member);
    // A logged call without a status is written as a success.
    DumpBuilder::Put(platform, uint64_t(c.status.value_or(EFI_SUCCESS)));
    for (uint64_t v : a) DumpBuilder::Put(platform, v);
  }
  d.Section(boot_dump::kPlatformCalls, platform);

  std::vector<uint8_t> texts;
  const auto& debug = boot.DebugMessages();
  DumpBuilder::Put(texts, uint32_t(debug.size()));
  DumpBuilder::Put(texts, uint32_t(0));
  for (const std::string& t : debug) {
    // Debug texts are bytes, not 16-bit characters: a byte count, then the text with no
    // terminator.
    DumpBuilder::Put(texts, uint32_t(t.size()));
    texts.insert(texts.end(), t.begin(), t.end());
  }
  d.Section(boot_dump::kDebugTexts, texts);
}

// The QEMU machine's platform interfaces, with a drive on each side of the
// register the driver reads the SATA mode from.
constexpr const char* kQemuLikeProfile = R"({
  "firmware": {"vendor": "Sim", "revision": "0x00010000"},
  "boot": {"connect_controllers": true}, "image": {"file_guid": "3B6F1C52-8D4E-4A7B-9C2E-5F1A0D7E6B34"},
  "hii": {}, "firmware_volume": {}, "qemu_platform": {},
  "sata": {"mode": "ahci", "which_ide_device": "0xFFFF", "disk_info": "at_connect",
           "drives": [{"port": 0, "model": "Disk", "sectors": 4194304}, {"port": 2, "model": "DVD", "atapi": true}]}
})";

// Compares the members that come from the call sections, over two boots of the same machine. The
// second pass shows that the boot number is read from the dump and not fixed at 1.
TEST(BootDump, TheDriversCallsInADumpAreListedAsTheSimulatorListsThem) {
  sim::Machine machine{sim::MachineOptions{{}, sim::ParseProfile(kQemuLikeProfile, "qemu-like.json")}};
  for (uint32_t number : {1u, 2u}) {
    SCOPED_TRACE(number);
    sim::Boot& boot = machine.BootDriver();
    DumpBuilder d;
    // Replaces the builder's own magic with a whole dump that has one already. Appending to the
    // fresh bytes instead would put the magic in twice.
    d.bytes = DumpOf(boot, *boot.entry_status());
    AddCallSections(d, boot, number);
    std::string error;
    const auto dump = sim::browser::ParseBootDump(d.bytes, &error);
    ASSERT_TRUE(dump) << error;
    const auto doc = sim::browser::BootDumpDocument(*dump, &error);
    ASSERT_TRUE(doc) << error;
    sim::browser::Browser browser(boot);
    const auto expected = sim::browser::ExportDocument(boot, browser);
    // Without this guard, two empty lists would compare equal and the test would prove nothing
    // about the calls.
    ASSERT_FALSE(expected["platform_calls"].empty());
    for (const char* member : {"boot", "variable_writes", "platform_calls", "debug"}) {
      SCOPED_TRACE(member);
      EXPECT_EQ((*doc)[member].dump(), expected[member].dump());
    }
  }
}

// The dump is well formed and must parse; only the document drops the list. The two checks at the
// end tell apart the two ways a list can be missing: given but incomplete, and not given at all.
TEST(BootDump, AListTheApplicationCouldNotKeepWholeIsLeftOut) {
  sim::Machine machine{sim::MachineOptions{{}, sim::ParseProfile(kQemuLikeProfile, "qemu-like.json")}};
  sim::Boot& boot = machine.BootDriver();
  DumpBuilder d;
  d.bytes = DumpOf(boot, *boot.entry_status());
  std::vector<uint8_t> writes;
  DumpBuilder::Put(writes, uint32_t(0));
  DumpBuilder::Put(writes, uint32_t(3));  // three calls not kept
  d.Section(boot_dump::kVariableWrites, writes);
  std::string error;
  const auto dump = sim::browser::ParseBootDump(d.bytes, &error);
  ASSERT_TRUE(dump) << error;
  const auto doc = sim::browser::BootDumpDocument(*dump, &error);
  ASSERT_TRUE(doc) << error;
  EXPECT_FALSE(doc->contains("variable_writes")) << "not a list cut short";
  EXPECT_FALSE(doc->contains("platform_calls")) << "a dump without the section";
}

// Each case names a fragment the error must contain, so a dump refused for a different reason
// fails the test.
TEST(BootDump, SpoiltDumpsAreRefusedWithAMessage) {
  sim::Machine machine{sim::MachineOptions{}};
  sim::Boot& boot = machine.BootDriver();
  const std::vector<uint8_t> good = DumpOf(boot, EFI_SUCCESS);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* message;
  };
  std::vector<Case> cases;
  cases.push_back({"another file", {'X', 'Y'}, "not a real-firmware dump"});
  // The last section is the vendor's, whose 10-byte body loses 3 bytes here. Its stated length
  // then reaches past the end of the data.
  cases.push_back({"cut inside a section", {good.begin(), good.end() - 3}, "cut short"});
  {
    DumpBuilder d;
    d.Section(boot_dump::kEntryStatus, std::vector<uint8_t>(8, 0));
    cases.push_back({"no database", d.bytes, "no database section"});
    // The same builder goes on: the case before holds its own copy of the bytes. This dump has no
    // database either, yet the repeated section is what must be reported.
    d.Section(boot_dump::kEntryStatus, std::vector<uint8_t>(8, 0));
    cases.push_back({"a section twice", d.bytes, "given twice"});
  }
  {
    DumpBuilder d;
    // One variable whose name should have five characters, with nothing after the length: the 10
    // bytes of the name are missing.
    d.Section(boot_dump::kVariables, {1, 0, 0, 0, 5, 0, 0, 0});
    cases.push_back({"variables cut short", d.bytes, "VARS"});
  }
  {
    DumpBuilder d;
    // The section's frame is correct, so only a look into the body can find the fault.
    d.Section(boot_dump::kDatabase, {'H', 'I', 'I'});
    cases.push_back({"a database image that is none", d.bytes, "not a database image"});
  }
  {
    DumpBuilder d;
    // The two counts, the member, the status and the three values: 8 + 4 + 8 + 24 = 44 bytes. The
    // length is right, so the member number alone is what gets the call refused.
    std::vector<uint8_t> call(8 + 4 + 8 + 24, 0);
    call[0] = 1;     // one call
    call[8] = 9;     // of no member the application records
    d.Section(boot_dump::kPlatformCalls, call);
    cases.push_back({"a call of an unknown member", d.bytes, "CALL"});
  }
  {
    DumpBuilder d;
    // A body of the right length whose value is out of range, as boots are counted from 1.
    d.Section(boot_dump::kBootNumber, {0, 0, 0, 0});
    cases.push_back({"boot number 0", d.bytes, "BOOT"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    const auto dump = sim::browser::ParseBootDump(c.bytes, &error);
    // A fault may show only when the document is made, so a dump that parses must be refused here.
    // Both steps write to the same error text, which is checked afterwards.
    if (dump) EXPECT_FALSE(sim::browser::BootDumpDocument(*dump, &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

}  // namespace
