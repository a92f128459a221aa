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
  std::vector<uint8_t> bytes{boot_dump::kMagic, boot_dump::kMagic + 8};

  template <class T>
  static void Put(std::vector<uint8_t>& b, T v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    b.insert(b.end(), p, p + sizeof v);
  }
  void Section(uint32_t tag, const std::vector<uint8_t>& body) {
    Put(bytes, tag);
    Put(bytes, uint32_t(body.size()));
    bytes.insert(bytes.end(), body.begin(), body.end());
  }
};

std::vector<uint8_t> DumpOf(sim::Boot& boot, EFI_STATUS entry) {
  const sim::HiiDatabase& db = boot.Component<sim::HiiComponent>()->database();
  UINT8* image = nullptr;
  size_t size = 0;
  EXPECT_EQ(hii_core::WriteImage(&db.Core(), &image, &size), EFI_SUCCESS);
  DumpBuilder d;
  d.Section(boot_dump::kDatabase, {image, image + size});
  db.Pool().Free(image);

  std::vector<uint8_t> vars;
  const auto all = boot.variables().All();
  DumpBuilder::Put(vars, uint32_t(all.size()));
  for (const sim::Variable& v : all) {
    DumpBuilder::Put(vars, uint32_t(v.name.size() + 1));
    for (char16_t c : v.name) DumpBuilder::Put(vars, c);
    DumpBuilder::Put(vars, char16_t(0));
    DumpBuilder::Put(vars, v.guid);
    DumpBuilder::Put(vars, v.attributes);
    DumpBuilder::Put(vars, uint32_t(v.data.size()));
    vars.insert(vars.end(), v.data.begin(), v.data.end());
  }
  d.Section(boot_dump::kVariables, vars);

  std::vector<uint8_t> handles;
  const auto list = boot.protocols().Handles();
  DumpBuilder::Put(handles, uint32_t(list.size()));
  for (EFI_HANDLE h : list) DumpBuilder::Put(handles, reinterpret_cast<uint64_t>(h));
  d.Section(boot_dump::kHandles, handles);

  std::vector<uint8_t> status;
  DumpBuilder::Put(status, uint64_t(entry));
  d.Section(boot_dump::kEntryStatus, status);
  std::vector<uint8_t> vendor;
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
  for (const char* member : {"entry_status", "entry_status_name", "variables", "formsets"}) {
    SCOPED_TRACE(member);
    EXPECT_EQ((*doc)[member].dump(), expected[member].dump());
  }
  EXPECT_EQ((*doc)["boot"], 1);

  const auto report = sim::browser::BootDumpReport(*dump, &error);
  ASSERT_TRUE(report) << error;
  EXPECT_EQ((*report)["firmware_vendor"], "Sim");
  ASSERT_EQ((*report)["formsets"].size(), 6u);
  const auto& main = (*report)["formsets"][0];
  EXPECT_EQ(main["class"], 1);
  const auto& eng = main["written"]["eng"];
  EXPECT_NE(std::find(eng.begin(), eng.end(), 10), eng.end()) << "the firmware vendor is written";
  EXPECT_EQ(std::find(eng.begin(), eng.end(), 1), eng.end()) << "token 1 keeps the form set's text";
  EXPECT_FALSE(main["labels_with_insertions"].empty());
}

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
  cases.push_back({"cut inside a section", {good.begin(), good.end() - 3}, "cut short"});
  {
    DumpBuilder d;
    d.Section(boot_dump::kEntryStatus, std::vector<uint8_t>(8, 0));
    cases.push_back({"no database", d.bytes, "no database section"});
    d.Section(boot_dump::kEntryStatus, std::vector<uint8_t>(8, 0));
    cases.push_back({"a section twice", d.bytes, "given twice"});
  }
  {
    DumpBuilder d;
    d.Section(boot_dump::kVariables, {1, 0, 0, 0, 5, 0, 0, 0});
    cases.push_back({"variables cut short", d.bytes, "VARS"});
  }
  {
    DumpBuilder d;
    d.Section(boot_dump::kDatabase, {'H', 'I', 'I'});
    cases.push_back({"a database image that is none", d.bytes, "not a database image"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    const auto dump = sim::browser::ParseBootDump(c.bytes, &error);
    if (dump) EXPECT_FALSE(sim::browser::BootDumpDocument(*dump, &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

}  // namespace
