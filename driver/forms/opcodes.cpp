#include "forms/opcodes.h"

#include "services/ifr_opcodes.h"
#include "services/pool_buffer.h"

namespace {

// The lengths come from the shared table at compile time, so the length byte written and the size
// checks below cannot disagree with it.
constexpr UINT8 kTextLength = ifr::FindOp(ifr::TEXT)->Length;
constexpr UINT8 kRefLength = ifr::FindOp(ifr::REF)->Length;
constexpr UINT8 kOneOfLength = ifr::FindOp(ifr::ONE_OF)->Length;
constexpr UINT8 kOptionLength = ifr::FindOp(ifr::ONE_OF_OPTION)->Length;
constexpr UINT8 kEndOneOfLength = ifr::FindOp(ifr::END_ONE_OF)->Length;
constexpr UINT8 kHiddenLength = ifr::FindOp(ifr::HIDDEN)->Length;
constexpr UINT8 kMaxWidth = 2;

constexpr UINTN kUpdateHeaderSize = sizeof(EFI_HII_UPDATE_DATA);
// With the 14-byte header this is 14 + 9 + 25 * 9 + 2 = 250 of 256 bytes; a 26th choice would need
// 259.
static_assert(kUpdateHeaderSize + kOneOfLength + kMaxInsertedChoices * kOptionLength +
                      kEndOneOfLength <= kInsertBlockSize,
              "the largest choice question fits the insertion block");
static_assert(kUpdateHeaderSize + kRefLength <= kGotoBlockSize, "");
static_assert(kUpdateHeaderSize <= kRemovalBlockSize, "");

// Writes packed little-endian fields one after another.
class FieldWriter {
 public:
  explicit FieldWriter(VOID* Buffer) : At(static_cast<UINT8*>(Buffer)) {}
  // Returns the writer so that calls chain in field order. There is no bounds check: the buffer
  // must have room for the whole chain.
  FieldWriter& U8(UINT8 Value) {
    *At++ = Value;
    return *this;
  }
  // Low byte first whatever the processor's byte order, and one byte at a time, so odd addresses
  // are fine: 0x1234 is written as 34 12.
  FieldWriter& U16(UINT16 Value) { return U8(UINT8(Value)).U8(UINT8(Value >> 8)); }
  FieldWriter& U64(UINT64 Value) {
    for (int i = 0; i < 8; ++i) U8(UINT8(Value >> (8 * i)));
    return *this;
  }
  UINT8* Position() const { return At; }

 private:
  UINT8* At;
};

// A pool block for one update: the 14-byte header, op-codes after it.
// Allocated cleared, so every header field starts at 0.
class UpdateBlock {
 public:
  explicit UpdateBlock(UINTN Size) : Pool(Size, PoolFill::Zero) {}
  BOOLEAN IsNull() const { return Pool.IsNull(); }
  EFI_HII_UPDATE_DATA* Header() const { return Pool.Get<EFI_HII_UPDATE_DATA>(); }
  UINT8* OpCodes() const { return Pool.Get<UINT8>() + kUpdateHeaderSize; }
  // Writes all 14 header bytes: 1 + 8 + 1 + 2 + 2. It can be const because it changes the pool
  // memory and not the object, which is why the updates can declare their blocks const.
  VOID SetHeader(BOOLEAN FormSetUpdate, UINT64 CallbackHandle, UINT16 DataCount) const {
    FieldWriter(Header()).U8(FormSetUpdate).U64(CallbackHandle).U8(0).U16(0).U16(DataCount);
  }
  EFI_STATUS Send(EFI_HII_PROTOCOL* Hii, EFI_HII_HANDLE HiiHandle, EFI_FORM_LABEL Label,
                  BOOLEAN AddData) const {
    return Hii->UpdateForm(Hii, HiiHandle, Label, AddData, Header());
  }

 private:
  PoolBuffer Pool;
};

}  // namespace

EFI_STATUS CreateTextOpCode(STRING_REF Text, STRING_REF TextTwo, STRING_REF Help, UINT8 Flags,
                            UINT16 Key, VOID* Buffer) {
  FieldWriter(Buffer).U8(ifr::TEXT).U8(kTextLength).U16(Help).U16(Text).U16(TextTwo).U8(Flags).U16(Key);
  return EFI_SUCCESS;
}

EFI_STATUS CreateGotoOpCode(UINT16 FormId, STRING_REF Prompt, STRING_REF Help, UINT8 Flags,
                            UINT16 Key, VOID* Buffer) {
  FieldWriter(Buffer).U8(ifr::REF).U8(kRefLength).U16(FormId).U16(Prompt).U16(Help).U8(Flags).U16(Key);
  return EFI_SUCCESS;
}

EFI_STATUS CreateOneOfOpCode(UINT16 QuestionId, UINT8 Width, STRING_REF Prompt, STRING_REF Help,
                             const OneOfChoice* Choices, UINTN Count, VOID* Buffer) {
  // Checked before the first write, so a refused call leaves Buffer untouched.
  if (Width > kMaxWidth) return EFI_DEVICE_ERROR;
  FieldWriter Out(Buffer);
  // The length byte covers ONE_OF alone. The options are separate op-codes behind it, and
  // END_ONE_OF marks where the group stops.
  Out.U8(ifr::ONE_OF).U8(kOneOfLength).U16(QuestionId).U8(Width).U16(Prompt).U16(Help);
  for (UINTN i = 0; i < Count; ++i) {
    const OneOfChoice& Choice = Choices[i];
    Out.U8(ifr::ONE_OF_OPTION).U8(kOptionLength).U16(Choice.Option).U16(Choice.Value);
    Out.U8(Choice.Flags).U16(Choice.Key);
  }
  // Written even when Count is 0, which gives a closed group of 11 bytes.
  Out.U8(ifr::END_ONE_OF).U8(kEndOneOfLength);
  return EFI_SUCCESS;
}

