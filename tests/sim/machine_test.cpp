// Machines and boots: the loader gives every boot a fresh copy of the module
// state, attaches the processor, installs the loaded image, records the
// entry status; scripts act on the boot after the entry returns.
#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "services/guids.h"
#include "sim/platform/firmware_components.h"
#include "sim/machine.h"
#include "sim/text.h"
#include "sim_test_support.h"

namespace {

using simtest::FixtureModule;
using simtest::FixtureOptions;
using simtest::kFixtureMarkerGuid;
using simtest::kFixtureVariableGuid;
using simtest::kGuidA;
using simtest::kGuidB;

// Runs a small fixture module, and at the end the real driver, on simulated machines to check
// loading, processor hooks, event order, notifications, status codes and what lasts from boot to
// boot. Call finds an exported function by name, throws if it is absent, and runs it through
// CallDriver; its function type is deduced from the arguments, so these must have exactly the
// types the module declares. The fixture leaves its counts in variables, which ReadU32 reads back
// from outside. PowerOn starts the firmware alone, RunDriver then runs the entry point, and
// BootDriver does both. A new boot or ShutDown ends the earlier boot, so references to it are not
// used afterwards.
template <class R, class... A>
R Call(sim::Boot& boot, const char* name, A... args) {
  auto fn = boot.ModuleFunction<R (*)(A...)>(name);
  if (!fn) throw std::runtime_error(std::string("fixture lacks ") + name);
  return boot.CallDriver([&] { return fn(args...); });
}

// Gives 0xFFFFFFFF when the variable is missing or is not 4 bytes long, so a count that was never
// stored cannot be mistaken for 0.
UINT32 ReadU32(sim::Machine& m, const char16_t* name) {
  auto d = m.variables().Data(name, kFixtureVariableGuid);
  if (!d || d->size() != 4) return 0xFFFFFFFF;
  UINT32 v;
  std::memcpy(&v, d->data(), 4);
  return v;
}

TEST(Loader, EveryBootStartsTheModuleWithFreshState) {
  simtest::TempDir dir;
  sim::Machine machine(FixtureOptions(dir.path()));
  // The module's own counter has to be 1 in each round, because its static data starts anew, while
  // the non-volatile FixtureBoots climbs 1, 2, 3. Together they show that memory is reset and the
  // store is not.
  for (int boot_number = 1; boot_number <= 3; ++boot_number) {
    sim::Boot& boot = machine.BootDriver();
    EXPECT_EQ(boot.entry_status(), EFI_SUCCESS);
    EXPECT_EQ(Call<UINT32>(boot, "FixtureEntryCount"), 1u) << "boot " << boot_number;
    // Checks initialised data as well: a module that stayed loaded would keep any change made to
    // it by an earlier boot.
    EXPECT_EQ(Call<UINT32>(boot, "FixtureInitialisedValue"), 42u) << "boot " << boot_number;
    EXPECT_EQ(ReadU32(machine, u"FixtureEntries"), 1u);
    EXPECT_EQ(ReadU32(machine, u"FixtureBoots"), UINT32(boot_number)) << "non-volatile count";
  }
}

TEST(Loader, TheModuleIsUnloadedWithItsBoot) {
  sim::Machine machine(FixtureOptions({}));
  machine.BootDriver();
  // RTLD_NOLOAD loads nothing; it gives a handle if the library is already in the process and null
  // if not.
  void* still = dlopen(FixtureModule().c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(still, nullptr);
  // A successful dlopen adds a reference even with RTLD_NOLOAD. Unless it is given back here, the
  // module would stay loaded after the shutdown and the second check would fail.
  dlclose(still);
  machine.ShutDown();
  still = dlopen(FixtureModule().c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(still, nullptr);
  if (still) dlclose(still);
}

TEST(Loader, TwoLiveBootsGetSeparateCopies) {
  sim::Machine first(FixtureOptions({}));
  sim::Machine second(FixtureOptions({}));
  sim::Boot& a = first.BootDriver();
  sim::Boot& b = second.BootDriver();
  // The dynamic loader hands out the same object for a file that is already open, with shared
  // static data. The second live boot therefore loads from a copy of the file, while the first
  // uses the original.
  EXPECT_FALSE(a.module()->is_copy());
  EXPECT_TRUE(b.module()->is_copy());
  EXPECT_EQ(Call<UINT32>(a, "FixtureEntryCount"), 1u);
  EXPECT_EQ(Call<UINT32>(b, "FixtureEntryCount"), 1u);
  // Different addresses for the same symbol prove that two images are mapped, not one image with
  // two handles.
  EXPECT_NE(a.ModuleSymbol("FixtureEntryCount"), b.ModuleSymbol("FixtureEntryCount"));
  // Each module talks to its own firmware.
  EXPECT_TRUE(first.variables().Find(u"FixtureDone", kFixtureVariableGuid));
  EXPECT_TRUE(second.variables().Find(u"FixtureDone", kFixtureVariableGuid));
  EXPECT_EQ(first.variables().SetLog().size(), 3u);
  EXPECT_EQ(second.variables().SetLog().size(), 3u);
  // Firmware calls from the older boot's module reach the older boot.
  ASSERT_EQ(Call<EFI_STATUS>(a, "FixtureDebug", "to a"), EFI_SUCCESS);
  EXPECT_EQ(a.DebugMessages(), std::vector<std::string>{"to a"});
  EXPECT_TRUE(b.DebugMessages().empty());
  // The path is taken while b still exists, since the shutdown ends the boot that owns the module.
  const auto copy = b.module()->loaded_file();
  second.ShutDown();
  EXPECT_FALSE(std::filesystem::exists(copy)) << "the private copy is removed";
}

TEST(Loader, EntryStatusIsRecorded) {
  sim::Machine machine(FixtureOptions({}));
  sim::Boot& boot = machine.PowerOn();
  // Powering on does not run the driver, so there is no status yet; an empty value is distinct
  // from EFI_SUCCESS.
  EXPECT_FALSE(boot.entry_status());
  const UINT64 status = EFI_DEVICE_ERROR;
  // The fixture's entry point returns the status it finds in this variable. It must be written
  // between PowerOn and RunDriver; attribute 2 is boot service access without non-volatile
  // storage, and the data are the 8 bytes of the status in memory order.
  machine.variables().Put({u"FixtureStatus", kFixtureVariableGuid, 2,
                           std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(&status),
                                                reinterpret_cast<const uint8_t*>(&status) + 8)});
  EXPECT_EQ(boot.RunDriver(), EFI_DEVICE_ERROR);
  EXPECT_EQ(boot.entry_status(), EFI_DEVICE_ERROR);
  EXPECT_THROW(boot.RunDriver(), std::logic_error) << "once per boot";
}

TEST(Loader, ModuleErrorsNameTheFile) {
  sim::Machine machine(FixtureOptions({}));
  // Setting the path does not open the file. The error is expected from the boot, and the call
  // here is outside the try block.
  machine.set_module("/nonexistent/SetupDriver.so");
  try {
    machine.BootDriver();
    FAIL();
  } catch (const sim::ModuleError& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent/SetupDriver.so"), std::string::npos);
  }
  // A shared object without the entry points.
  machine.set_module(FixtureModule());
  sim::Boot& boot = machine.PowerOn();
  // The C math library loads without trouble but has no driver entry point, so this reaches the
  // check on symbols and not the one on opening the file.
  EXPECT_THROW(boot.RunModule("libm.so.6"), sim::ModuleError);
}

TEST(Loader, LoadedImageNamesTheFirmwareFile) {
  sim::Machine machine(FixtureOptions({}, sim::PlainUefiProfile()));
  sim::Boot& boot = machine.BootDriver();
  ASSERT_EQ(boot.entry_status(), EFI_SUCCESS) << "the fixture checks its loaded image";
  void* found = nullptr;
  ASSERT_EQ(boot.boot_services()->HandleProtocol(boot.image_handle(), &kLoadedImageProtocolGuid,
                                                 &found),
            EFI_SUCCESS);
  auto* image = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(found);
  EXPECT_EQ(image->SystemTable, boot.system_table());
  EXPECT_EQ(image->DeviceHandle, nullptr);
  EXPECT_NE(image->ImageBase, nullptr);
  EXPECT_EQ(image->ImageDataType, EfiBootServicesData);
  // The path is a firmware volume file node that carries the image's GUID, with an end node
  // directly behind it.
  const auto* node = reinterpret_cast<const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH*>(image->FilePath);
  EXPECT_EQ(node->Header.Type, MEDIA_DEVICE_PATH);
  EXPECT_EQ(node->Header.SubType, MEDIA_PIWG_FW_FILE_DP);
  // Length is a 16-bit value in two bytes. The node has a 4-byte header and a 16-byte GUID, 20 in
  // all, so the low byte holds the whole length.
  EXPECT_EQ(node->Header.Length[0], sizeof *node);
  EXPECT_EQ(node->FvFileName, boot.profile().image.file_guid);
  // One node further is the first byte after the GUID; a consumer walking the path by length
  // arrives at the same place.
  const auto* end = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(node + 1);
  EXPECT_EQ(end->Type, END_DEVICE_PATH_TYPE);
  EXPECT_EQ(end->SubType, END_ENTIRE_DEVICE_PATH_SUBTYPE);
}

TEST(Loader, ProcessorHooksReachTheMachine) {
  sim::Machine machine(FixtureOptions({}));
  sim::Boot& boot = machine.BootDriver();
  ASSERT_TRUE(Call<bool>(boot, "FixtureHooksAttached"));
  // The casts matter: Call builds the function type from its arguments, and a plain 1 would make
  // it take an int where the module takes a UINT32.
  EXPECT_EQ(Call<UINT32>(boot, "FixtureCpuid", UINT32(1), UINT32(0), UINT32(0)), 0x00020655u);
  EXPECT_EQ(Call<UINT64>(boot, "FixtureReadMsr", UINT32(0xCE)), 0x0000090070011200ull);
  machine.cmos().Write(0x0E, 0xC0);
  EXPECT_EQ(Call<UINT8>(boot, "FixtureCmosRead", UINT8(0x0E)), 0xC0);
  // The other direction: the module writes and the machine's CMOS object is read, which shows that
  // both work on the same bytes.
  Call<void>(boot, "FixtureCmosWrite", UINT8(0x0E), UINT8(0x00));
  EXPECT_EQ(machine.cmos().Read(0x0E), 0x00);
  // The profile has no register at this address, so the read gives 0 and is recorded. It is the
  // sole entry, which also proves that the CPUID, MSR and CMOS accesses before it were all known.
  EXPECT_EQ(Call<UINT64>(boot, "FixtureMmioRead", UINT64(0xF0000000), UINT32(4)), 0u);
  ASSERT_EQ(boot.cpu().UnknownAccesses().size(), 1u);
  EXPECT_EQ(boot.cpu().UnknownAccesses()[0].kind, sim::CpuAccessKind::Mmio);
}

TEST(BootLog, OrdersInstallationsAndWritesWithTheirPhase) {
  sim::Machine machine(FixtureOptions({}));
  sim::Boot& boot = machine.BootDriver();
  const sim::EventLog& log = boot.log();
  const auto marker = log.FindInstall(kFixtureMarkerGuid);
  const auto done = log.FindSetVariable(u"FixtureDone", kFixtureVariableGuid);
  ASSERT_TRUE(marker);
  ASSERT_TRUE(done);
  // The values are positions in one common log, so comparing them orders a protocol installation
  // against a variable write.
  EXPECT_LT(*marker, *done) << log.Dump();
  EXPECT_EQ(log.entries()[*marker].phase, sim::BootPhase::Entry);
  // The loaded image is installed by the loader before the entry point is called, so it counts as
  // firmware work, like the status code protocol below.
  EXPECT_EQ(log.entries()[*log.FindInstall(kLoadedImageProtocolGuid)].phase,
            sim::BootPhase::Firmware);
  EXPECT_EQ(log.entries()[*log.FindInstall(kStatusCodeProtocolGuid)].phase,
            sim::BootPhase::Firmware);
  int later;
  // Just the address of this variable is used as an interface. The installation comes after the
  // entry point has returned and is logged under the third phase.
  boot.InstallProtocol(kGuidA, &later);
  EXPECT_EQ(log.entries()[*log.FindInstall(kGuidA)].phase, sim::BootPhase::AfterEntry);
  EXPECT_TRUE(boot.UnexpectedCalls().empty());
  EXPECT_TRUE(boot.Faults().empty()) << log.Dump();
}

TEST(Scripts, LaterInstallationsRunTheModulesNotifyAtItsTpl) {
  sim::Machine machine(FixtureOptions({}));
  sim::Boot& boot = machine.BootDriver();
  // The module registers its notification first; the two installations after it each have to
  // trigger one run.
  ASSERT_EQ(Call<EFI_STATUS>(boot, "FixtureWatchProtocol", &kGuidA, EFI_TPL(TPL_CALLBACK)),
            EFI_SUCCESS);
  int one = 1, two = 2;
  ASSERT_EQ(boot.InstallProtocol(kGuidA, &one), EFI_SUCCESS);
  ASSERT_EQ(boot.InstallProtocol(kGuidA, &two), EFI_SUCCESS);
  EXPECT_EQ(Call<UINTN>(boot, "FixtureWatchRuns"), 2u);
  // Each run picks up the instance that is new to it, so two runs find two interfaces, in the
  // order of installation.
  ASSERT_EQ(Call<UINTN>(boot, "FixtureWatchFound"), 2u);
  EXPECT_EQ(Call<void*>(boot, "FixtureWatchInterface", UINTN(0)), &one);
  EXPECT_EQ(Call<void*>(boot, "FixtureWatchInterface", UINTN(1)), &two);
  EXPECT_EQ(Call<EFI_TPL>(boot, "FixtureWatchTpl", UINTN(1)), TPL_CALLBACK);
}

TEST(Scripts, GroupSignalsRunTheModulesMember) {
  sim::Machine machine(FixtureOptions({}));
  sim::Boot& boot = machine.BootDriver();
  ASSERT_EQ(Call<EFI_STATUS>(boot, "FixtureJoinGroup", &kGuidB, EFI_TPL(TPL_NOTIFY)), EFI_SUCCESS);
  // Returns the number of events signalled, here the module's single member.
  EXPECT_EQ(boot.SignalEventGroup(kGuidB), 1u);
  EXPECT_EQ(Call<UINTN>(boot, "FixtureGroupRuns"), 1u);
  EXPECT_EQ(Call<EFI_TPL>(boot, "FixtureGroupTpl"), TPL_NOTIFY);
  // Signalling the member itself from inside the module has to run the notification as well, which
  // takes the count from 1 to 2.
  EXPECT_EQ(Call<EFI_STATUS>(boot, "FixtureSignalOwnGroupEvent"), EFI_SUCCESS);
  EXPECT_EQ(Call<UINTN>(boot, "FixtureGroupRuns"), 2u);
}

TEST(Scripts, VariadicInstallFromModuleCode) {
  sim::Machine machine(FixtureOptions({}));
  sim::Boot& boot = machine.BootDriver();
  int ia, ib;
  // A null handle asks the installation to create a new one, which comes back through the pointer
  // and then carries both protocols.
  EFI_HANDLE handle = nullptr;
  // The void* casts decide the function type that Call builds; with int* it would no longer be
  // that of the fixture's function.
  ASSERT_EQ(Call<EFI_STATUS>(boot, "FixtureInstallPair", &handle, &kGuidA, static_cast<void*>(&ia),
                             &kGuidB, static_cast<void*>(&ib)),
            EFI_SUCCESS);
  const auto on = boot.protocols().ProtocolsOn(handle);
  ASSERT_EQ(on.size(), 2u);
  EXPECT_EQ(on[0].first, kGuidA);
  EXPECT_EQ(on[0].second, &ia);
  EXPECT_EQ(on[1].second, &ib);
}

TEST(StatusCode, DebugStringsBecomeMessages) {
  sim::Machine machine(FixtureOptions({}));
  sim::Boot& boot = machine.BootDriver();
  ASSERT_EQ(Call<EFI_STATUS>(boot, "FixtureDebug", "setup: first start\n"), EFI_SUCCESS);
  EXPECT_EQ(boot.DebugMessages(), std::vector<std::string>{"setup: first start\n"});
  const auto& r = boot.status_code().Reports().back();
  EXPECT_EQ(r.type, EFI_DEBUG_CODE);
  EXPECT_EQ(r.value, EFI_SOFTWARE_UNSPECIFIED);
  EXPECT_EQ(r.data_type, kStatusCodeStringDataGuid);
  EXPECT_EQ(r.data.size(), 32u);

  // Other records are collected but are no debug messages.
  EFI_STATUS_CODE_PROTOCOL* sc = boot.status_code().Protocol();
  EFI_STATUS_CODE_DATA other{20, 0, kGuidA};
  EXPECT_EQ(sc->ReportStatusCode(1, 2, 0, nullptr, &other), EFI_SUCCESS);
  EXPECT_EQ(sc->ReportStatusCode(1, 2, 0, &kGuidB, nullptr), EFI_SUCCESS);
  ASSERT_EQ(boot.status_code().Reports().size(), 3u);
  EXPECT_EQ(boot.DebugMessages().size(), 1u);
  EXPECT_EQ(boot.status_code().Reports().back().caller, kGuidB);
}

TEST(StatusCode, UcsStringRecords) {
  sim::Machine machine(FixtureOptions({}));
  sim::Boot& boot = machine.PowerOn();
  alignas(8) uint8_t record[32] = {};
  // Header size 20 and data size 12: the 4-byte string type at offset 20 and the pointer at offset
  // 24, 32 bytes together. The buffer's alignment of 8 also puts the pointer on a multiple of 8.
  EFI_STATUS_CODE_DATA header{20, 12, kStatusCodeStringDataGuid};
  std::memcpy(record, &header, sizeof header);
  // String type 1 marks the text as 16-bit characters, which the message list turns into a narrow
  // string.
  const UINT32 ucs = 1;
  std::memcpy(record + 20, &ucs, 4);
  const CHAR16* text = u"wide";
  // Copies the pointer and not the characters, so the text has to exist while the report is
  // handled.
  std::memcpy(record + 24, &text, sizeof text);
  boot.status_code().Protocol()->ReportStatusCode(
      EFI_DEBUG_CODE, EFI_SOFTWARE_UNSPECIFIED, 0, nullptr,
      reinterpret_cast<const EFI_STATUS_CODE_DATA*>(record));
  EXPECT_EQ(boot.DebugMessages(), std::vector<std::string>{"wide"});
}

TEST(Machine, RebootDropsVolatileVariablesAndStartsAFreshFirmware) {
  sim::Machine machine(FixtureOptions({}));
  sim::Boot& first = machine.BootDriver();
  EXPECT_EQ(first.number(), 1u);
  EXPECT_TRUE(machine.variables().Find(u"FixtureDone", kFixtureVariableGuid));
  machine.ShutDown();
  EXPECT_EQ(machine.current_boot(), nullptr);
  EXPECT_FALSE(machine.variables().Find(u"FixtureDone", kFixtureVariableGuid));
  EXPECT_TRUE(machine.variables().Find(u"FixtureBoots", kFixtureVariableGuid));
  sim::Boot& second = machine.BootDriver();
  EXPECT_EQ(second.number(), 2u);
  EXPECT_EQ(machine.boot_count(), 2u);
  // The list of calls belongs to the boot: it holds the three writes of this run, not six for
  // both.
  EXPECT_EQ(second.SetVariableCalls().size(), 3u);
}

// A new machine can start as its factory run left it: the factory's boots
// run on a machine that keeps nothing, and only their non-volatile
// variables and CMOS reach the new store, in its one seed write.
TEST(Machine, ANewMachineStartsAsItsFactoryRunLeftIt) {
  simtest::TempDir dir;
  sim::Profile profile = sim::DefaultProfile();
  profile.boot.factory_boots = 3;
  profile.cmos[0x0E] = 0xC0;
  {
    sim::MachineOptions options = FixtureOptions(dir.path(), profile);
    options.factory_run = true;
    // The factory's boots take place inside this constructor and leave boot_count at 0, while
    // their three runs show in the non-volatile FixtureBoots.
    sim::Machine machine(std::move(options));
    EXPECT_EQ(machine.boot_count(), 0u);
    EXPECT_EQ(ReadU32(machine, u"FixtureBoots"), 3u);
    EXPECT_FALSE(machine.variables().Find(u"FixtureDone", kFixtureVariableGuid)) << "volatile, gone with the power";
  }
  {
    // The directory is a used machine now: no second factory run.
    sim::MachineOptions options = FixtureOptions(dir.path(), profile);
    options.factory_run = true;
    sim::Machine machine(std::move(options));
    EXPECT_FALSE(machine.seeded());
    // Still 3; a second factory run would have brought it to 6. The ordinary boot after it counts
    // on from there to 4.
    EXPECT_EQ(ReadU32(machine, u"FixtureBoots"), 3u);
    machine.BootDriver();
    EXPECT_EQ(ReadU32(machine, u"FixtureBoots"), 4u);
  }
  for (const bool factory_run : {false, true}) {
    // Takes away one condition per round: first three factory boots without the request for a run,
    // then the request with zero boots. Neither may boot the fixture, so ReadU32 gives its value
    // for a missing variable, and the CMOS holds the profile's 0xC0.
    profile.boot.factory_boots = factory_run ? 0 : 3;
    sim::MachineOptions options = FixtureOptions({}, profile);
    options.factory_run = factory_run;
    sim::Machine machine(std::move(options));
    EXPECT_EQ(ReadU32(machine, u"FixtureBoots"), 0xFFFFFFFFu) << "no factory boots: the profile's store alone";
    EXPECT_EQ(machine.cmos().Read(0x0E), 0xC0);
  }
}

// A machine that holds its state writes touches no file until it commits:
// a new machine's seed and every boot's writes wait in memory, and the
// commit writes each file once, whole.
TEST(Machine, HeldStateWritesReachTheDirectoryOnlyWhenCommitted) {
  simtest::TempDir dir;
  const auto files = [&] {
    std::vector<std::string> names;
    for (const auto& f : std::filesystem::directory_iterator(dir.path())) names.push_back(f.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  {
    sim::MachineOptions options = FixtureOptions(dir.path());
    options.hold_state_writes = true;
    sim::Machine machine(std::move(options));
    machine.BootDriver();
    EXPECT_EQ(ReadU32(machine, u"FixtureBoots"), 1u);
    EXPECT_EQ(files(), std::vector<std::string>{}) << "a machine that does not commit leaves nothing";
  }
  {
    sim::MachineOptions options = FixtureOptions(dir.path());
    options.hold_state_writes = true;
    sim::Machine machine(std::move(options));
    EXPECT_TRUE(machine.seeded()) << "still a new machine";
    machine.BootDriver();
    machine.BootDriver();
    EXPECT_TRUE(machine.state_writes().Commit());
    EXPECT_EQ(files(), (std::vector<std::string>{"cmos.bin", "variables.json"}));
    EXPECT_FALSE(machine.state_writes().holding());
  }
  sim::Machine again(FixtureOptions(dir.path()));
  EXPECT_FALSE(again.seeded());
  EXPECT_EQ(ReadU32(again, u"FixtureBoots"), 2u) << "the last of the held writes was committed";
}

// The build's own driver module loads and its entry point runs.
TEST(RealDriver, LoadsAndRuns) {
  // Stops with the path in the message if the driver has not been built, before a machine tries to
  // load it.
  ASSERT_TRUE(std::filesystem::exists(sim::DefaultDriverModule())) << sim::DefaultDriverModule();
  sim::Machine machine(sim::MachineOptions{{}, sim::DefaultProfile(), sim::DefaultDriverModule()});
  sim::Boot& boot = machine.BootDriver();
  // Tests that a status was recorded, so the entry point ran and returned; it does not compare the
  // status with EFI_SUCCESS.
  EXPECT_TRUE(boot.entry_status());
  EXPECT_NE(boot.ModuleSymbol("SetupDriverEntry"), nullptr);
  machine.BootDriver();  // and again, from a fresh module
  // The reference from above belongs to the boot just replaced, so the new one is fetched from the
  // machine.
  EXPECT_TRUE(machine.current_boot()->entry_status());
}

}  // namespace
