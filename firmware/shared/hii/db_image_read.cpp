/*
 * Decodes a database image from a byte block through bounds-checked cursors. OpenImage checks the
 * fixed header and leaves Records at the first record; NextRecord then cuts out one record at a
 * time and gives it a cursor of its own, Body, from which the remaining calls take the parts.
 * Nothing in the stream tags its parts, so they must be read in the order and number that the
 * record's counts give. Names, texts and packs are handed out as pointers into the caller's block,
 * which must outlive them.
 */
#include "firmware/shared/hii/db_image.h"

namespace hii_core {

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

bool ImageReader::Take(size_t N, const UINT8** Bytes) {
  // At stays at or below Size, so Size - At cannot wrap, while At + N could. Once Failed is set,
  // even a Take of 0 bytes is refused.
  if (Failed || N > Size - At) {
    Failed = true;
    return false;
  }
  *Bytes = Data + At;
  At += N;
  return true;
}

bool ImageReader::Skip(size_t N) {
  const UINT8* Ignored = nullptr;
  return Take(N, &Ignored);
}

bool ImageReader::U16(UINT16* V) {
  const UINT8* P = nullptr;
  if (!Take(2, &P)) return false;
  *V = Le16(P);
  return true;
}

bool ImageReader::U32(UINT32* V) {
  const UINT8* P = nullptr;
  if (!Take(4, &P)) return false;
  *V = Le32(P);
  return true;
}

bool OpenImage(const UINT8* Data, size_t Size, ImageHeader* Header, ImageReader* Records) {
  *Records = ImageReader{Data, Size, 0, false};
  const UINT8* Magic = nullptr;
  UINT32 Version = 0;
  UINT16 Code[3] = {0, 0, 0};
  UINT16 HasCurrent = 0;
  if (!Records->Take(sizeof kImageMagic, &Magic) || !SameBytes(Magic, kImageMagic, sizeof kImageMagic) ||
      !Records->U32(&Version) || Version != kImageVersion || !Records->U32(&Header->HandleCount) ||
      !Records->U16(&Code[0]) || !Records->U16(&Code[1]) || !Records->U16(&Code[2]) || !Records->U16(&HasCurrent)) {
    Records->Failed = true;
    return false;
  }
  for (size_t I = 0; I < 3; ++I) Header->Current[I] = CHAR16(Code[I]);
  Header->HasCurrent = HasCurrent != 0;
  return true;
}

bool NextRecord(ImageReader* Records, RecordView* Record) {
  if (Records->Failed || Records->At == Records->Size) return false;
  const size_t Start = Records->At;
  UINT32 Bytes = 0;
  const UINT8* Rest = nullptr;
  if (!Records->U32(&Bytes) || Bytes < 4 || !Records->Take(Bytes - 4, &Rest)) return false;
  // The record gets a cursor that ends at its own last byte, so a wrong count inside it cannot run
  // into the next record. Records itself already stands past this one. The fixed fields take 40
  // bytes, so a record of 40 bytes leaves Body with nothing to read.
  ImageReader R{Records->Data + Start, Bytes, 4, false};
  UINT16 Handle = 0;
  const UINT8* Flags = nullptr;
  const UINT8* Guid = nullptr;
  if (!R.U16(&Handle) || !R.Take(2, &Flags) || !R.Take(sizeof(EFI_GUID), &Guid) || !R.U32(&Record->TokenCount) ||
      !R.U32(&Record->LanguageCount) || !R.U32(&Record->VariablePackCount) || !R.U32(&Record->OtherPackCount)) {
    Records->Failed = true;
    return false;
  }
  Record->Handle = Handle;
  Record->HasListGuid = (Flags[0] & kRecordHasListGuid) != 0;
  Record->HasFormSet = (Flags[0] & kRecordHasFormSet) != 0;
  CopyBytes(&Record->ListGuid, Guid, sizeof(EFI_GUID));
  Record->Body = R;
  return true;
}

bool NextLanguage(ImageReader* Body, LanguageView* Language) {
  // The fourth unit is the zero after the code, consumed and dropped.
  UINT16 Code[4] = {0, 0, 0, 0};
  for (UINT16& C : Code)
    if (!Body->U16(&C)) return false;
  for (size_t I = 0; I < 3; ++I) Language->Code[I] = CHAR16(Code[I]);
  return Body->U32(&Language->Attributes) && Body->U32(&Language->NameLength) &&
         Body->Take(2 * size_t(Language->NameLength), &Language->Name);
}

bool NextToken(ImageReader* Body, TokenView* Token) {
  UINT32 Entry = 0;
  if (!Body->U32(&Entry)) return false;
  *Token = TokenView{Entry != kNoText, Entry != kNoText && (Entry & kTextWritten) != 0, nullptr, 0};
  // kNoText has bit 31 set as well, so it is told apart before the flag counts. An entry of
  // 0x80000003 is a written text of 3 units, and 6 bytes follow.
  if (!Token->Present) return true;
  Token->Length = Entry & ~kTextWritten;
  return Body->Take(2 * size_t(Token->Length), &Token->Units);
}

bool ReadFormSet(ImageReader* Body, FormSetView* Form) {
  return Body->U32(&Form->Size) && Body->Take(Form->Size, &Form->Bytes) && Body->U32(&Form->SlotCount);
}

bool NextSlot(ImageReader* Body, SlotView* Slot) {
  UINT16 Label = 0, Reserved = 0;
  if (!Body->U16(&Label) || !Body->U16(&Reserved) || !Body->U32(&Slot->OpCount) || !Body->U32(&Slot->Size))
    return false;
  Slot->Label = Label;
  return Body->Take(Slot->Size, &Slot->Bytes);
}

bool NextPack(ImageReader* Body, const UINT8** Pack, UINT32* Size) {
  return Body->U32(Size) && Body->Take(*Size, Pack);
}

}  // namespace hii_core
