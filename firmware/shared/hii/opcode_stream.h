// Splitting a run of Framework IFR op-codes, with the checks every stream
// the database keeps must pass: each op-code at least 2 bytes long and at
// least as long as the fixed fields the op-code table gives its number, its
// header and its end inside what may be read.
#pragma once

#include "firmware/shared/hii/core_memory.h"
#include "services/ifr_opcodes.h"

namespace hii_core {

// The fixed length of every op-code number (2 for numbers the table does
// not know), looked up in one step.
struct OpCodeLengths {
  UINT8 Minimum[256];
};
constexpr OpCodeLengths MakeOpCodeLengths() {
  OpCodeLengths Table{};
  for (UINT8& Length : Table.Minimum) Length = 2;
  for (const ifr::OpInfo& Info : ifr::kOpTable) Table.Minimum[Info.Number] = Info.Length;
  return Table;
}
inline constexpr OpCodeLengths kOpCodeLengths = MakeOpCodeLengths();

enum class SplitProblem : UINT8 {
  None,
  HeaderPastData,   // fewer than 2 bytes left for a header
  LengthBelowTwo,
  BelowFixedFields,  // a known number shorter than its fixed fields
  PastData,         // the op-code's length runs past what may be read
  TooLong,          // an op-code starting beyond 4 GiB
};

// Why an op-code of this number and length is refused, or None.
constexpr SplitProblem OpCodeLengthProblem(UINT8 Number, size_t Length) {
  if (Length < 2) return SplitProblem::LengthBelowTwo;
  if (Length < kOpCodeLengths.Minimum[Number]) return SplitProblem::BelowFixedFields;
  return SplitProblem::None;
}

struct SplitResult {
  SplitProblem Problem;
  size_t At;        // where the refused op-code starts (the bytes read so far)
  size_t Taken;     // op-codes split
  size_t Consumed;  // their bytes
};

inline constexpr size_t kFillLimit = SIZE_MAX;  // Count for "as many as fill the run exactly"

// Splits Count op-codes from Data (or, with Count kFillLimit, as many as fill
// Limit bytes exactly), of which at most Limit bytes may be read
// (kUnknownExtent when that is not known). With Offsets given, the offset of
// each op-code from Data is written there (room for Taken entries is the
// caller's: split once without Offsets to learn it). Bytes past a refused
// header are not read.
SplitResult SplitOpCodes(const UINT8* Data, size_t Limit, size_t Count, UINT32* Offsets);

}  // namespace hii_core