EFI_STATUS CreateHiddenOpCode(UINT16 Value, UINT16 Key, VOID* Buffer) {
  FieldWriter(Buffer).U8(ifr::HIDDEN).U8(kHiddenLength).U16(Value).U16(Key);
  return EFI_SUCCESS;
}

EFI_STATUS InsertTextAtLabel(STRING_REF Text, STRING_REF TextTwo, STRING_REF Help,
                             EFI_FORM_LABEL Label, EFI_HII_HANDLE HiiHandle, EFI_HII_PROTOCOL* Hii) {
  const UpdateBlock Block(kInsertBlockSize);
  if (Block.IsNull()) return EFI_OUT_OF_RESOURCES;
  // DataCount is the number of op-codes, not of bytes.
  Block.SetHeader(0, 0, 1);
  (void)CreateTextOpCode(Text, TextTwo, Help, 0, 0, Block.OpCodes());
  return Block.Send(Hii, HiiHandle, Label, kTrue);
}

EFI_STATUS InsertGotoAtLabel(UINT16 FormId, STRING_REF Prompt, STRING_REF Help,
                             EFI_FORM_LABEL Label, EFI_HII_HANDLE HiiHandle, EFI_HII_PROTOCOL* Hii) {
  const UpdateBlock Block(kGotoBlockSize);
  if (Block.IsNull()) return EFI_OUT_OF_RESOURCES;
  Block.SetHeader(0, 0, 1);
  (void)CreateGotoOpCode(FormId, Prompt, Help, 0, 0, Block.OpCodes());
  return Block.Send(Hii, HiiHandle, Label, kTrue);
}

EFI_STATUS InsertOneOfAtLabel(UINT16 QuestionId, STRING_REF Prompt, STRING_REF Help,
                              EFI_FORM_LABEL Label, const OneOfChoice* Choices, UINTN Count,
                              EFI_HII_HANDLE HiiHandle, EFI_HII_PROTOCOL* Hii) {
  // No caller passes more; a longer list would run past the block.
  if (Count > kMaxInsertedChoices) return EFI_BUFFER_TOO_SMALL;
  const UpdateBlock Block(kInsertBlockSize);
  if (Block.IsNull()) return EFI_OUT_OF_RESOURCES;
  // Each option counts as an op-code, as do ONE_OF and END_ONE_OF: three choices give 5. With
  // Count limited above, the cast loses nothing.
  Block.SetHeader(0, 0, UINT16(Count + 2));
  (void)CreateOneOfOpCode(QuestionId, 1, Prompt, Help, Choices, Count, Block.OpCodes());  // width 1 is valid
  return Block.Send(Hii, HiiHandle, Label, kTrue);
}

EFI_STATUS InsertHiddenKeysAtLabel(UINT16 Key, EFI_FORM_LABEL Label, EFI_HII_HANDLE HiiHandle,
                                   EFI_HII_PROTOCOL* Hii) {
  struct HiddenValue {
    UINT16 Value;
    UINT16 Key;
  };
  const HiddenValue Sequence[] = {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, Key}, {0xDE, 0x1D}};

  const UpdateBlock Block(kInsertBlockSize);
  if (Block.IsNull()) return EFI_OUT_OF_RESOURCES;
  EFI_STATUS Status = EFI_SUCCESS;
  // One block serves all the updates: each HIDDEN has the same length and overwrites the one
  // before. A failed update does not end the loop, and its status is replaced by that of the next.
  for (const HiddenValue& Hidden : Sequence) {
    Block.SetHeader(0, 0, 1);
    (void)CreateHiddenOpCode(Hidden.Value, Hidden.Key, Block.OpCodes());
    Status = Block.Send(Hii, HiiHandle, Label, kTrue);
  }
  return Status;
}

EFI_STATUS ClearLabel(EFI_FORM_LABEL Label, EFI_HII_HANDLE HiiHandle, EFI_HII_PROTOCOL* Hii) {
  return RemoveAtLabel(Label, 0, HiiHandle, Hii);
}

EFI_STATUS RemoveAtLabel(EFI_FORM_LABEL Label, UINT16 Count, EFI_HII_HANDLE HiiHandle, EFI_HII_PROTOCOL* Hii) {
  // A removal carries no op-code data, so the block needs room for the header alone.
  const UpdateBlock Block(kRemovalBlockSize);
  if (Block.IsNull()) return EFI_OUT_OF_RESOURCES;
  Block.SetHeader(0, 0, Count);
  return Block.Send(Hii, HiiHandle, Label, kFalse);
}

EFI_STATUS RepointFormCallback(EFI_HANDLE CallbackHandle, EFI_HII_HANDLE HiiHandle,
                               EFI_HII_PROTOCOL* Hii) {
  const UpdateBlock Block(kRemovalBlockSize);
  if (Block.IsNull()) return EFI_OUT_OF_RESOURCES;
  // The handle goes through UINTN, the integer of pointer size, and is then widened to the 8 bytes
  // that the header field takes even where pointers are shorter.
  Block.SetHeader(1, UINT64(reinterpret_cast<UINTN>(CallbackHandle)), 0);
  return Block.Send(Hii, HiiHandle, 0, kFalse);
}
