// The op-codes of a Framework form set as a browser meets them: the
// registered stream, with the op-codes that UpdateForm placed at a label
// following that label's LABEL op-code (the first LABEL of each id, as the
// database keeps them), in order, each with its ordinal (its place in that
// order, from 0).
//
//   bridge::FormStream S(Form);
//   for (bridge::StreamOp Op; S.Next(&Op);) ... Op.Bytes[0] ...
//
// Freestanding; reads the database core's records and copies nothing.
#pragma once

#include "firmware/shared/hii/hii_core.h"

namespace bridge {

struct StreamOp {
  const UINT8* Bytes;  // the whole op-code; Bytes[1] is its length
  UINT32 Ordinal;
  BOOLEAN Inserted;
  EFI_FORM_LABEL Label;  // for an inserted op-code: the label it was inserted at

  UINT8 Number() const { return Bytes[0]; }
  UINT8 Length() const { return Bytes[1]; }
  UINT16 U16(UINT8 At) const { return hii_core::Le16(Bytes + At); }
  UINT8 U8(UINT8 At) const { return Bytes[At]; }
};

class FormStream {
 public:
  explicit FormStream(const hii_core::FormSet& Form) : Form_(Form) {}

  // The next op-code; false after the last.
  bool Next(StreamOp* Op);
  // Back to the first op-code.
  void Rewind() {
    Registered_ = 0;
    Slot_ = nullptr;
    Ordinal_ = 0;
  }

 private:
  const hii_core::FormSet& Form_;
  size_t Registered_ = 0;                      // the next registered op-code
  const hii_core::LabelSlot* Slot_ = nullptr;  // the label whose insertions are being read
  size_t Inserted_ = 0;                        // the next of them (from its Head)
  UINT32 Ordinal_ = 0;
};

}  // namespace bridge
