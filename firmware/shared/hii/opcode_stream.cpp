#include "firmware/shared/hii/opcode_stream.h"

namespace hii_core {

SplitResult SplitOpCodes(const UINT8* Data, size_t Limit, size_t Count, UINT32* Offsets) {
  const bool Fill = Count == kFillLimit;
  SplitResult R{SplitProblem::None, 0, 0, 0};
  size_t At = 0;
  while (Fill ? At < Limit : R.Taken < Count) {
    R.At = At;
    if (Limit - At < 2) {
      R.Problem = SplitProblem::HeaderPastData;
      return R;
    }
    const size_t Length = Data[At + 1];
    R.Problem = OpCodeLengthProblem(Data[At], Length);
    if (R.Problem != SplitProblem::None) return R;
    if (Length > Limit - At) {
      R.Problem = SplitProblem::PastData;
      return R;
    }
    if (At > UINT32(-1)) {
      R.Problem = SplitProblem::TooLong;
      return R;
    }
    if (Offsets != nullptr) Offsets[R.Taken] = UINT32(At);
    At += Length;
    ++R.Taken;
  }
  R.At = At;
  R.Consumed = At;
  return R;
}

}  // namespace hii_core
