/*
 * Keeps the HII database: NewPack turns a package list into a Registration whose position gives
 * its handle, and the other calls use that handle to read or change strings, languages, default
 * images and label insertions. Registered bytes are copied, and string packs with equal bytes
 * share one copy owned by the Database. A token's entry leads either into such a copy or to a text
 * written later. Changes check their input and reserve storage before they commit, so a failure
 * leaves the contents as they were. Init must come first and Destroy last.
 */
#include "firmware/shared/hii/hii_core.h"

#include "firmware/shared/hii/opcode_stream.h"

namespace hii_core {

namespace {

// Also keeps the size of the pointer table computed in NewPack far from overflowing.
constexpr size_t kMaxPackagesPerList = 4096;
constexpr size_t kMaxPackLength = 16u << 20;
constexpr size_t kMaxPacksPerGroup = 256;
constexpr size_t kMaxTextUnits = 65535;
// A handle is an index plus one and the image stores it in 16 bits, with 0 left to mean no
// registration.
constexpr size_t kMaxHandles = 0xFFFF;
constexpr size_t kPackHeader = sizeof(EFI_HII_PACK_HEADER);
constexpr size_t kStringPackHeader = sizeof(EFI_HII_STRING_PACK);
constexpr size_t kVariablePackHeader = sizeof(EFI_HII_VARIABLE_PACK);
constexpr size_t kUpdateHeader = sizeof(EFI_HII_UPDATE_DATA);
constexpr size_t kLabelIdOffset = 2;

size_t Max(size_t A, size_t B) { return A > B ? A : B; }
size_t Min(size_t A, size_t B) { return A < B ? A : B; }

// Compares exactly three units and needs no terminator, since L.Code and Db->Current are kept
// without one.
bool SameCode(const CHAR16* A, const CHAR16* B) { return A[0] == B[0] && A[1] == B[1] && A[2] == B[2]; }

// Length of a caller's text, or SIZE_MAX when it has no terminator within
// the limit.
size_t TextLength(const CHAR16* Text, size_t Limit) {
  // N runs up to Limit itself, so a text of exactly Limit units passes when its terminator
  // follows. At most Limit + 1 units are read.
  for (size_t N = 0; N <= Limit; ++N)
    if (Text[N] == 0) return N;
  return SIZE_MAX;
}

bool IsAllLanguages(const CHAR16* Code) { return Code[0] == u' ' && Code[1] == u' ' && Code[2] == u' '; }

bool IsGlyphControl(CHAR16 C) { return C == 0xFFF0 || C == 0xFFF1 || C == 0xFFF2; }

// ---------------------------------------------------------------------------
// Releasing what a registration holds
// ---------------------------------------------------------------------------

void ReleaseLanguage(const Memory& M, Language& L) {
  // The text blocks go first, while the array that points to them still exists. L.Pack is left
  // alone: other languages may share it, and Destroy or the rollback in NewPack frees it.
  for (WrittenText& W : L.Written) M.Free(W.Units);
  L.Written.Release(M);
  L.At.Release(M);
  M.Free(L.Name);
  L.Name = nullptr;
}

void ReleaseInserted(const Memory& M, InsertedOps& Ops) {
  Ops.Bytes.Release(M);
  Ops.Offsets.Release(M);
  Ops.Head = 0;
}

void ReleaseForm(const Memory& M, FormSet& Form) {
  for (LabelSlot& Slot : Form.Labels) ReleaseInserted(M, Slot.Inserted);
  Form.Labels.Release(M);
  Form.LabelPositions.Release(M);
  Form.Offsets.Release(M);
  Form.Bytes.Release(M);
}

void ReleaseBlobs(const Memory& M, Array<Blob>& Blobs) {
  for (Blob& B : Blobs) M.Free(B.Bytes);
  Blobs.Release(M);
}

void ReleaseRegistration(const Memory& M, Registration* Reg) {
  // A registration that was only partly read is fine here too: NewPack zeroes it first, and zero
  // arrays and null pointers release to nothing.
  if (Reg == nullptr) return;
  for (Language& L : Reg->Languages) ReleaseLanguage(M, L);
  Reg->Languages.Release(M);
  ReleaseForm(M, Reg->Form);
  ReleaseBlobs(M, Reg->VariablePacks);
  ReleaseBlobs(M, Reg->OtherPacks);
  M.Free(Reg);
}

void ReleaseCopy(const Memory& M, PackCopy* Copy) {
  M.Free(Copy->Even);
  M.Free(Copy->Odd);
  M.Free(Copy);
}

// Blocks of the database's storage holding a copy of some bytes.
UINT8* CopyOf(const Memory& M, const UINT8* Bytes, size_t Size) {
  auto* Copy = static_cast<UINT8*>(M.Allocate(Size));
  if (Copy != nullptr) CopyBytes(Copy, Bytes, Size);
  return Copy;
}

// ---------------------------------------------------------------------------
// String packs
// ---------------------------------------------------------------------------

// The copy of a pack's bytes, shared with an identical pack registered
// before, or made now (and appended to Db->Copies); null when the storage
// fails.
const PackCopy* CopyOfPack(Database* Db, const UINT8* Pack, size_t Size, bool OddOffsets) {
  const Memory& M = Db->Mem;
  // Comparing Even is enough. Equal bytes hold equal offset tables, so a copy that matches already
  // has Odd when this pack needs it.
  for (const PackCopy* C : Db->Copies)
    if (C->Size == Size && SameBytes(C->Even, Pack, Size)) return C;
  // Room for the pointer comes first, so that the Push at the end cannot fail and lose track of
  // the new copy.
  if (!Db->Copies.Reserve(M, Db->Copies.Count + 1)) return nullptr;
  auto* Copy = static_cast<PackCopy*>(M.Allocate(sizeof(PackCopy)));
  if (Copy == nullptr) return nullptr;
  Copy->Size = Size;
  // Texts in a pack may start at any byte, but callers get CHAR16 pointers. Even holds the pack as
  // it is and Odd the same bytes from byte 1 on, so a text of either parity starts on a unit
  // boundary in one of them.
  Copy->Even = static_cast<CHAR16*>(M.Allocate((Size + 1) / 2 * sizeof(CHAR16)));
  Copy->Odd = OddOffsets ? static_cast<CHAR16*>(M.Allocate((Size - 1) / 2 * sizeof(CHAR16))) : nullptr;
  if (Copy->Even == nullptr || (OddOffsets && Copy->Odd == nullptr)) {
    ReleaseCopy(M, Copy);
    return nullptr;
  }
  CopyBytes(Copy->Even, Pack, Size);
  if (OddOffsets) CopyBytes(Copy->Odd, Pack + 1, 2 * ((Size - 1) / 2));
  (void)Db->Copies.Push(M, Copy);  // room reserved above
  return Copy;
}

// Where the UCS-2 texts of a pack may start. A text must end inside the
// pack: a text at an even offset ends when some even offset at or after it
// holds 0, and likewise for odd offsets, so the last terminator of each
// parity, found once, answers that for every text.
struct PackTextEnds {
  size_t Last[2];  // one past the last terminator's offset, by parity; 0: none

