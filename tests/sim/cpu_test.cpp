// The simulated processor and the battery-backed CMOS.
#include <fstream>

#include <gtest/gtest.h>

#include "common/file_faults.h"
#include "sim/cmos.h"
#include "sim/cpu.h"
#include "sim_test_support.h"

namespace {

using sim::CpuAccessKind;

// Checks the simulated processor first on its own tables, then its CMOS chip as part of a whole
// machine. The fixture builds both by hand from TestCpu, and the processor adds each access it
// cannot answer to a list in order of arrival, so what a test finds there depends on the calls
// before. The later tests start machines over a temporary directory and start them again on the
// same directory, to see what was kept. There the chip and the variable store share one group of
// state writes: once a write has failed, later changes to either are not saved.
sim::Profile::Cpu TestCpu() {
  sim::Profile::Cpu cpu;
  // The second member is the sub-leaf, and the last four are the registers in the order of out[0]
  // to out[3]. Leaf 1 has no sub-leaf, so asking for sub-leaf 5 still gives this row.
  cpu.cpuid = {{1, std::nullopt, 0x00020655, 2, 3, 4},
               {4, 0u, 0x11, 0, 0, 0},
               {4, 1u, 0x22, 0, 0, 0}};
  cpu.msrs = {{0xCE, 0x0000090070011200ull}};
  // Address, width in bytes and value. The three registers adjoin and cover 0xFED10000 to
  // 0xFED10006, so 0xFED10007 is the first byte without an answer, which the MMIO test relies on.
  cpu.mmio = {{0xFED10000, 4, 0x11223344}, {0xFED10004, 2, 0x5566}, {0xFED10006, 1, 0x77}};
  return cpu;
}

class CpuTest : public ::testing::Test {
 protected:
  std::array<uint8_t, 128> initial{};
  sim::Cmos cmos{"", initial};
  // Must stay below cmos: members are built in the order of declaration, and the processor is
  // handed the chip. Port writes through cpu then show in cmos, and the other way round.
  sim::Cpu cpu{TestCpu(), cmos};
};

TEST_F(CpuTest, CpuidBySubLeafOrForAnySubLeaf) {
  uint32_t out[4];
  cpu.Cpuid(1, 5, out);
  EXPECT_EQ(out[0], 0x00020655u) << "a leaf without sub-leaf answers every sub-leaf";
  EXPECT_EQ(out[3], 4u);
  cpu.Cpuid(4, 1, out);
  EXPECT_EQ(out[0], 0x22u);
  EXPECT_TRUE(cpu.UnknownAccesses().empty());
  // Leaf 4 has rows for sub-leaves 0 and 1 only, so this answers zeros and is recorded with the
  // leaf as address and the sub-leaf as detail.
  cpu.Cpuid(4, 2, out);
  EXPECT_EQ(out[0], 0u);
  cpu.Cpuid(0x80000008, 0, out);
  ASSERT_EQ(cpu.UnknownAccesses().size(), 2u);
  EXPECT_EQ(cpu.UnknownAccesses()[0].kind, CpuAccessKind::Cpuid);
  EXPECT_EQ(cpu.UnknownAccesses()[0].address, 4u);
  EXPECT_EQ(cpu.UnknownAccesses()[0].detail, 2u);
}

TEST_F(CpuTest, UnknownMsrReadsZeroAndIsRecorded) {
  EXPECT_EQ(cpu.ReadMsr(0xCE), 0x0000090070011200ull);
  EXPECT_EQ(cpu.ReadMsr(0x199), 0u);
  ASSERT_EQ(cpu.UnknownAccesses().size(), 1u);
  EXPECT_EQ(cpu.UnknownAccesses()[0].kind, CpuAccessKind::Msr);
  EXPECT_EQ(cpu.UnknownAccesses()[0].address, 0x199u);
  // Setting a register the profile lacks adds it, so the address that just read as zero now
  // answers 5.
  cpu.SetMsr(0x199, 5);
  EXPECT_EQ(cpu.ReadMsr(0x199), 5u);
}

TEST_F(CpuTest, MmioReadsLittleEndianAcrossRegisters) {
  EXPECT_EQ(cpu.MmioRead(0xFED10000, 4), 0x11223344u);
  // 0x11223344 lies in memory as 44 33 22 11: offset 0 alone gives 0x44, and offset 2 gives the
  // bytes 22 11, read as 0x1122.
  EXPECT_EQ(cpu.MmioRead(0xFED10000, 1), 0x44u);
  EXPECT_EQ(cpu.MmioRead(0xFED10002, 2), 0x1122u);
  // The bytes from 0xFED10003 on are 11, then 66 55, then 77, and the lowest address is the lowest
  // byte.
  EXPECT_EQ(cpu.MmioRead(0xFED10003, 4), 0x77556611u) << "a read may span registers";
  EXPECT_TRUE(cpu.UnknownAccesses().empty());
  // One uncovered byte voids the whole read: the answer is 0, not 0x00775566, and the record holds
  // the address where the read began.
  EXPECT_EQ(cpu.MmioRead(0xFED10004, 4), 0u) << "0xFED10007 is no register";
  cpu.SetMmio(0xFED10007, 1, 0x88);
  EXPECT_EQ(cpu.MmioRead(0xFED10004, 4), 0x88775566u);
  // The line above filled the gap, so all eight bytes are covered and only the width can be the
  // reason for the zero.
  EXPECT_EQ(cpu.MmioRead(0xFED10000, 8), 0u) << "only widths 1, 2 and 4";
  const auto& unknown = cpu.UnknownAccesses();
  ASSERT_FALSE(unknown.empty());
  EXPECT_EQ(unknown.front().kind, CpuAccessKind::Mmio);
  EXPECT_EQ(unknown.front().address, 0xFED10004u);
  EXPECT_EQ(unknown.back().detail, 8u);
}

TEST_F(CpuTest, CmosThroughTheIndexAndDataPorts) {
  cmos.Write(0x0E, 0xC3);
  cpu.IoWrite8(0x70, 0x0E);
  EXPECT_EQ(cpu.IoRead8(0x71), 0xC3);
  cpu.IoWrite8(0x71, 0x03);
  EXPECT_EQ(cmos.Read(0x0E), 0x03);
  cpu.IoWrite8(0x70, 0x80 | 0x10);  // bit 7 masks NMIs, not part of the index
  EXPECT_EQ(cpu.CmosIndex(), 0x10);
  cpu.IoWrite8(0x71, 0x42);
  EXPECT_EQ(cmos.Read(0x10), 0x42);
  EXPECT_TRUE(cpu.UnknownAccesses().empty());
  // Three writes and one read above, plus the write of 0x42, make the five? Direct calls on cmos
  // pass no port and are not logged.
  EXPECT_EQ(cpu.IoLog().size(), 5u);

  // A port nobody answers reads as all ones and is recorded, which makes the write to 0xCF8 entry
  // 1 of the list.
  EXPECT_EQ(cpu.IoRead8(0x80), 0xFF);
  cpu.IoWrite8(0xCF8, 1);
  ASSERT_EQ(cpu.UnknownAccesses().size(), 2u);
  EXPECT_EQ(cpu.UnknownAccesses()[1].kind, CpuAccessKind::IoWrite);
  EXPECT_EQ(cpu.UnknownAccesses()[1].address, 0xCF8u);
}

TEST(Cmos, SurvivesRebootsAndRestartsOfTheMachine) {
  simtest::TempDir dir;
  {
    // The inner block ends the first machine before the second opens the directory, so 0xC0 can
    // only reach the second through the stored state.
    sim::Machine machine(simtest::FixtureOptions(dir.path()));
    EXPECT_EQ(machine.cmos().Read(0x0E), machine.profile().cmos[0x0E]);
    sim::Boot& boot = machine.PowerOn();
    boot.cpu().IoWrite8(0x70, 0x0E);
    boot.cpu().IoWrite8(0x71, 0xC0);
    EXPECT_EQ(machine.PowerOn().cmos().Read(0x0E), 0xC0) << "kept across a reboot";
  }
  sim::Profile other = sim::DefaultProfile();
  other.cmos[0x0E] = 0x11;
  sim::Machine again(simtest::FixtureOptions(dir.path(), other));
  EXPECT_EQ(again.cmos().Read(0x0E), 0xC0) << "the stored CMOS wins over the profile's";
  again.cmos().Reset(other.cmos);
  EXPECT_EQ(again.cmos().Read(0x0E), 0x11);
}

TEST(Cmos, StateFileOfTheWrongSizeIsAnError) {
  // A complete first run leaves the store beside the CMOS file. That makes the short file below
  // damage rather than a first start cut off, which the next test covers.
  simtest::TempDir dir;
  { sim::Machine used(simtest::FixtureOptions(dir.path())); }
  std::ofstream(dir.path() / sim::Machine::kCmosFile) << "short";
  try {
    sim::Machine machine(simtest::FixtureOptions(dir.path()));
    FAIL() << "no error";
  } catch (const sim::StateFileError& e) {
    EXPECT_NE(std::string(e.what()).find("cmos.bin: CMOS state holds 5 bytes instead of 128"), std::string::npos)
        << e.what();
  }
}

TEST(Cmos, ALoneStateFileIsASeedCutShortAndStartsOver) {
  // A first start killed after writing the CMOS and before the store.
  simtest::TempDir dir;
  std::ofstream(dir.path() / sim::Machine::kCmosFile) << "short";
  sim::Machine machine(simtest::FixtureOptions(dir.path()));
  EXPECT_TRUE(machine.seeded());
  EXPECT_EQ(machine.cmos().Contents(), sim::DefaultProfile().cmos);
  ASSERT_TRUE(machine.state_writes().Commit());
  EXPECT_EQ(std::filesystem::file_size(dir.path() / sim::Machine::kCmosFile), 128u);
}

TEST(Cmos, APortWriteThatCannotBeSavedIsKeptAndReportedAfterwards) {
  // The save used to throw through the driver's frames, which are built
  // without exceptions: the process ended.
  simtest::TempDir dir;
  sim::Machine machine(simtest::FixtureOptions(dir.path()));
  // Written before the faults are set, so it is saved. It is the value the next start must find,
  // not the 0x00 that only the chip took.
  machine.cmos().Write(0x0E, 0xC0);
  sim::Boot& boot = machine.BootDriver();
  testing_support::FileFaults faults;
  faults.FailWhere([](const sim::FileOperationEvent& e) { return e.op == sim::FileOperation::Write; }, EFBIG);
  auto write = boot.ModuleFunction<VOID (*)(UINT8, UINT8)>("FixtureCmosWrite");
  ASSERT_NE(write, nullptr);
  boot.CallDriver([&] { write(0x0E, 0x00); });
  EXPECT_EQ(machine.cmos().Read(0x0E), 0x00) << "the chip keeps what was written";
  ASSERT_TRUE(machine.StateWriteFailure());
  EXPECT_NE(machine.StateWriteFailure()->find("cmos.bin: cannot be written"), std::string::npos)
      << *machine.StateWriteFailure();
  // Nothing further is written, not even what would succeed now.
  faults.Clear();
  boot.CallDriver([&] { write(0x10, 0x01); });
  EXPECT_EQ(machine.variables().Put({u"Later", simtest::kGuidA, 3, {1}}), EFI_DEVICE_ERROR);
  EXPECT_FALSE(machine.state_writes().Commit());
  // The next start finds every change kept before the failure (the file
  // and the journal), and none after it.
  sim::Machine next(simtest::FixtureOptions(dir.path()));
  EXPECT_EQ(next.cmos().Read(0x0E), 0xC0);
  EXPECT_EQ(next.cmos().Read(0x10), sim::DefaultProfile().cmos[0x10]);
  EXPECT_FALSE(next.variables().Find(u"Later", simtest::kGuidA));
}

}  // namespace
