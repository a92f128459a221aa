#include "settings/settings_diff.h"

#include "settings/place_index.h"

namespace settings {

BOOLEAN SideOfFile(const SettingsFile& File, Arena& A, Side* Out) {
  SideEntry* Entries = A.NewArray<SideEntry>(File.BlockCount ? File.BlockCount : 1);
  if (Entries == nullptr) return kFalse;
  UINTN Count = 0;
  for (UINTN I = 0; I < File.BlockCount; ++I) {
    const FileBlock& B = File.Blocks[I];
    if (B.PlaceLength == 0) continue;
    SideEntry& E = Entries[Count++];
    E.Place = B.Place;
    E.PlaceLength = B.PlaceLength;
    E.Line = B.Line;
    if (B.Value.Form == ValueForm::Word) {
      E.Value = B.Value.Text;
    } else if (B.Value.Form == ValueForm::Quoted) {
      TextBuilder Quoted(A);
      AddQuotedText(B.Value.Units, B.Value.UnitCount, Quoted);
      E.Value = A.CopyText(Quoted.Text(), Quoted.Length());
    }
  }
  *Out = Side{Entries, Count};
  return !A.Failed();
}

BOOLEAN SideOfDocument(const Document& D, Arena& A, Side* Out) {
  SideEntry* Entries = A.NewArray<SideEntry>(D.SettingCount ? D.SettingCount : 1);
  if (Entries == nullptr) return kFalse;
  for (UINTN I = 0; I < D.SettingCount; ++I) {
    const SettingEntry& S = D.Settings[I];
    Entries[I] = SideEntry{S.Place, TextLength(S.Place), S.HasValue ? S.ValueText : nullptr, 0};
  }
  *Out = Side{Entries, D.SettingCount};
  return kTrue;
}

namespace {

BOOLEAN SameValue(const SideEntry& X, const SideEntry& Y) {
  if (X.Value == nullptr || Y.Value == nullptr) return X.Value == Y.Value;
  return SameText(X.Value, Y.Value);
}

BOOLEAN Index(const Side& S, Arena& A, PlaceIndex* Out) {
  if (!Out->Reserve(A, S.Count)) return kFalse;
  for (UINTN I = 0; I < S.Count; ++I) Out->Add(I, S.Entries[I].Place, S.Entries[I].PlaceLength);
  return kTrue;
}

}  // namespace

BOOLEAN DiffSides(const Side& A, const Side& B, Arena& Memory, Array<Difference>* Out) {
  *Out = Array<Difference>{};
  PlaceIndex InB;
  if (!Index(B, Memory, &InB)) return kFalse;
  BOOLEAN* Paired = Memory.NewArray<BOOLEAN>(B.Count ? B.Count : 1);
  // Per place (kept at the place's first entry of A): the entry of B that
  // the place's latest entry of A paired with.
  UINTN* LatestPartner = Memory.NewArray<UINTN>(A.Count ? A.Count : 1);
  PlaceIndex InA;
  if (Paired == nullptr || LatestPartner == nullptr || !Index(A, Memory, &InA)) return kFalse;
  for (UINTN I = 0; I < A.Count; ++I) {
    const SideEntry& X = A.Entries[I];
    const UINTN FirstInA = InA.First(X.Place, X.PlaceLength);
    UINTN Partner = kNone;
    if (FirstInA == I) Partner = InB.First(X.Place, X.PlaceLength);
    else if (LatestPartner[FirstInA] != kNone) Partner = InB.Next(LatestPartner[FirstInA]);
    LatestPartner[FirstInA] = Partner;
    if (Partner == kNone) {
      Out->Push(Memory, Difference{X.Place, &X, nullptr});
      continue;
    }
    Paired[Partner] = kTrue;
    if (!SameValue(X, B.Entries[Partner])) Out->Push(Memory, Difference{X.Place, &X, &B.Entries[Partner]});
  }
  for (UINTN J = 0; J < B.Count; ++J)
    if (!Paired[J]) Out->Push(Memory, Difference{B.Entries[J].Place, nullptr, &B.Entries[J]});
  return !Memory.Failed();
}

}  // namespace settings
