// 64-bit shift, multiply and divide at their edges.
#include <gtest/gtest.h>

#include "format/arith64.h"

namespace {

// All 64 bits set, the largest dividend and the value whose square overflows furthest.
constexpr UINT64 kAllOnes = ~0ull;

struct DivCase {
  UINT64 Dividend;
  UINT64 Divisor;
  UINT64 Quotient;
  UINT64 Remainder;
};

void PrintTo(const DivCase& Case, std::ostream* Out) {
  *Out << Case.Dividend << " / " << Case.Divisor;
}

class DivRem64Table : public testing::TestWithParam<DivCase> {};

TEST_P(DivRem64Table, QuotientAndRemainder) {
  const DivCase& Case = GetParam();
  // Starts at a value that no row expects, so a DivRem64 that never stored the remainder would
  // fail the check below.
  UINT64 Remainder = 0x5151;
  EXPECT_EQ(DivRem64(Case.Dividend, Case.Divisor, &Remainder), Case.Quotient);
  EXPECT_EQ(Remainder, Case.Remainder);
  // The remainder pointer is optional: passing null must leave the quotient unchanged.
  EXPECT_EQ(DivRem64(Case.Dividend, Case.Divisor, nullptr), Case.Quotient);
}

// The 0x100000000 row splits all ones into its two 32-bit halves, one as quotient and one as
// remainder.
INSTANTIATE_TEST_SUITE_P(
    Cases, DivRem64Table,
    testing::Values(DivCase{10, 3, 3, 1}, DivCase{5, 7, 0, 5}, DivCase{0, 9, 0, 0},
                    DivCase{kAllOnes, 1, kAllOnes, 0}, DivCase{kAllOnes, kAllOnes, 1, 0},
                    DivCase{kAllOnes, 0x100000000ull, 0xFFFFFFFF, 0xFFFFFFFF},
                    DivCase{0x8000000000000000ull, 10, 922337203685477580ull, 8}));

// C++ leaves a shift of a 64-bit value by 64 or more undefined, so the count must be reduced
// first: 65 becomes 1 and 127 becomes 63.
TEST(Shift64, CountIsTakenModulo64) {
  EXPECT_EQ(ShiftLeft64(1, 0), 1u);
  EXPECT_EQ(ShiftLeft64(1, 63), 0x8000000000000000ull);
  EXPECT_EQ(ShiftLeft64(1, 64), 1u);
  EXPECT_EQ(ShiftLeft64(1, 65), 2u);
  EXPECT_EQ(ShiftRight64(0x8000000000000000ull, 63), 1u);  // logical, no sign copies
  EXPECT_EQ(ShiftRight64(0x8000000000000000ull, 127), 1u);
  EXPECT_EQ(ShiftRight64(kAllOnes, 32), 0xFFFFFFFFull);
}

// (2^64 - 1) squared is 2^128 - 2^65 + 1, which leaves 1 in the low 64 bits.
TEST(Multiply64, KeepsTheLow64Bits) {
  EXPECT_EQ(Multiply64(0x100000000ull, 0x100000000ull), 0u);
  EXPECT_EQ(Multiply64(kAllOnes, kAllOnes), 1u);
  EXPECT_EQ(Multiply64(0xFFFFFFFFull, 0xFFFFFFFFull), 0xFFFFFFFE00000001ull);
}

}  // namespace
