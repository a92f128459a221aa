#include "firmware/setup_settings/firmware_forms.h"

#include "firmware/shared/hii/opcode_stream.h"
#include "formsets_generated.h"
#include "services/ifr_opcodes.h"

namespace setup_settings {

namespace {

// Fields of the FORM_SET op-code.
constexpr UINTN kFormSetGuidAt = 2, kFormSetTitleAt = 18, kClassAt = 30, kSubClassAt = 32, kNvDataSizeAt = 34;
constexpr UINTN kFormSetLength = 36;
// Of a VARSTORE: GUID, id, size, then the 8-bit name.
constexpr UINTN kVarStoreGuidAt = 2, kVarStoreIdAt = 18, kVarStoreSizeAt = 20, kVarStoreNameAt = 22;

BOOLEAN SameGuid(const EFI_GUID& A, const EFI_GUID& B) { return __builtin_memcmp(&A, &B, sizeof A) == 0; }

BOOLEAN SameName(const CHAR16* A, const CHAR16* B) {
  for (UINTN I = 0;; ++I) {
    if (A[I] != B[I]) return kFalse;
    if (A[I] == 0) return kTrue;
  }
}

BOOLEAN SameCode(const CHAR16* A, const CHAR16* B) { return A[0] == B[0] && A[1] == B[1] && A[2] == B[2]; }

// A store a form set declares, before the variables are read.
struct StoreNeed {
  UINT16 VarId;
  const CHAR16* Name;
  EFI_GUID Guid;
  UINTN MinSize;
};

// One registered form set as the image holds it.
struct SetRecord {
  UINTN Order;  // its place among the image's form sets (handle order)
  UINT16 Class, SubClass;
  EFI_GUID Guid;
  STRING_REF Title;
  settings::Array<settings::OpCodeRef> OpCodes, Registered;
  settings::Array<StoreNeed> Needs;
  FormSetTexts Texts;
};

// Splits a run of op-codes into Out; false for a run that does not split
// exactly into Count op-codes (kFillLimit: as many as fill it).
BOOLEAN SplitInto(const UINT8* Bytes, UINTN Size, UINTN Count, settings::Arena& A, UINT32** Offsets,
                  UINTN* Taken) {
  const hii_core::SplitResult Probe = hii_core::SplitOpCodes(Bytes, Size, Count, nullptr);
  if (Probe.Problem != hii_core::SplitProblem::None || Probe.Consumed != Size ||
      (Count != hii_core::kFillLimit && Probe.Taken != Count))
    return kFalse;
  *Offsets = A.NewArray<UINT32>(Probe.Taken ? Probe.Taken : 1);
  if (*Offsets == nullptr) return kFalse;
  (void)hii_core::SplitOpCodes(Bytes, Size, Count, *Offsets);  // the same run, split again
  *Taken = Probe.Taken;
  return kTrue;
}

UINTN OpLength(const UINT8* Op) { return Op[1]; }

const CHAR16* NarrowName(const UINT8* Op, UINTN Length, settings::Arena& A) {
  UINTN Units = 0;
  while (kVarStoreNameAt + Units < Length && Op[kVarStoreNameAt + Units] != 0) ++Units;
  CHAR16* Name = A.NewArray<CHAR16>(Units + 1);
  if (Name == nullptr) return nullptr;
  for (UINTN I = 0; I < Units; ++I) Name[I] = CHAR16(Op[kVarStoreNameAt + I]);
  return Name;
}

BOOLEAN AddNeed(SetRecord& S, settings::Arena& A, const StoreNeed& Need) {
  for (const StoreNeed& N : S.Needs)
    if (N.VarId == Need.VarId) return kTrue;  // given twice: the first counts, as the browser reads it
  return S.Needs.Push(A, Need);
}

// The form set's op-codes, both ways, and the stores its op-codes declare.
EFI_STATUS ReadOpCodes(const hii_core::FormSetView& Form, hii_core::ImageReader* Body, settings::Arena& A,
                       SetRecord& S) {
  UINT32* Offsets = nullptr;
  UINTN Count = 0;
  if (!SplitInto(Form.Bytes, Form.Size, hii_core::kFillLimit, A, &Offsets, &Count) || Count == 0)
    return A.Failed() ? EFI_OUT_OF_RESOURCES : EFI_COMPROMISED_DATA;
  const UINT8* First = Form.Bytes + Offsets[0];
  if (First[0] != ifr::FORM_SET || OpLength(First) < kFormSetLength) return EFI_COMPROMISED_DATA;
  __builtin_memcpy(&S.Guid, First + kFormSetGuidAt, sizeof S.Guid);
  S.Title = hii_core::Le16(First + kFormSetTitleAt);
  S.Class = hii_core::Le16(First + kClassAt);
  S.SubClass = hii_core::Le16(First + kSubClassAt);
  if (!AddNeed(S, A, StoreNeed{0, u"Setup", S.Guid, hii_core::Le16(First + kNvDataSizeAt)}))
    return EFI_OUT_OF_RESOURCES;

  // The insertions of each label, split once.
  struct Slot {
    EFI_FORM_LABEL Label;
    const UINT8* Bytes;
    const UINT32* Offsets;
    UINTN Count;
    BOOLEAN Placed;
  };
  Slot* Slots = A.NewArray<Slot>(Form.SlotCount ? Form.SlotCount : 1);
  if (Slots == nullptr) return EFI_OUT_OF_RESOURCES;
  for (UINT32 I = 0; I < Form.SlotCount; ++I) {
    hii_core::SlotView View{};
    if (!hii_core::NextSlot(Body, &View)) return EFI_COMPROMISED_DATA;
    UINT32* SlotOffsets = nullptr;
    UINTN Taken = 0;
    if (!SplitInto(View.Bytes, View.Size, View.OpCount, A, &SlotOffsets, &Taken))
      return A.Failed() ? EFI_OUT_OF_RESOURCES : EFI_COMPROMISED_DATA;
    Slots[I] = Slot{View.Label, View.Bytes, SlotOffsets, Taken, kFalse};
  }

  auto Take = [&](const UINT8* Op) -> BOOLEAN {
    if (!S.OpCodes.Push(A, settings::OpCodeRef{Op, OpLength(Op)})) return kFalse;
    if (Op[0] != ifr::VARSTORE || OpLength(Op) < kVarStoreNameAt) return kTrue;
    StoreNeed Need{hii_core::Le16(Op + kVarStoreIdAt), NarrowName(Op, OpLength(Op), A), {},
                   hii_core::Le16(Op + kVarStoreSizeAt)};
    __builtin_memcpy(&Need.Guid, Op + kVarStoreGuidAt, sizeof Need.Guid);
    return Need.Name != nullptr && AddNeed(S, A, Need);
  };
  for (UINTN I = 0; I < Count; ++I) {
    const UINT8* Op = Form.Bytes + Offsets[I];
    if (!S.Registered.Push(A, settings::OpCodeRef{Op, OpLength(Op)}) || !Take(Op)) return EFI_OUT_OF_RESOURCES;
    if (Op[0] != ifr::LABEL || OpLength(Op) < 4) continue;
    // A label's insertions follow its first LABEL op-code.
    const EFI_FORM_LABEL Label = hii_core::Le16(Op + 2);
    for (UINT32 K = 0; K < Form.SlotCount; ++K) {
      if (Slots[K].Label != Label || Slots[K].Placed) continue;
      Slots[K].Placed = kTrue;
      for (UINTN J = 0; J < Slots[K].Count; ++J)
        if (!Take(Slots[K].Bytes + Slots[K].Offsets[J])) return EFI_OUT_OF_RESOURCES;
    }
  }
  return EFI_SUCCESS;
}

// Every language's tokens of a record; Body stands at its first language.
EFI_STATUS ReadTexts(const hii_core::RecordView& Record, hii_core::ImageReader* Body, settings::Arena& A,
                     FormSetTexts* Out, UINTN* Longest) {
  LanguageTexts* Languages = A.NewArray<LanguageTexts>(Record.LanguageCount ? Record.LanguageCount : 1);
  if (Languages == nullptr) return EFI_OUT_OF_RESOURCES;
  for (UINT32 L = 0; L < Record.LanguageCount; ++L) {
    hii_core::LanguageView Language{};
    if (!hii_core::NextLanguage(Body, &Language)) return EFI_COMPROMISED_DATA;
    hii_core::TokenView* Tokens = A.NewArray<hii_core::TokenView>(Record.TokenCount ? Record.TokenCount : 1);
    if (Tokens == nullptr) return EFI_OUT_OF_RESOURCES;
    for (UINT32 T = 0; T < Record.TokenCount; ++T) {
      if (!hii_core::NextToken(Body, &Tokens[T])) return EFI_COMPROMISED_DATA;
      if (Tokens[T].Length > *Longest) *Longest = Tokens[T].Length;
    }
    Languages[L] = LanguageTexts{{Language.Code[0], Language.Code[1], Language.Code[2]}, Tokens};
  }
  *Out = FormSetTexts{Languages, Record.LanguageCount, Record.TokenCount};
  return EFI_SUCCESS;
}

const LanguageTexts* LanguageOf(const FormSetTexts& T, const CHAR16* Code) {
  for (UINT32 L = 0; L < T.LanguageCount; ++L)
    if (SameCode(T.Languages[L].Code, Code)) return &T.Languages[L];
  return nullptr;
}

// The language a text falls back to: the database's current one where the
// form set has it, else its first.
const LanguageTexts* FallbackLanguage(const FirmwareForms& F, const FormSetTexts& T) {
  if (F.HasCurrent)
    if (const LanguageTexts* L = LanguageOf(T, F.Current)) return L;
  return T.LanguageCount ? &T.Languages[0] : nullptr;
}

const hii_core::TokenView* TokenIn(const FormSetTexts& T, const LanguageTexts* L, STRING_REF Token) {
  if (L == nullptr || Token >= T.TokenCount || !L->Tokens[Token].Present) return nullptr;
  return &L->Tokens[Token];
}

BOOLEAN Text(VOID* Context, UINTN FormSet, STRING_REF Token, const CHAR16* Language,
                         const CHAR16** Out, UINTN* Length) {
  auto* F = static_cast<FirmwareForms*>(Context);
  const FormSetTexts& T = F->SetTexts[FormSet];
  const hii_core::TokenView* Found = nullptr;
  if (Language != nullptr && Language[0] != 0 && Language[1] != 0 && Language[2] != 0 && Language[3] == 0)
    Found = TokenIn(T, LanguageOf(T, Language), Token);
  // The language the pages fall back to, then the first that has the text.
  if (Found == nullptr && Token != 0) Found = TokenIn(T, FallbackLanguage(*F, T), Token);
  for (UINT32 L = 0; Found == nullptr && Token != 0 && L < T.LanguageCount; ++L)
    Found = TokenIn(T, &T.Languages[L], Token);
  if (Found == nullptr) return kFalse;
  for (UINT32 I = 0; I < Found->Length; ++I) F->Scratch[I] = hii_core::UnitAt(Found->Units, I);
  F->Scratch[Found->Length] = 0;
  *Out = F->Scratch;
  *Length = Found->Length;
  return kTrue;
}

BOOLEAN HasLanguage(VOID* Context, UINTN FormSet, const CHAR16* Language) {
  auto* F = static_cast<FirmwareForms*>(Context);
  return Language != nullptr && Language[0] && Language[1] && Language[2] && !Language[3] &&
         LanguageOf(F->SetTexts[FormSet], Language) != nullptr;
}

// The fields of the setup record, by the names its definition gives them.
const char* FieldName(VOID* Context, UINTN FormSet, UINT16 VarId, UINT16 Offset, UINT8 Width) {
  auto* F = static_cast<FirmwareForms*>(Context);
  const settings::FormSetView& View = F->Sets[FormSet];
  for (UINTN S = 0; S < View.StoreCount; ++S) {
    const settings::VarStoreRef& Store = View.Stores[S];
    if (Store.VarId != VarId) continue;
    const BOOLEAN Setup = SameName(Store.Name, u"Setup");
    const VariableCopy* Copy = nullptr;
    for (UINTN V = 0; V < F->VariableCount; ++V)
      if (F->Variables[V].Data == Store.Data) Copy = &F->Variables[V];
    if (!Setup || Copy == nullptr || !SameGuid(Copy->Guid, formsets::kFormSetGuid)) return nullptr;
    for (const auto& Field : formsets::kVariableFields)
      if (Field.Offset == Offset && Field.Width == Width) return Field.Name;
    return nullptr;
  }
  return nullptr;
}

// Takes a variable into a new copy of at least MinSize bytes.
EFI_STATUS TakeCopy(EFI_RUNTIME_SERVICES* Rt, const CHAR16* Name, const EFI_GUID& Guid, UINTN MinSize,
                    settings::Arena& A, VariableCopy* Out) {
  *Out = VariableCopy{Name, Guid, kFalse, kNewVariableAttributes, 0, MinSize, nullptr, nullptr};
  UINT32 Attributes = 0;
  UINTN Stored = 0;
  UINT8 Probe = 0;
  EFI_STATUS Status = Rt->GetVariable(Name, &Guid, &Attributes, &Stored, &Probe);
  UINT8* Bytes = nullptr;
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Bytes = A.NewArray<UINT8>(Stored);
    if (Bytes == nullptr) return EFI_OUT_OF_RESOURCES;
    Status = Rt->GetVariable(Name, &Guid, &Attributes, &Stored, Bytes);
  }
  if (Status == EFI_NOT_FOUND) Stored = 0;
  else if (IsError(Status)) return Status;
  else {
    Out->Existed = kTrue;
    Out->Attributes = Attributes;
    Out->StoredSize = Stored;
  }
  if (Stored > Out->Size) Out->Size = Stored;
  Out->Base = A.NewArray<UINT8>(Out->Size ? Out->Size : 1);
  Out->Data = A.NewArray<UINT8>(Out->Size ? Out->Size : 1);
  if (Out->Base == nullptr || Out->Data == nullptr) return EFI_OUT_OF_RESOURCES;
  if (Stored) __builtin_memcpy(Out->Base, Bytes, Stored);
  __builtin_memcpy(Out->Data, Out->Base, Out->Size);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS ReadForms(const UINT8* Image, UINTN Size, EFI_RUNTIME_SERVICES* Rt, settings::Arena& A,
                     FirmwareForms* Out) {
  *Out = FirmwareForms{};
  hii_core::ImageHeader Header{};
  hii_core::ImageReader Records{};
  if (!hii_core::OpenImage(Image, Size, &Header, &Records)) return EFI_COMPROMISED_DATA;
  Out->HasCurrent = Header.HasCurrent;
  for (UINTN I = 0; I < 3; ++I) Out->Current[I] = Header.Current[I];

  settings::Array<SetRecord*> Sets;
  UINTN Longest = 0;
  hii_core::RecordView Record{};
  while (hii_core::NextRecord(&Records, &Record)) {
    if (!Record.HasFormSet) continue;
    auto* S = A.NewArray<SetRecord>(1);
    if (S == nullptr || !Sets.Push(A, S)) return EFI_OUT_OF_RESOURCES;
    S->Order = Sets.Count - 1;
    hii_core::ImageReader Body = Record.Body;
    EFI_STATUS Status = ReadTexts(Record, &Body, A, &S->Texts, &Longest);
    hii_core::FormSetView Form{};
    if (!IsError(Status) && !hii_core::ReadFormSet(&Body, &Form)) Status = EFI_COMPROMISED_DATA;
    if (!IsError(Status)) Status = ReadOpCodes(Form, &Body, A, *S);
    if (IsError(Status)) return Status;
  }
  if (Records.Failed) return EFI_COMPROMISED_DATA;
  if (Sets.Count == 0) return EFI_NOT_FOUND;

  // Page order: by class, then handle (a stable insertion sort).
  for (UINTN I = 1; I < Sets.Count; ++I)
    for (UINTN J = I; J > 0 && Sets[J - 1]->Class > Sets[J]->Class; --J) {
      SetRecord* T = Sets[J];
      Sets[J] = Sets[J - 1];
      Sets[J - 1] = T;
    }

  // One copy per variable, as large as the largest declaration of it.
  settings::Array<VariableCopy> Variables;
  for (const SetRecord* S : Sets)
    for (const StoreNeed& N : S->Needs) {
      VariableCopy* Known = nullptr;
      for (VariableCopy& V : Variables)
        if (SameName(V.Name, N.Name) && SameGuid(V.Guid, N.Guid)) Known = &V;
      if (Known == nullptr) {
        if (!Variables.Push(A, VariableCopy{N.Name, N.Guid, kFalse, 0, 0, N.MinSize, nullptr, nullptr}))
          return EFI_OUT_OF_RESOURCES;
      } else if (N.MinSize > Known->Size) {
        Known->Size = N.MinSize;
      }
    }
  for (VariableCopy& V : Variables) {
    const EFI_STATUS Status = TakeCopy(Rt, V.Name, V.Guid, V.Size, A, &V);
    if (IsError(Status)) return Status;
  }

  auto* Views = A.NewArray<settings::FormSetView>(Sets.Count);
  auto* Texts = A.NewArray<FormSetTexts>(Sets.Count);
  Out->Scratch = A.NewArray<CHAR16>(Longest + 1);
  if (Views == nullptr || Texts == nullptr || Out->Scratch == nullptr) return EFI_OUT_OF_RESOURCES;
  for (UINTN I = 0; I < Sets.Count; ++I) {
    const SetRecord& S = *Sets[I];
    auto* Stores = A.NewArray<settings::VarStoreRef>(S.Needs.Count);
    if (Stores == nullptr) return EFI_OUT_OF_RESOURCES;
    for (UINTN K = 0; K < S.Needs.Count; ++K) {
      const StoreNeed& N = S.Needs[K];
      for (const VariableCopy& V : Variables)
        if (SameName(V.Name, N.Name) && SameGuid(V.Guid, N.Guid))
          Stores[K] = settings::VarStoreRef{N.VarId, N.Name, V.Data, V.Size};
    }
    Views[I] = settings::FormSetView{S.Class, S.SubClass, S.Guid, S.Title, S.OpCodes.Items, S.OpCodes.Count,
                                     S.Registered.Items, S.Registered.Count, Stores, S.Needs.Count};
    Texts[I] = S.Texts;
  }
  Out->Sets = Views;
  Out->SetCount = Sets.Count;
  Out->SetTexts = Texts;
  Out->Variables = Variables.Items;
  Out->VariableCount = Variables.Count;
  Out->Texts = settings::TextSource{Out, &Text, &HasLanguage, &FieldName};
  const LanguageTexts* Page = FallbackLanguage(*Out, Texts[0]);
  const CHAR16 English[3] = {u'e', u'n', u'g'};
  for (UINTN I = 0; I < 3; ++I) Out->PageLanguage[I] = Page ? Page->Code[I] : English[I];
  return A.Failed() ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

UINTN SaveChanged(FirmwareForms& Forms, EFI_RUNTIME_SERVICES* Rt, settings::Arena& A, SavedVariable* Saved,
                  UINTN Room, EFI_STATUS* Status) {
  *Status = EFI_SUCCESS;
  UINTN Written = 0;
  for (UINTN V = 0; V < Forms.VariableCount; ++V) {
    VariableCopy& C = Forms.Variables[V];
    if (__builtin_memcmp(C.Base, C.Data, C.Size) == 0) continue;
    if (Written == Room) {  // more changed variables than the caller can hear of: none is written
      *Status = EFI_BUFFER_TOO_SMALL;
      break;
    }
    // The stored record now, with the bytes changed in the copy on top.
    VariableCopy Now{};
    EFI_STATUS Result = TakeCopy(Rt, C.Name, C.Guid, C.Size, A, &Now);
    if (IsError(Result)) Saved[Written++] = SavedVariable{&C, C.Attributes, 0, Result};
    if (!IsError(Result)) {
      const UINT32 Attributes = Now.Existed ? Now.Attributes : C.Attributes;
      // Past what is stored now, the bytes the copy was taken with.
      for (UINTN I = Now.StoredSize; I < C.Size; ++I) Now.Data[I] = C.Base[I];
      for (UINTN I = 0; I < C.Size; ++I)
        if (C.Data[I] != C.Base[I]) Now.Data[I] = C.Data[I];
      Result = Rt->SetVariable(C.Name, &C.Guid, Attributes, Now.Size, Now.Data);
      Saved[Written++] = SavedVariable{&C, Attributes, Now.Size, Result};
      if (!IsError(Result)) {
        // The copy is the stored record now (the views keep its buffers).
        C.Existed = kTrue;
        C.Attributes = Attributes;
        C.StoredSize = Now.Size;
        __builtin_memcpy(C.Base, Now.Data, C.Size);
        __builtin_memcpy(C.Data, Now.Data, C.Size);
      }
    }
    if (IsError(Result)) {
      *Status = Result;
      break;
    }
  }
  return Written;
}

}  // namespace setup_settings
