// The host build's processor primitives (cpu_host.cpp): the counterpart of
// the instructions in the firmware image, forwarded to attached hooks.
#include <gtest/gtest.h>

#include <vector>

#include "services/cpu.h"
#include "services/host_cpu.h"

namespace {

// The hooks below note here what they are called with. The fixture passes its address as the last
// member of the hook table, the recording hooks get it back as Context, and a test then compares
// what it asked of a primitive with what arrived. The scalar fields keep just the latest call,
// while MmioWidths keeps each width in call order.
struct Recorder {
  UINT32 Leaf = 0, SubLeaf = 0;
  std::vector<UINT32> MmioWidths;
  UINT16 WrittenPort = 0;
  UINT8 WrittenValue = 0;
};

void EFIAPI RecordCpuid(VOID* Context, UINT32 Leaf, UINT32 SubLeaf, UINT32 Out[4]) {
  auto* R = static_cast<Recorder*>(Context);
  R->Leaf = Leaf;
  R->SubLeaf = SubLeaf;
  // Four different values, so that a primitive which mixed up two registers would fail.
  Out[0] = 0xA0;
  Out[1] = 0xB1;
  Out[2] = 0xC2;
  Out[3] = 0xD3;
}
// The index comes back in the low half under a fixed high half, so a wrong index and a result cut
// to 32 bits both show.
UINT64 EFIAPI EchoMsr(VOID*, UINT32 Index) { return 0x1122334400000000ull | Index; }
UINT8 EFIAPI EchoPort(VOID*, UINT16 Port) { return UINT8(Port + 1); }
VOID EFIAPI RecordWrite(VOID* Context, UINT16 Port, UINT8 Value) {
  auto* R = static_cast<Recorder*>(Context);
  R->WrittenPort = Port;
  R->WrittenValue = Value;
}
// Answers with all ones so that the primitive must cut the value to its width.
UINT64 EFIAPI AllOnesMmio(VOID* Context, UINT64, UINT32 Width) {
  static_cast<Recorder*>(Context)->MmioWidths.push_back(Width);
  return ~0ull;
}

class HostCpu : public ::testing::Test {
 protected:
  // The attached table holds a pointer to Rec, which dies with the fixture, so it must be detached
  // after each test.
  void TearDown() override { HostCpuAttach(nullptr); }
  void AttachAll() {
    const HostCpuHooks Hooks = {RecordCpuid, EchoMsr, EchoPort, RecordWrite, AllOnesMmio, &Rec};
    HostCpuAttach(&Hooks);  // the record is copied: it goes out of scope here
  }
  Recorder Rec;
};

TEST_F(HostCpu, ForwardsEveryPrimitiveToTheAttachedHooks) {
  AttachAll();
  UINT32 A = 0, B = 0, C = 7, D = 0;
  Cpuid(4, &A, &B, &C, &D);
  EXPECT_EQ(Rec.Leaf, 4u);
  EXPECT_EQ(Rec.SubLeaf, 7u);  // *Ecx is the sub-leaf on input
  EXPECT_EQ(A, 0xA0u);
  EXPECT_EQ(B, 0xB1u);
  EXPECT_EQ(C, 0xC2u);
  EXPECT_EQ(D, 0xD3u);

  EXPECT_EQ(ReadMsr(0x1A0), 0x11223344000001A0ull);
  EXPECT_EQ(IoRead8(kCmosDataPort), kCmosDataPort + 1);
  IoWrite8(kCmosIndexPort, 0x8E);
  EXPECT_EQ(Rec.WrittenPort, kCmosIndexPort);
  EXPECT_EQ(Rec.WrittenValue, 0x8E);
}

TEST_F(HostCpu, MmioReadsPassTheirWidthInBytesAndKeepOnlyThatMany) {
  AttachAll();
  EXPECT_EQ(MmioRead8(0xFED10000), 0xFFu);
  EXPECT_EQ(MmioRead16(0xFED10000), 0xFFFFu);
  EXPECT_EQ(MmioRead32(0xFED10000), 0xFFFFFFFFu);
  EXPECT_EQ(Rec.MmioWidths, (std::vector<UINT32>{1, 2, 4}));
}

TEST_F(HostCpu, WithoutHooksReadsGiveZeroAndWritesAreDropped) {
  HostCpuAttach(nullptr);
  // Non-zero on entry, so zeros afterwards prove that Cpuid wrote all four outputs.
  UINT32 A = 1, B = 1, C = 1, D = 1;
  Cpuid(0, &A, &B, &C, &D);
  EXPECT_EQ(A | B | C | D, 0u);
  EXPECT_EQ(ReadMsr(0x10), 0u);
  EXPECT_EQ(IoRead8(kCmosDataPort), 0u);
  IoWrite8(kCmosIndexPort, 1);
  EXPECT_EQ(MmioRead32(0xE0000000), 0u);

  // A table may be partly filled: a null member acts like no hook for its own primitive alone.
  const HostCpuHooks OnlyMsr = {nullptr, EchoMsr, nullptr, nullptr, nullptr, nullptr};
  HostCpuAttach(&OnlyMsr);
  EXPECT_EQ(ReadMsr(0x10), 0x1122334400000010ull);
  EXPECT_EQ(IoRead8(kCmosDataPort), 0u);
  EXPECT_EQ(MmioRead16(0xE0000000), 0u);
}

}  // namespace