  // The scan runs backwards from the last two bytes. In a 40-byte pack with zeros at 38 and 39,
  // Last[0] becomes 39, so even offsets up to 38 pass, 38 being an empty text. Offsets past the
  // pack fail, so Terminated serves as the range check too.
  PackTextEnds(const UINT8* Pack, size_t Size) : Last{0, 0} {
    for (size_t I = Size < 2 ? 0 : Size - 1; I-- > 0 && !(Last[0] && Last[1]);)
      if (Pack[I] == 0 && Pack[I + 1] == 0 && Last[I & 1] == 0) Last[I & 1] = I + 1;
  }
  bool Terminated(size_t Offset) const { return Offset < Last[Offset & 1]; }
};

// Units of the terminated text at Offset of the pack (which must be
// Terminated there).
size_t PackTextLength(const UINT8* Pack, size_t Offset) {
  size_t N = 0;
  for (size_t I = Offset; Pack[I] != 0 || Pack[I + 1] != 0; I += 2) ++N;
  return N;
}
void PackTextUnits(const UINT8* Pack, size_t Offset, CHAR16* Out, size_t Length) {
  for (size_t I = 0; I < Length; ++I) Out[I] = CHAR16(Pack[Offset + 2 * I] | (Pack[Offset + 2 * I + 1] << 8));
}

// Reads one string pack into L (which owns what was allocated for it, also
// on failure).
EFI_STATUS ParseStringPack(Database* Db, const UINT8* P, size_t Size, Language& L) {
  const Memory& M = Db->Mem;
  // These reads rely on Size covering the string pack header, which ParseStringGroup makes sure of
  // through CheckedPack.
  const size_t LanguageAt = Le32(P + offsetof(EFI_HII_STRING_PACK, LanguageNameString));
  const size_t NameAt = Le32(P + offsetof(EFI_HII_STRING_PACK, PrintableLanguageName));
  const UINT64 Count = Le32(P + offsetof(EFI_HII_STRING_PACK, NumStringPointers));
  L.Attributes = Le32(P + offsetof(EFI_HII_STRING_PACK, Attributes));
  // Count is 64 bits wide so that 4 * Count cannot wrap: 0x40000000 pointers would come to 0 in 32
  // bits and pass.
  if (kStringPackHeader + 4 * Count > Size) return EFI_INVALID_PARAMETER;
  const PackTextEnds Ends(P, Size);
  if (LanguageAt < kStringPackHeader || !Ends.Terminated(LanguageAt) || PackTextLength(P, LanguageAt) != 3)
    return EFI_INVALID_PARAMETER;
  PackTextUnits(P, LanguageAt, L.Code, 3);
  // Without a printable name, or with an empty one, L.Name stays null and NameLength 0, as L came
  // in zeroed.
  if (NameAt != 0) {
    if (NameAt < kStringPackHeader || !Ends.Terminated(NameAt)) return EFI_INVALID_PARAMETER;
    L.NameLength = UINT32(PackTextLength(P, NameAt));
    if (L.NameLength != 0) {
      L.Name = static_cast<CHAR16*>(M.Allocate(L.NameLength * sizeof(CHAR16)));
      if (L.Name == nullptr) return EFI_OUT_OF_RESOURCES;
      PackTextUnits(P, NameAt, L.Name, L.NameLength);
    }
  }
  if (!L.At.ReserveExact(M, size_t(Count))) return EFI_OUT_OF_RESOURCES;
  bool OddOffsets = false;
  for (size_t I = 0; I < Count; ++I) {
    const UINT32 At = Le32(P + kStringPackHeader + 4 * I);  // 0: no string for this token
    if (At != 0 && (At < kStringPackHeader || !Ends.Terminated(At))) return EFI_INVALID_PARAMETER;
    OddOffsets |= (At & 1) != 0;
    L.At.Items[L.At.Count++] = At;
  }
  // The copy is made last, because only after the whole table has been read is it known whether a
  // text starts at an odd offset.
  L.Pack = CopyOfPack(Db, P, Size, OddOffsets);
  return L.Pack != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

// The pack at P, after checking its length against what may be read.
EFI_STATUS CheckedPack(const UINT8* P, size_t Limit, size_t Minimum, size_t* Length) {
  // The length may be read only once the header is known to fit. With kUnknownExtent as Limit,
  // Minimum and kMaxPackLength are the bounds that remain.
  if (Limit < kPackHeader) return EFI_INVALID_PARAMETER;
  const size_t N = Le32(P);
  if (N < Minimum || N > kMaxPackLength || N > Limit) return EFI_INVALID_PARAMETER;
  *Length = N;
  return EFI_SUCCESS;
}

// Reads the string group starting at P: string packs up to the closing pack
// whose Length is 0. *Consumed receives the group's bytes, closing pack
// included.
EFI_STATUS ParseStringGroup(Database* Db, const UINT8* P, size_t Limit, Registration& Reg, size_t* Consumed) {
  const Memory& M = Db->Mem;
  size_t At = 0;
  // One round more than kMaxPacksPerGroup, so that 256 packs can still be followed by their
  // closing pack.
  for (size_t N = 0; N <= kMaxPacksPerGroup; ++N) {
    // Subtracting from kUnknownExtent would make it look like a real extent, so it is passed on
    // unchanged. Otherwise At cannot exceed Limit, since CheckedPack holds each Size to Left.
    const size_t Left = Limit == kUnknownExtent ? kUnknownExtent : Limit - At;
    if (Left < kPackHeader) return EFI_INVALID_PARAMETER;
    // Tested before CheckedPack, which would refuse a length of 0. Packs of 100 and 60 bytes give
    // a Consumed of 160 plus the closing header.
    if (Le32(P + At) == 0) {  // the closing pack
      if (Left < kStringPackHeader) return EFI_INVALID_PARAMETER;
      *Consumed = At + kStringPackHeader;
      return EFI_SUCCESS;
    }
    if (Le16(P + At + 4) != EFI_HII_STRING) return EFI_INVALID_PARAMETER;  // group not closed
    size_t Size = 0;
    if (EFI_STATUS S = CheckedPack(P + At, Left, kStringPackHeader, &Size); IsError(S)) return S;
    if (!Reg.Languages.Reserve(M, Reg.Languages.Count + 1)) return EFI_OUT_OF_RESOURCES;
    Language L{};
    if (EFI_STATUS S = ParseStringPack(Db, P + At, Size, L); IsError(S)) {
      ReleaseLanguage(M, L);
      return S;
    }
    // A language may occur once per handle, across all string groups of the list. The refused
    // pack's copy may already stand in Db->Copies; the rollback in NewPack takes it out.
    if (FindLanguage(Reg, L.Code) != nullptr) {
      ReleaseLanguage(M, L);
      return EFI_INVALID_PARAMETER;
    }
    // Tables may differ in length. The longest sets the handle's token count, and TokenText
    // answers false past the end of a shorter one.
    Reg.TokenCount = Max(Reg.TokenCount, L.At.Count);
    Reg.Languages.Items[Reg.Languages.Count++] = L;  // room reserved above
    At += Size;
  }
  return EFI_INVALID_PARAMETER;  // no closing pack within the limit
}

// ---------------------------------------------------------------------------
// Form packs
// ---------------------------------------------------------------------------

bool LabelBefore(const LabelSlot& A, const LabelSlot& B) {
  // Heap sort does not keep equal items in order, so the position decides between equal ids.
  // ParseFormPack needs the first LABEL of an id in front.
  return A.Label != B.Label ? A.Label < B.Label : A.Position < B.Position;
}

// Heap sort of the label slots by (id, position): the registered stream's
// labels, sorted once, in place.
void SortLabels(LabelSlot* Slots, size_t N) {
  auto SiftDown = [Slots](size_t Root, size_t End) {
    for (size_t Child; (Child = 2 * Root + 1) < End; Root = Child) {
      if (Child + 1 < End && LabelBefore(Slots[Child], Slots[Child + 1])) ++Child;
      if (!LabelBefore(Slots[Root], Slots[Child])) return;
      const LabelSlot T = Slots[Root];
      Slots[Root] = Slots[Child];
      Slots[Child] = T;
    }
  };
  // Slots from N / 2 on have no children, so building the heap starts just before them and goes
  // back to the root.
  for (size_t I = N / 2; I-- > 0;) SiftDown(I, N);
  // The largest slot is swapped behind the shrinking heap. Ids 7, 5, 9 form the heap 9, 5, 7, and
  // the first swap puts 9 last. With fewer than two slots neither loop runs.
  for (size_t End = N; End-- > 1;) {
    const LabelSlot T = Slots[0];
    Slots[0] = Slots[End];
    Slots[End] = T;
    SiftDown(0, End);
  }
}

EFI_STATUS ParseFormPack(const Memory& M, const UINT8* Pack, size_t Size, Registration& Reg) {
  if (Reg.HasFormSet) return EFI_INVALID_PARAMETER;  // one form set per handle
  FormSet& Form = Reg.Form;
  const UINT8* Ops = Pack + kPackHeader;
  const size_t Length = Size - kPackHeader;
  // With a null offsets array this pass only checks and counts. Taken then sizes Offsets exactly,
  // and the second call fills it from the copied bytes.
  const SplitResult Split = SplitOpCodes(Ops, Length, kFillLimit, nullptr);
  if (Split.Problem != SplitProblem::None) return EFI_INVALID_PARAMETER;
  // Taken is looked at first, since a pack that is only a header has no Ops[0]. UpdateForm writes
  // the callback handle into the op-code at the start of Bytes and relies on it being a FORM_SET.
  if (Split.Taken == 0 || Ops[0] != ifr::FORM_SET) return EFI_INVALID_PARAMETER;
  if (!Form.Bytes.ReserveExact(M, Length) || !Form.Offsets.ReserveExact(M, Split.Taken))
    return EFI_OUT_OF_RESOURCES;
  CopyBytes(Form.Bytes.Items, Ops, Length);
  Form.Bytes.Count = Length;
  (void)SplitOpCodes(Form.Bytes.Items, Length, kFillLimit, Form.Offsets.Items);  // checked above
  Form.Offsets.Count = Split.Taken;

  size_t Labels = 0;
  for (size_t I = 0; I < Form.Offsets.Count; ++I) Labels += Form.Op(I)[0] == ifr::LABEL;
  if (!Form.LabelPositions.ReserveExact(M, Labels) || !Form.Labels.ReserveExact(M, Labels))
    return EFI_OUT_OF_RESOURCES;
  for (size_t I = 0; I < Form.Offsets.Count; ++I) {
    if (Form.Op(I)[0] != ifr::LABEL) continue;
    Form.LabelPositions.Items[Form.LabelPositions.Count++] = UINT32(I);
    // Position is the op-code's index, not its byte offset. LabelPositions keeps every LABEL in
    // stream order, repeated ids included, while Labels is sorted and thinned out below.
    Form.Labels.Items[Form.Labels.Count++] = LabelSlot{Le16(Form.Op(I) + kLabelIdOffset), I, {}};
  }
  // One slot per id: the id's first LABEL op-code.
  SortLabels(Form.Labels.Items, Form.Labels.Count);
  size_t Kept = 0;
  // Sorted pairs of id and position (5,3), (5,9), (7,1) become (5,3), (7,1). Kept never passes I,
  // so no slot is overwritten before it is read, and the dropped slots own no storage yet.
  for (size_t I = 0; I < Form.Labels.Count; ++I)
    if (Kept == 0 || Form.Labels[Kept - 1].Label != Form.Labels[I].Label) Form.Labels[Kept++] = Form.Labels[I];
  Form.Labels.Count = Kept;
  Reg.HasFormSet = kTrue;
  return EFI_SUCCESS;
}

EFI_STATUS CheckVariablePack(const UINT8* Pack, size_t Size) {
  if (Size < kVariablePackHeader) return EFI_INVALID_PARAMETER;
  // Held in 64 bits so that adding the header size cannot wrap for a length near 0xFFFFFFFF.
  const UINT64 NameLength = Le32(Pack + offsetof(EFI_HII_VARIABLE_PACK, VariableNameLength));
  if (kVariablePackHeader + NameLength > Size) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}

EFI_STATUS KeepPack(const Memory& M, Array<Blob>& Blobs, const UINT8* Pack, size_t Size, UINT16 Type) {
  // Room comes before the copy, so that a finished copy cannot be left without an owner.
  if (!Blobs.Reserve(M, Blobs.Count + 1)) return EFI_OUT_OF_RESOURCES;
  UINT8* Copy = CopyOf(M, Pack, Size);
  if (Copy == nullptr) return EFI_OUT_OF_RESOURCES;
  Blobs.Items[Blobs.Count++] = Blob{Copy, Size, Type};
  return EFI_SUCCESS;
}

// A string group read from the list so far: a pointer into it names one of
// its packs and is skipped.
struct GroupRange {
  const UINT8* First;
  const UINT8* End;
};

// Reads every pack of the list into Reg.
EFI_STATUS ReadPacks(Database* Db, const PackSource* Packs, size_t Count, Registration& Reg,
                     Array<GroupRange>& Groups) {
  const Memory& M = Db->Mem;
  for (size_t I = 0; I < Count; ++I) {
    const auto* P = static_cast<const UINT8*>(Packs[I].Data);
    if (P == nullptr) return EFI_INVALID_PARAMETER;
    bool Inside = false;
    // A list may name each string pack of a group, though the group is read whole from its first
    // pack. With a group in bytes 0 to 199, a later pointer to byte 100 is skipped; reading that
    // pack again would be refused as a repeated language.
    for (const GroupRange& G : Groups) Inside = Inside || (P >= G.First && P < G.End);
    if (Inside) continue;  // a pack of a group already read
    const size_t Readable = Packs[I].Readable;
    if (Readable < kPackHeader) return EFI_INVALID_PARAMETER;
    const UINT16 Type = Le16(P + 4);
    if (Type == EFI_HII_STRING) {
      size_t Consumed = 0;
      if (!Groups.Reserve(M, Groups.Count + 1)) return EFI_OUT_OF_RESOURCES;
      if (EFI_STATUS S = ParseStringGroup(Db, P, Readable, Reg, &Consumed); IsError(S)) return S;
      Groups.Items[Groups.Count++] = GroupRange{P, P + Consumed};
      continue;
    }
    size_t Size = 0;
    if (EFI_STATUS S = CheckedPack(P, Readable, kPackHeader, &Size); IsError(S)) return S;
    EFI_STATUS S = EFI_SUCCESS;
    if (Type == EFI_HII_IFR) {
      S = ParseFormPack(M, P, Size, Reg);
    } else if (Type == EFI_HII_VARIABLE) {
      S = CheckVariablePack(P, Size);
      if (!IsError(S)) S = KeepPack(M, Reg.VariablePacks, P, Size, Type);
    } else {
      // Packs of other types are not interpreted. Their bytes are kept as they came, and
      // WriteImage puts them out again.
      S = KeepPack(M, Reg.OtherPacks, P, Size, Type);
    }
    if (IsError(S)) return S;
  }
  return EFI_SUCCESS;
}

}  // namespace

// ---------------------------------------------------------------------------
// Life
// ---------------------------------------------------------------------------

void Init(Database* Db, const Memory& Mem) {
  // All zero is the valid empty state: empty arrays and no current language.
  ZeroBytes(Db, sizeof *Db);
  Db->Mem = Mem;
  FillProtocol(&Db->Block.Protocol);
  Db->Block.Signature = ProtocolBlock::kSignature;  // checked by FromProtocol
  // Owner records this very address, so a Database must stay where it is after Init; FromProtocol
  // on a copy would lead back to the first one.
  Db->Block.Owner = Db;
}

void Destroy(Database* Db) {
  const Memory& M = Db->Mem;
  // Registrations do not free the pack copies they point to, so each copy is freed once below,
  // however many languages share it.
  for (Registration* Reg : Db->Registrations) ReleaseRegistration(M, Reg);
  Db->Registrations.Release(M);
  for (PackCopy* Copy : Db->Copies) ReleaseCopy(M, Copy);
  Db->Copies.Release(M);
}

EFI_HII_PROTOCOL* Protocol(Database* Db) { return &Db->Block.Protocol; }

Database* FromProtocol(const EFI_HII_PROTOCOL* P) {
  if (P == nullptr) return nullptr;
  // The cast needs Protocol to lie at the start of ProtocolBlock. The signature tells a block set
  // up by Init from another protocol instance, for which the answer is null.
  const auto* Block = reinterpret_cast<const ProtocolBlock*>(P);
  return Block->Signature == ProtocolBlock::kSignature ? Block->Owner : nullptr;
}

const Registration* Find(const Database* Db, EFI_HII_HANDLE Handle) {
  // Handle 3 is Registrations[2]. Nothing here removes a single registration, so a handle keeps
  // its meaning until Destroy.
  if (Handle == 0 || Handle > Db->Registrations.Count) return nullptr;
  return Db->Registrations[Handle - 1];
}

namespace {
Registration* FindMutable(Database* Db, EFI_HII_HANDLE Handle) {
  return const_cast<Registration*>(Find(Db, Handle));
}
}  // namespace

// ---------------------------------------------------------------------------
// NewPack
// ---------------------------------------------------------------------------

EFI_STATUS NewPack(Database* Db, const EFI_HII_PACKAGES* Packages, EFI_HII_HANDLE* Handle) {
  if (Packages == nullptr || Handle == nullptr) return EFI_INVALID_PARAMETER;
  const UINTN Count = Packages->NumberOfPackages;
  if (Count == 0 || Count > kMaxPackagesPerList) return EFI_INVALID_PARAMETER;
  const size_t ListBytes = sizeof(EFI_HII_PACKAGES) + Count * sizeof(void*);
  // The pointer table lies right behind the fixed struct, so both must be readable before an entry
  // is taken.
  if (Db->Mem.ReadableFrom(Packages) < ListBytes) return EFI_INVALID_PARAMETER;
  const auto* Pointers = reinterpret_cast<const UINT8* const*>(reinterpret_cast<const UINT8*>(Packages) +
                                                               sizeof(EFI_HII_PACKAGES));
  // The sources with their extents, in the database's storage for the call.
  Array<PackSource> Sources{};
  if (!Sources.ReserveExact(Db->Mem, Count)) return EFI_OUT_OF_RESOURCES;
  // A null pointer is not looked up and gets extent 0; ReadPacks refuses the list when it comes to
  // it.
  for (size_t I = 0; I < Count; ++I)
    Sources.Items[Sources.Count++] =
        PackSource{Pointers[I], Pointers[I] != nullptr ? Db->Mem.ReadableFrom(Pointers[I]) : 0};
  const EFI_STATUS Status = NewPack(Db, Packages->GuidId, Sources.Items, Sources.Count, Handle);
  // Released on success too, because the registration holds copies and does not refer to Sources.
  Sources.Release(Db->Mem);
  return Status;
}

EFI_STATUS NewPack(Database* Db, const EFI_GUID* GuidId, const PackSource* Packs, size_t Count,
                   EFI_HII_HANDLE* Handle) {
  if (Handle == nullptr || Count == 0 || Count > kMaxPackagesPerList) return EFI_INVALID_PARAMETER;
  if (Db->Registrations.Count >= kMaxHandles) return EFI_OUT_OF_RESOURCES;
  const Memory& M = Db->Mem;
  // The registration's place in the array is reserved before any pack is read, so the append at
  // the end cannot fail once the work is done.
  if (!Db->Registrations.Reserve(M, Db->Registrations.Count + 1)) return EFI_OUT_OF_RESOURCES;
  auto* Reg = static_cast<Registration*>(M.Allocate(sizeof(Registration)));
  if (Reg == nullptr) return EFI_OUT_OF_RESOURCES;
  ZeroBytes(Reg, sizeof *Reg);
  if (GuidId != nullptr) {  // may point into a pack, at any alignment
    CopyBytes(&Reg->ListGuid, GuidId, sizeof(EFI_GUID));
    Reg->HasListGuid = kTrue;
  }
  // Copies are only appended, so after a failure the entries from this index on are the ones made
  // for this call. A copy shared with an earlier registration lies before it and stays.
  const size_t CopiesBefore = Db->Copies.Count;
  Array<GroupRange> Groups{};
  const EFI_STATUS Status = ReadPacks(Db, Packs, Count, *Reg, Groups);
  Groups.Release(M);
  if (IsError(Status)) {
    // Nothing stays: the registration, and the pack copies made for it.
    ReleaseRegistration(M, Reg);
    while (Db->Copies.Count > CopiesBefore) ReleaseCopy(M, Db->Copies[--Db->Copies.Count]);
    return Status;
  }
  // The count before the append plus one, to match Find: the first registration gets handle 1.
  Reg->Handle = EFI_HII_HANDLE(Db->Registrations.Count + 1);
  *Handle = Reg->Handle;
  Db->Registrations.Items[Db->Registrations.Count++] = Reg;  // room reserved above
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------------------
// Strings and languages
// ---------------------------------------------------------------------------

const Language* FindLanguage(const Registration& Reg, const CHAR16* Code) {
  for (const Language& L : Reg.Languages)
    if (SameCode(L.Code, Code)) return &L;
  return nullptr;
}

const Language* ResolveLanguage(const Database* Db, const Registration& Reg, const CHAR16* Requested) {
  // Null or three spaces leave the choice to the database: the current language if this handle has
  // it, else the first registered. With "fra" current and "eng" and "deu" registered, the answer
  // is "eng". A language asked for by its code has no fallback.
  if (Requested == nullptr || IsAllLanguages(Requested)) {
    if (Db->HasCurrent)
      if (const Language* L = FindLanguage(Reg, Db->Current)) return L;
    return Reg.Languages.Count != 0 ? &Reg.Languages[0] : nullptr;
  }
  return FindLanguage(Reg, Requested);
}

bool TokenText(const Language& L, size_t Token, const CHAR16** Text, size_t* Length) {
  // An entry is 0 for no text, kWritten with an index into Written, or a byte offset into the
  // pack.
  if (Token >= L.At.Count || L.At[Token] == 0) return false;
  const UINT32 At = L.At[Token];
  if (At & kWritten) {
    // Written texts are stored without a terminator, so callers must go by Length. The pointer is
    // good only until the token is written again.
    const WrittenText& W = L.Written[At & ~kWritten];
    *Text = W.Units;
    *Length = W.Length;
    return true;
  }
  // Halving fits both copies: offset 24 is unit 12 of Even, and offset 25 is byte 24 of Odd, again
  // unit 12. ParseStringPack has checked that a terminator follows, so the count below ends.
  const CHAR16* T = (At & 1 ? L.Pack->Odd : L.Pack->Even) + At / 2;
  size_t N = 0;
  while (T[N] != 0) ++N;
  *Text = T;
  *Length = N;
  return true;
}

bool TokenWritten(const Language& L, size_t Token) {
  return Token < L.At.Count && (L.At[Token] & kWritten) != 0;
}

void SetCurrentLanguage(Database* Db, const CHAR16* Code) {
  // Null only clears the flag. A code is not matched against the registrations; ResolveLanguage
  // falls back when a handle lacks it.
  Db->HasCurrent = Code != nullptr;
  if (Code != nullptr) CopyBytes(Db->Current, Code, sizeof Db->Current);
}

namespace {

// What writing a token of one language needs, found before anything
// changes: a block for the text when the one the token has is too small
// (or it has none yet).
struct PendingWrite {
  Language* L;
  CHAR16* Block;  // null: the token's own block is reused
};

// Reserves what L needs to take Length units at Token; false when the
// storage fails (L unchanged, Pending->Block null).
bool PrepareWrite(const Memory& M, Language& L, size_t Token, size_t Length, PendingWrite* Pending) {
  Pending->L = &L;
  Pending->Block = nullptr;
  // Added capacity does not show in Count or in the items, so L reads the same even when a later
  // step fails.
  if (!L.At.Reserve(M, Token + 1)) return false;
  const bool Written = Token < L.At.Count && (L.At[Token] & kWritten);
  // The one case where success leaves Block null. A token with room for 20 units takes a text of
  // 12 in place, while one of 30 needs a new block.
  if (Written && L.Written[L.At[Token] & ~kWritten].Capacity >= Length) return true;
  if (!Written && !L.Written.Reserve(M, L.Written.Count + 1)) return false;
  // Allocate turns 0 bytes into 1, so an empty text gets a block too, and null can only mean
  // failure.
  Pending->Block = static_cast<CHAR16*>(M.Allocate(Length * sizeof(CHAR16)));
  return Pending->Block != nullptr;
}

// Puts the text in place with what PrepareWrite reserved; cannot fail.
void CommitWrite(const Memory& M, const PendingWrite& Pending, size_t Token, const CHAR16* Text, size_t Length) {
  Language& L = *Pending.L;
  (void)L.At.Grow(M, Token + 1);  // room reserved
  UINT32& At = L.At[Token];
  if (!(At & kWritten)) {
    // An entry that was 0 or led into the pack now leads to a new WrittenText; the pack copy,
    // which may be shared, is not touched. The flag keeps index 0 from reading as no text.
    At = kWritten | UINT32(L.Written.Count);
    L.Written.Items[L.Written.Count++] = WrittenText{nullptr, 0, 0};  // room reserved
  }
  WrittenText& W = L.Written[At & ~kWritten];
  if (Pending.Block != nullptr) {
    M.Free(W.Units);
    W.Units = Pending.Block;
    W.Capacity = UINT32(Length);
  }
  CopyBytes(W.Units, Text, Length * sizeof(CHAR16));
  W.Length = UINT32(Length);
}

}  // namespace

EFI_STATUS NewString(Database* Db, const CHAR16* LanguageCode, EFI_HII_HANDLE Handle, STRING_REF* Token,
                     const CHAR16* Text) {
  if (LanguageCode == nullptr || Token == nullptr || Text == nullptr) return EFI_INVALID_PARAMETER;
  Registration* Reg = FindMutable(Db, Handle);
  if (Reg == nullptr) return EFI_INVALID_PARAMETER;
  const size_t Length = TextLength(Text, kMaxTextUnits);
  if (Length == SIZE_MAX) return EFI_INVALID_PARAMETER;
  if (Reg->Languages.Count == 0) return EFI_NOT_FOUND;

  Language* Only = nullptr;
  if (!IsAllLanguages(LanguageCode)) {
    // Fewer than three units cannot name a language. A longer text passes, and only its first
    // three units are compared.
    if (TextLength(LanguageCode, 3) < 3) return EFI_NOT_FOUND;
    Only = const_cast<Language*>(FindLanguage(*Reg, LanguageCode));
    if (Only == nullptr) return EFI_NOT_FOUND;
  }
  size_t Target = *Token;
  // Token 0 asks for a new token, the first one past those in use. With TokenCount 12 the text
  // gets token 12 and the count becomes 13; with TokenCount 0 it gets token 1, so 0 is not given
  // out. A token chosen by the caller may lie past the end, and Grow fills the gap with empty
  // entries.
  if (Target == 0) Target = Max(Reg->TokenCount, 1);
  if (Target > 0xFFFF) return EFI_OUT_OF_RESOURCES;

  // Everything every language needs is reserved first, so that a failure
  // leaves all of them as they were.
  const Memory& M = Db->Mem;
  // One language or all of them, treated alike as a run of Languages items from First on.
  Language* First = Only != nullptr ? Only : Reg->Languages.Items;
  const size_t Languages = Only != nullptr ? 1 : Reg->Languages.Count;
  constexpr size_t kRoom = 8;
  PendingWrite Local[kRoom];
  PendingWrite* Pending = Local;
  if (Languages > kRoom) {
    Pending = static_cast<PendingWrite*>(M.Allocate(Languages * sizeof(PendingWrite)));
    if (Pending == nullptr) return EFI_OUT_OF_RESOURCES;
  }
  size_t Ready = 0;
  while (Ready < Languages && PrepareWrite(M, First[Ready], Target, Length, &Pending[Ready])) ++Ready;
  // Either every language is written or none is. The write that failed has a null Block, so only
  // those before it are given back; Free passes over the ones that would have reused a block.
  if (Ready == Languages)
    for (size_t I = 0; I < Languages; ++I) CommitWrite(M, Pending[I], Target, Text, Length);
  else
    for (size_t I = 0; I < Ready; ++I) M.Free(Pending[I].Block);
  if (Pending != Local) M.Free(Pending);
  if (Ready != Languages) return EFI_OUT_OF_RESOURCES;

  // The count rises for the whole handle even when one language was written. In the others the
  // token then has no text.
  Reg->TokenCount = Max(Reg->TokenCount, Target + 1);
  *Token = STRING_REF(Target);
  return EFI_SUCCESS;
}

EFI_STATUS GetString(Database* Db, EFI_HII_HANDLE Handle, STRING_REF Token, bool Raw, const CHAR16* LanguageCode,
                     UINTN* BufferLength, CHAR16* Buffer) {
  if (BufferLength == nullptr) return EFI_INVALID_PARAMETER;
  const Registration* Reg = Find(Db, Handle);
  if (Reg == nullptr) return EFI_INVALID_PARAMETER;
  if (LanguageCode != nullptr && TextLength(LanguageCode, 3) < 3) return EFI_NOT_FOUND;
  const Language* L = ResolveLanguage(Db, *Reg, LanguageCode);
  const CHAR16* Text = nullptr;
  size_t Length = 0;
  if (L == nullptr || !TokenText(*L, Token, &Text, &Length)) return EFI_NOT_FOUND;

  // Counts by the same test as the copy loop below, so Out ends at Kept. Five units with one glyph
  // control give Kept 4 and Needed 10 bytes, terminator included.
  size_t Kept = Length;
  if (!Raw)
    for (size_t I = 0; I < Length; ++I) Kept -= IsGlyphControl(Text[I]);
  const UINTN Needed = (Kept + 1) * sizeof(CHAR16);
  // A null Buffer is the way to ask for the size. Nothing is copied in part.
  if (Buffer == nullptr || *BufferLength < Needed) {
    *BufferLength = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  size_t Out = 0;
  for (size_t I = 0; I < Length; ++I)
    if (Raw || !IsGlyphControl(Text[I])) Buffer[Out++] = Text[I];
  Buffer[Out] = 0;
  *BufferLength = Needed;
  return EFI_SUCCESS;
}

namespace {

// Whether Code occurs among the three-letter codes of Primary (Length units).
bool AmongCodes(const CHAR16* Primary, size_t Length, const CHAR16* Code) {
  // Steps by whole codes, so "engfra" holds "eng" and "fra" but not "ngf". One or two units left
  // over at the end are ignored.
  for (size_t I = 0; I + 3 <= Length; I += 3)
    if (SameCode(Primary + I, Code)) return true;
  return false;
}

// The codes of Reg's languages not among Excluded (null: none), as a
// handed-out text.
EFI_STATUS LanguageCodes(Database* Db, const Registration& Reg, const CHAR16* Excluded, size_t ExcludedLength,
                         CHAR16** Text) {
  // Sizes the block by the same test that the second loop copies by, and the two must stay alike.
  // When every language is excluded the result is an empty text, not an error.
  size_t Units = 0;
  for (const Language& L : Reg.Languages)
    if (Excluded == nullptr || !AmongCodes(Excluded, ExcludedLength, L.Code)) Units += 3;
  auto* Out = static_cast<CHAR16*>(Db->Mem.HandOut(Db->Mem.Context, (Units + 1) * sizeof(CHAR16)));
  if (Out == nullptr) return EFI_OUT_OF_RESOURCES;
  size_t At = 0;
  for (const Language& L : Reg.Languages)
    if (Excluded == nullptr || !AmongCodes(Excluded, ExcludedLength, L.Code)) {
      CopyBytes(Out + At, L.Code, sizeof L.Code);
      At += 3;
    }
  Out[At] = 0;
  *Text = Out;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS GetPrimaryLanguages(Database* Db, EFI_HII_HANDLE Handle, CHAR16** Text) {
  if (Text == nullptr) return EFI_INVALID_PARAMETER;
  const Registration* Reg = Find(Db, Handle);
  if (Reg == nullptr) return EFI_INVALID_PARAMETER;
  if (Reg->Languages.Count == 0) return EFI_NOT_FOUND;
  return LanguageCodes(Db, *Reg, nullptr, 0, Text);
}

EFI_STATUS GetSecondaryLanguages(Database* Db, EFI_HII_HANDLE Handle, const CHAR16* Primary, CHAR16** Text) {
  if (Text == nullptr) return EFI_INVALID_PARAMETER;
  const Registration* Reg = Find(Db, Handle);
  if (Reg == nullptr) return EFI_INVALID_PARAMETER;
  if (Reg->Languages.Count == 0) return EFI_NOT_FOUND;
  size_t Length = 0;
  // Without a Primary list nothing is excluded and all of the handle's languages come back.
  if (Primary != nullptr) {
    Length = TextLength(Primary, 3 * kMaxPackagesPerList);
    if (Length == SIZE_MAX) return EFI_INVALID_PARAMETER;
  }
  return LanguageCodes(Db, *Reg, Primary, Length, Text);
}

// ---------------------------------------------------------------------------
// Default images
// ---------------------------------------------------------------------------

EFI_STATUS GetDefaultImage(Database* Db, EFI_HII_HANDLE Handle, UINTN DefaultMask,
                           EFI_HII_VARIABLE_PACK_LIST** List) {
  if (List == nullptr) return EFI_INVALID_PARAMETER;
  const Registration* Reg = Find(Db, Handle);
  if (Reg == nullptr) return EFI_INVALID_PARAMETER;
  const Array<Blob>& Packs = Reg->VariablePacks;
  if (Packs.Count == 0) return EFI_NOT_FOUND;

  // Rounds up to a multiple of 8: 50 becomes 56, and 56 stays.
  auto Align8 = [](size_t N) { return (N + 7) & ~size_t(7); };
  // The nodes, one per pack and a closing one, share a single block with the pack bytes behind
  // them, so the caller frees the whole list by freeing its first node.
  const size_t NodesBytes = (Packs.Count + 1) * sizeof(EFI_HII_VARIABLE_PACK_LIST);
  size_t Total = NodesBytes;
  // Must take the same steps as the copy loop. If the nodes take 48 bytes and the packs 50 and 20,
  // the packs lie at 48 and 104 and Total is 124.
  for (const Blob& P : Packs) Total = Align8(Total) + P.Size;
  auto* Block = static_cast<UINT8*>(Db->Mem.HandOut(Db->Mem.Context, Total));
  if (Block == nullptr) return EFI_OUT_OF_RESOURCES;

  auto* Nodes = reinterpret_cast<EFI_HII_VARIABLE_PACK_LIST*>(Block);
  size_t At = NodesBytes;
  for (size_t I = 0; I < Packs.Count; ++I) {
    At = Align8(At);
    CopyBytes(Block + At, Packs[I].Bytes, Packs[I].Size);
    Nodes[I].NextVariablePack = &Nodes[I + 1];
    Nodes[I].VariablePack = reinterpret_cast<EFI_HII_VARIABLE_PACK*>(Block + At);
    At += Packs[I].Size;
  }
  Nodes[Packs.Count].NextVariablePack = nullptr;  // the closing node
  Nodes[Packs.Count].VariablePack = nullptr;
  *List = Nodes;
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------------------
// UpdateForm
// ---------------------------------------------------------------------------

const LabelSlot* FindLabel(const FormSet& Form, EFI_FORM_LABEL Label) {
  // Narrows down to the first slot whose id is not below Label. This needs Labels as ParseFormPack
  // leaves it, sorted and with one slot per id. Low may end at Count, hence the check before the
  // slot is read.
  size_t Low = 0, High = Form.Labels.Count;
  while (Low < High) {
    const size_t Mid = Low + (High - Low) / 2;
    if (Form.Labels[Mid].Label < Label)
      Low = Mid + 1;
    else
      High = Mid;
  }
  return Low < Form.Labels.Count && Form.Labels[Low].Label == Label ? &Form.Labels[Low] : nullptr;
}

namespace {

void ClearInserted(InsertedOps& Ops) {
  Ops.Bytes.Count = 0;
  Ops.Offsets.Count = 0;
  Ops.Head = 0;
}

// Removes the first N op-codes (all of them when fewer are left).
void RemoveFront(InsertedOps& Ops, size_t N) {
  Ops.Head += Min(N, Ops.Live());
  if (Ops.Head == Ops.Offsets.Count) return ClearInserted(Ops);
  // Removed op-codes stay in front until they are at least as many as the live ones, so that small
  // removals do not move the rest each time. Of 10 op-codes, removing 3 only advances Head (3 <
  // 7); removing 2 more makes it 5 against 5, and the rest move down.
  if (Ops.Head < Ops.Offsets.Count - Ops.Head) return;
  const UINT32 Base = Ops.Offsets[Ops.Head];
  MoveBytes(Ops.Bytes.Items, Ops.Bytes.Items + Base, Ops.Bytes.Count - Base);
  Ops.Bytes.Count -= Base;
  const size_t Left = Ops.Offsets.Count - Ops.Head;
  // Offsets 12, 18 and 30 from Head on become 0, 6 and 18. Head is above 0 here, so reading runs
  // ahead of writing and the shift works in place.
  for (size_t I = 0; I < Left; ++I) Ops.Offsets[I] = Ops.Offsets[Ops.Head + I] - Base;
  Ops.Offsets.Count = Left;
  Ops.Head = 0;
}

}  // namespace

EFI_STATUS UpdateForm(Database* Db, EFI_HII_HANDLE Handle, EFI_FORM_LABEL Label, bool AddData,
                      const EFI_HII_UPDATE_DATA* Data) {
  if (Data == nullptr) return EFI_INVALID_PARAMETER;
  Registration* Reg = FindMutable(Db, Handle);
  if (Reg == nullptr) return EFI_INVALID_PARAMETER;
  if (!Reg->HasFormSet) return EFI_NOT_FOUND;
  FormSet& Form = Reg->Form;
  const size_t Limit = Db->Mem.ReadableFrom(Data);
  if (Limit < kUpdateHeader) return EFI_INVALID_PARAMETER;

  const bool Repoint = Data->FormSetUpdate != 0;
  const UINT64 CallbackHandle = Data->FormCallbackHandle;
  const UINT16 Count = Data->DataCount;
  // Changes the registered form set, so each path below calls it only once the update can no
  // longer fail. A refused update leaves the old callback handle.
  auto DoRepoint = [&] {
    if (Repoint) PutLe(Form.Bytes.Items + ifr::kFormSetCallbackHandleOffset, 8, CallbackHandle);
  };

  auto* Slot = const_cast<LabelSlot*>(FindLabel(Form, Label));
  if (Slot == nullptr) {
    // Removing at an unknown label still succeeds when the callback handle is to be changed as
    // well. Otherwise the unknown label is an error and nothing changes.
    if (Repoint && !AddData) {
      DoRepoint();
      return EFI_SUCCESS;
    }
    return EFI_NOT_FOUND;
  }
  InsertedOps& Inserted = Slot->Inserted;
  if (!AddData) {
    DoRepoint();
    // When removing, a count of 0 stands for everything inserted at the label.
    if (Count == 0)
      ClearInserted(Inserted);
    else
      RemoveFront(Inserted, Count);
    return EFI_SUCCESS;
  }

  const auto* Ops = reinterpret_cast<const UINT8*>(Data) + kUpdateHeader;
  // An unknown extent must stay recognisable, so the header is not subtracted from it.
  const size_t OpsLimit = Limit == kUnknownExtent ? kUnknownExtent : Limit - kUpdateHeader;
  const SplitResult Split = SplitOpCodes(Ops, OpsLimit, Count, nullptr);
  if (Split.Problem != SplitProblem::None) return EFI_INVALID_PARAMETER;
  // Offsets are held in 32 bits, and the sum includes removed op-codes that still lie in front.
  if (Inserted.Bytes.Count + Split.Consumed > UINT32(-1)) return EFI_OUT_OF_RESOURCES;
  const Memory& M = Db->Mem;
  // If the second Reserve fails, the first has only added capacity, and the inserted op-codes are
  // as before.
  if (!Inserted.Bytes.Reserve(M, Inserted.Bytes.Count + Split.Consumed) ||
      !Inserted.Offsets.Reserve(M, Inserted.Offsets.Count + Split.Taken))
    return EFI_OUT_OF_RESOURCES;
  DoRepoint();
  const UINT32 Base = UINT32(Inserted.Bytes.Count);
  CopyBytes(Inserted.Bytes.Items + Base, Ops, Split.Consumed);
  Inserted.Bytes.Count += Split.Consumed;
  // Taken after Reserve, which may have moved the array.
  UINT32* Offsets = Inserted.Offsets.Items + Inserted.Offsets.Count;
  (void)SplitOpCodes(Inserted.Bytes.Items + Base, Split.Consumed, Count, Offsets);  // checked above
  // The offsets just found count from the start of the new bytes. With Base 20, offsets 0 and 6
  // become 20 and 26.
  for (size_t I = 0; I < Split.Taken; ++I) Offsets[I] += Base;
  Inserted.Offsets.Count += Split.Taken;
  return EFI_SUCCESS;
}

}  // namespace hii_core
