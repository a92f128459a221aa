// Byte moves in both directions of overlap, byte fill and GUID comparison.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "services/guids.h"
#include "format/memory_helpers.h"

namespace {

// A 64-byte area with a distinct byte in every place and sentinels on both
// sides; a move is checked against the same move done by the C library.
class MoveBytesTest : public testing::Test {
 protected:
  static constexpr size_t kGuard = 8;
  static constexpr size_t kSize = 64;
  MoveBytesTest() {
    for (size_t I = 0; I < Area.size(); ++I)
      Area[I] = (I < kGuard || I >= kGuard + kSize) ? 0xEE : UINT8(I);
    Expected = Area;
  }
  void Move(size_t To, size_t From, size_t Count) {
    MoveBytes(&Area[kGuard + To], &Area[kGuard + From], Count);
    std::memmove(&Expected[kGuard + To], &Expected[kGuard + From], Count);
  }
  std::array<UINT8, kSize + 2 * kGuard> Area{};
  std::array<UINT8, kSize + 2 * kGuard> Expected{};
};

struct MoveCase {
  size_t To;
  size_t From;
  size_t Count;
};

void PrintTo(const MoveCase& Case, std::ostream* Out) {
  *Out << Case.Count << " bytes from " << Case.From << " to " << Case.To;
}

class MoveBytesTable : public MoveBytesTest, public testing::WithParamInterface<MoveCase> {};

TEST_P(MoveBytesTable, MatchesAnOverlapSafeMove) {
  Move(GetParam().To, GetParam().From, GetParam().Count);
  EXPECT_EQ(Area, Expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, MoveBytesTable,
                         testing::Values(MoveCase{1, 0, 20},    // up by one byte
                                         MoveCase{0, 1, 20},    // down by one byte
                                         MoveCase{5, 1, 30},    // up, unaligned
                                         MoveCase{1, 5, 30},    // down, unaligned
                                         MoveCase{4, 0, 40},    // up by a word
                                         MoveCase{0, 4, 40},    // down by a word
                                         MoveCase{3, 3, 10},    // onto itself
                                         MoveCase{40, 0, 20},   // apart, upwards
                                         MoveCase{0, 40, 20},   // apart, downwards
                                         MoveCase{20, 0, 20},   // touching
                                         MoveCase{10, 9, 0},    // nothing
                                         MoveCase{0, 0, 64}));  // whole area

TEST_F(MoveBytesTest, UpByOneDoesNotRepeatBytes) {
  Move(1, 0, 4);
  EXPECT_EQ(Area[kGuard + 0], 8);
  EXPECT_EQ(Area[kGuard + 1], 8);
  EXPECT_EQ(Area[kGuard + 2], 9);
  EXPECT_EQ(Area[kGuard + 4], 11);
  EXPECT_EQ(Area[kGuard + 5], 13);
}

TEST(ZeroBytes, ClearsExactlyCountBytes) {
  std::array<UINT8, 12> Bytes;
  Bytes.fill(0xEE);
  ZeroBytes(Bytes.data() + 3, 5);
  const std::array<UINT8, 12> Expected = {0xEE, 0xEE, 0xEE, 0, 0, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(Bytes, Expected);
  ZeroBytes(Bytes.data(), 0);
  EXPECT_EQ(Bytes[0], 0xEE);
}

TEST(GuidEqual, ComparesAllSixteenBytes) {
  const EFI_GUID A = kStatusCodeStringDataGuid;
  EFI_GUID B = A;
  EXPECT_EQ(GuidEqual(&A, &B), kTrue);
  EXPECT_EQ(GuidEqual(A, B), kTrue);
  B.Data4[7] ^= 1;
  EXPECT_EQ(GuidEqual(&A, &B), kFalse);
  B = A;
  B.Data1 ^= 0x80000000u;
  EXPECT_EQ(GuidEqual(A, B), kFalse);
  EXPECT_EQ(GuidEqual(kStatusCodeProtocolGuid, kStatusCodeStringDataGuid), kFalse);
}

TEST(GuidEqual, GuidsAtOddAddresses) {
  alignas(8) UINT8 Bytes[40] = {};
  std::memcpy(Bytes + 1, &kStatusCodeStringDataGuid, 16);
  std::memcpy(Bytes + 19, &kStatusCodeStringDataGuid, 16);
  EXPECT_EQ(GuidEqual(reinterpret_cast<const EFI_GUID*>(Bytes + 1),
                      reinterpret_cast<const EFI_GUID*>(Bytes + 19)),
            kTrue);
}

}  // namespace
