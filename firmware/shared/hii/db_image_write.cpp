/*
 * Turns a database into one image block by running the same writing code twice: first without
 * output, to learn the size, then into a block of exactly that size. Each record goes out in the
 * order the reader expects: fixed fields, languages, form set, variable packs, other packs. Both
 * passes must see the same database, since the second one checks no bounds.
 */
#include "firmware/shared/hii/db_image.h"

namespace hii_core {

namespace {

// Writes the image, or with Out null only counts its bytes.
struct ImageWriter {
  UINT8* Out;
  size_t At;

  void Bytes(const void* From, size_t N) {
    if (Out != nullptr) CopyBytes(Out + At, From, N);
    At += N;
  }
  void Number(UINT64 V, size_t Width) {
    if (Out != nullptr) PutLe(Out + At, Width, V);
    At += Width;
  }
  void U8(UINT8 V) { Number(V, 1); }
  void U16(UINT16 V) { Number(V, 2); }
  void U32(UINT32 V) { Number(V, 4); }
  void Units(const CHAR16* Text, size_t N) {
    for (size_t I = 0; I < N; ++I) U16(Text[I]);
  }
};

void WriteLanguage(ImageWriter& W, const Language& L, size_t Tokens) {
  W.Units(L.Code, 3);
  W.U16(0);
  W.U32(L.Attributes);
  W.U32(L.NameLength);
  W.Units(L.Name, L.NameLength);
  for (size_t T = 0; T < Tokens; ++T) {
    const CHAR16* Text = nullptr;
    size_t Length = 0;
    // A language whose table is shorter than the record's token count still gets one entry per
    // token, with kNoText for the rest, because the reader calls NextToken TokenCount times for
    // each language.
    if (!TokenText(L, T, &Text, &Length)) {
      W.U32(kNoText);
      continue;
    }
    // Texts have fewer than 2^24 units (packs are held to 16 MiB, written texts to 65535 units),
    // so bit 31 is free for the flag and no length can look like kNoText.
    W.U32(UINT32(Length) | (TokenWritten(L, T) ? kTextWritten : 0));
    W.Units(Text, Length);
  }
}

void WriteFormSet(ImageWriter& W, const FormSet& Form) {
  W.U32(UINT32(Form.Bytes.Count));
  W.Bytes(Form.Bytes.Items, Form.Bytes.Count);
  W.U32(UINT32(Form.Labels.Count));
  for (const LabelSlot& Slot : Form.Labels) {
    const InsertedOps& Ops = Slot.Inserted;
    W.U16(Slot.Label);
    W.U16(0);
    W.U32(UINT32(Ops.Live()));
    // Op-codes before Head were removed but may still lie in Bytes. With offsets 0, 4 and 10, Head
    // 1 and 16 bytes, the 12 bytes from offset 4 are written; with none live, the size is 0.
    const size_t From = Ops.Live() != 0 ? Ops.Offsets[Ops.Head] : Ops.Bytes.Count;
    W.U32(UINT32(Ops.Bytes.Count - From));
    W.Bytes(Ops.Bytes.Items + From, Ops.Bytes.Count - From);
  }
}

void WritePacks(ImageWriter& W, const Array<Blob>& Packs) {
  for (const Blob& P : Packs) {
    W.U32(UINT32(P.Size));
    W.Bytes(P.Bytes, P.Size);
  }
}

void WriteRecord(ImageWriter& W, const Registration& Reg) {
  const size_t Start = W.At;
  W.U32(0);  // the record's size, written at the end
  W.U16(Reg.Handle);
  W.U8(UINT8((Reg.HasListGuid ? kRecordHasListGuid : 0) | (Reg.HasFormSet ? kRecordHasFormSet : 0)));
  W.U8(0);
  const EFI_GUID None{};
  W.Bytes(Reg.HasListGuid ? &Reg.ListGuid : &None, sizeof(EFI_GUID));
  W.U32(UINT32(Reg.TokenCount));
  W.U32(UINT32(Reg.Languages.Count));
  W.U32(UINT32(Reg.VariablePacks.Count));
  W.U32(UINT32(Reg.OtherPacks.Count));
  for (const Language& L : Reg.Languages) WriteLanguage(W, L, Reg.TokenCount);
  if (Reg.HasFormSet) WriteFormSet(W, Reg.Form);
  WritePacks(W, Reg.VariablePacks);
  WritePacks(W, Reg.OtherPacks);
  // The record's length is known only now. The counting pass has no block to patch.
  if (W.Out != nullptr) PutLe(W.Out + Start, 4, W.At - Start);
}

void WriteAll(ImageWriter& W, const Database* Db) {
  W.Bytes(kImageMagic, sizeof kImageMagic);
  W.U32(kImageVersion);
  W.U32(UINT32(Db->Registrations.Count));
  const CHAR16 None[3] = {0, 0, 0};
  W.Units(Db->HasCurrent ? Db->Current : None, 3);
  W.U16(Db->HasCurrent ? 1 : 0);
  for (const Registration* Reg : Db->Registrations) WriteRecord(W, *Reg);
}

}  // namespace

EFI_STATUS WriteImage(const Database* Db, UINT8** Image, size_t* Size) {
  if (Image == nullptr || Size == nullptr) return EFI_INVALID_PARAMETER;
  ImageWriter Count{nullptr, 0};
  WriteAll(Count, Db);
  auto* Out = static_cast<UINT8*>(Db->Mem.HandOut(Db->Mem.Context, Count.At));
  if (Out == nullptr) return EFI_OUT_OF_RESOURCES;
  ImageWriter W{Out, 0};
  WriteAll(W, Db);
  *Image = Out;
  *Size = W.At;
  return EFI_SUCCESS;
}

}  // namespace hii_core
