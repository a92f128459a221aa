#include "firmware/shared/bridge/form_stream.h"

#include "services/ifr_opcodes.h"

namespace bridge {

bool FormStream::Next(StreamOp* Op) {
  if (Slot_ != nullptr) {
    const hii_core::InsertedOps& Ops = Slot_->Inserted;
    if (Inserted_ < Ops.Offsets.Count) {
      *Op = StreamOp{Ops.Op(Inserted_), Ordinal_++, kTrue, Slot_->Label};
      ++Inserted_;
      return true;
    }
    Slot_ = nullptr;
  }
  if (Registered_ >= Form_.Offsets.Count) return false;
  const size_t Index = Registered_++;
  const UINT8* Bytes = Form_.Op(Index);
  *Op = StreamOp{Bytes, Ordinal_++, kFalse, 0};
  if (Bytes[0] == ifr::LABEL) {
    // Only the first LABEL of an id carries the id's insertions.
    const hii_core::LabelSlot* Slot = hii_core::FindLabel(Form_, hii_core::Le16(Bytes + 2));
    if (Slot != nullptr && Slot->Position == Index && Slot->Inserted.Live() != 0) {
      Slot_ = Slot;
      Inserted_ = Slot->Inserted.Head;
    }
  }
  return true;
}

}  // namespace bridge
