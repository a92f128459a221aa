#include "settings/import_check.h"

#include "settings/place_index.h"

namespace settings {

namespace {

// What a block asks for, once its value is read for its question.
struct Wanted {
  UINT64 Number;
  const CHAR16* Text;
  UINTN Length;
};

BOOLEAN IsDecimal(const FileValue& V, UINT64* Number) {
  if (V.Form != ValueForm::Word || V.Length == 0 || V.Length > 20) return kFalse;
  UINT64 N = 0;
  for (UINTN I = 0; I < V.Length; ++I) {
    const char C = V.Text[I];
    if (C < '0' || C > '9') return kFalse;
    const UINT64 Digit = UINT64(C - '0');
    if (N > (~UINT64(0) - Digit) / 10) return kFalse;
    N = N * 10 + Digit;
  }
  *Number = N;
  return kTrue;
}

UINT64 LargestOfWidth(UINT8 Width) {
  if (Width == 0) Width = 1;
  return Width >= 8 ? ~UINT64(0) : (UINT64(1) << (8 * Width)) - 1;
}

class Checker {
 public:
  Checker(const SettingsFile& File, const ImportOptions& Options, const TextSource& Texts, Arena& A, ImportPlan& P)
      : File(File), Options(Options), Texts(Texts), A(A), P(P) {}

  BOOLEAN Run() {
    const Document& D = P.Live;
    if (!Index.Reserve(A, D.SettingCount)) return kFalse;
    for (UINTN I = 0; I < D.SettingCount; ++I) Index.Add(I, D.Settings[I].Place, TextLength(D.Settings[I].Place));
    TakenBy = A.NewArray<UINTN>(D.SettingCount ? D.SettingCount : 1);
    if (TakenBy == nullptr) return kFalse;
    for (UINTN I = 0; I < D.SettingCount; ++I) TakenBy[I] = kNone;
    for (UINTN B = 0; B < File.BlockCount; ++B) CheckBlock(B);
    if (!Scratch.CopyOf(D.Values, A)) return kFalse;
    // The faults of the record the file would leave come after those of
    // the blocks; both runs are in the file's order, and merged they are
    // reported in it.
    const UINTN BlockFaults = P.Errors.Count;
    for (UINTN C = 0; C < Claims.Count; ++C) WriteToScratch(C);
    for (UINTN C = 0; C < P.Changes.Count; ++C) CheckResult(P.Changes[C]);
    MergeByLine(BlockFaults);
    return !A.Failed();
  }

 private:
  const Question& QuestionOf(const SettingEntry& E) const { return P.Live.Questions.Questions[E.Question]; }

  void Error(UINTN Line, UINTN Block, const TextBuilder& Why) { AddProblem(P.Errors, A, Line, Block, Why); }
  // A block that no longer fits these form packs: an error, or with
  // --force on a file from other form packs, a block left out.
  void Mismatch(UINTN Line, UINTN Block, const TextBuilder& Why) {
    AddProblem(Options.Force && P.OtherFormPacks ? P.Skipped : P.Errors, A, Line, Block, Why);
  }

  BOOLEAN SameStore(const FileBlock& B, const SettingEntry& E) const {
    if (B.Store == nullptr) return E.VarId == 0;
    return SameText(B.Store, B.StoreLength, E.StoreName, TextLength(E.StoreName));
  }

  void CheckBlock(UINTN BlockIndex) {
    const FileBlock& B = File.Blocks[BlockIndex];
    if (B.PlaceLength == 0 || !B.HasKind || !B.HasOffset || !B.HasWidth) return;  // the reader said why
    const Document& D = P.Live;
    TextBuilder Why(A);
    UINTN First = Index.First(B.Place, B.PlaceLength);
    if (First == kNone) {
      Why.Add("no question of these form sets has this place and prompt");
      Mismatch(B.Line, BlockIndex, Why);
      return;
    }
    // Questions that share place and prompt are taken in page order.
    UINTN Found = kNone, Taken = kNone, Elsewhere = kNone;
    for (UINTN S = First; S != kNone; S = Index.Next(S)) {
      const SettingEntry& E = D.Settings[S];
      if (E.Offset != B.Offset || E.Width != B.Width || !SameStore(B, E)) {
        if (Elsewhere == kNone) Elsewhere = S;
        continue;
      }
      if (TakenBy[S] != kNone) {
        if (Taken == kNone) Taken = S;
        continue;
      }
      Found = S;
      break;
    }
    if (Found == kNone && Taken != kNone) {
      Why.Add("the question is listed a second time (first at ");
      AddBlockPlace(File, TakenBy[Taken], Why);
      Why.Add(')');
      Error(B.Line, BlockIndex, Why);
      return;
    }
    if (Found == kNone) {
      const SettingEntry& E = D.Settings[Elsewhere];
      Why.Add("the question is at offset ").AddNumber(E.Offset).Add(", width ").AddNumber(E.Width);
      if (E.VarId != 0) Why.Add(" of \"").Add(E.StoreName).Add('"');
      Why.Add(" in these form sets, not at offset ").AddNumber(B.Offset).Add(", width ").AddNumber(B.Width);
      Mismatch(B.Line, BlockIndex, Why);
      return;
    }
    const SettingEntry& E = D.Settings[Found];
    if (E.Kind != B.Kind) {
      Why.Add("the question is a ").Add(KindName(E.Kind)).Add(" question, not a ").Add(KindName(B.Kind)).Add(" one");
      Mismatch(B.Line, BlockIndex, Why);
      return;
    }
    TakenBy[Found] = BlockIndex;
    const UINTN Line = B.ValueLine ? B.ValueLine : B.Line;
    if (E.Kind == QuestionKind::Callback) {
      if (B.Value.Form == ValueForm::None) return;
      Why.Add("the driver answers this question through its callback");
      if (E.Key) Why.Add(" (key ").AddNumber(E.Key).Add(')');
      Why.Add(": a settings file cannot set it (leave out the value line)");
      Error(Line, BlockIndex, Why);
      return;
    }
    if (!E.HasValue) {
      Why.Add("the question's bytes lie past the end of \"").Add(E.StoreName).Add("\": it has no value to set");
      Error(Line, BlockIndex, Why);
      return;
    }
    Wanted W{};
    BOOLEAN Same = kFalse;
    if (!ReadValue(B, E, &W, &Same, Why)) {
      Error(Line, BlockIndex, Why);
      return;
    }
    if (Same) {
      ++P.Unchanged;
      Claims.Push(A, Claim{Found, BlockIndex, W.Number, W.Text, W.Length, kNone});
      return;
    }
    Change C{};
    C.Setting = Found;
    C.Block = BlockIndex;
    C.Number = W.Number;
    C.Text = W.Text;
    C.TextLength = W.Length;
    C.From = E.ValueText;
    TextBuilder To(A);
    if (E.Kind == QuestionKind::String) AddQuotedText(W.Text, W.Length, To);
    else AddNumberValueText(E, W.Number, To);
    C.To = A.CopyText(To.Text(), To.Length());
    if (P.Changes.Push(A, C)) Claims.Push(A, Claim{Found, BlockIndex, W.Number, W.Text, W.Length, P.Changes.Count - 1});
  }

  // The value a block gives, checked against its question. *Same when it
  // is the question's value now (which needs no further check: the file
  // changes nothing there).
  BOOLEAN ReadValue(const FileBlock& B, const SettingEntry& E, Wanted* W, BOOLEAN* Same, TextBuilder& Why) {
    const FileValue& V = B.Value;
    switch (E.Kind) {
      case QuestionKind::OneOf: return ReadChoice(V, E, W, Same, Why);
      case QuestionKind::CheckBox: {
        const BOOLEAN On = V.Form == ValueForm::Word && (SameText(V.Text, V.Length, "on", 2) || SameText(V.Text, V.Length, "1", 1));
        const BOOLEAN Off = V.Form == ValueForm::Word && (SameText(V.Text, V.Length, "off", 3) || SameText(V.Text, V.Length, "0", 1));
        UINT64 N = 0;
        if (IsDecimal(V, &N) && N == E.Number) {
          W->Number = N;
          *Same = kTrue;
          return kTrue;
        }
        if (!On && !Off) {
          Why.Add("a checkbox is \"on\" or \"off\", not ");
          AddGiven(V, Why);
          return kFalse;
        }
        W->Number = On ? 1 : 0;
        *Same = W->Number == E.Number;
        return kTrue;
      }
      case QuestionKind::Numeric: {
        UINT64 N = 0;
        if (!IsDecimal(V, &N)) {
          Why.Add("a number is written in decimal digits, not ");
          AddGiven(V, Why);
          return kFalse;
        }
        W->Number = N;
        if (N == E.Number) {
          *Same = kTrue;
          return kTrue;
        }
        if (N < E.Minimum || N > E.Maximum || N > LargestOfWidth(E.Width)) {
          Why.Add(V.Text, V.Length).Add(" is outside the range ").AddNumber(E.Minimum).Add(" to ").AddNumber(E.Maximum);
          return kFalse;
        }
        if (E.Step > 1 && (N - E.Minimum) % E.Step != 0) {
          Why.Add(V.Text, V.Length).Add(" is off the step: the values go from ").AddNumber(E.Minimum);
          Why.Add(" in steps of ").AddNumber(E.Step);
          return kFalse;
        }
        return kTrue;
      }
      case QuestionKind::String: {
        if (V.Form != ValueForm::Quoted) {
          Why.Add("a text is written in double quotes: \"").Add(V.Text, V.Length).Add('"');
          return kFalse;
        }
        W->Text = V.Units;
        W->Length = V.UnitCount;
        if (V.UnitCount == E.TextLength) {
          BOOLEAN Equal = kTrue;
          for (UINTN I = 0; I < V.UnitCount && Equal; ++I) Equal = V.Units[I] == E.Text[I];
          if (Equal) {
            *Same = kTrue;
            return kTrue;
          }
        }
        for (UINTN I = 0; I < V.UnitCount; ++I)
          if (V.Units[I] == 0) {
            Why.Add("a text cannot hold the character U+0000");
            return kFalse;
          }
        const UINTN Room = E.Width / 2;
        const UINTN Most = E.MaxSize < Room ? E.MaxSize : Room;
        if (V.UnitCount > Most) {
          Why.Add("the text has ").AddNumber(V.UnitCount).Add(" characters; this question takes at most ").AddNumber(Most);
          return kFalse;
        }
        if (V.UnitCount < E.MinSize) {
          Why.Add("the text has ").AddNumber(V.UnitCount).Add(" characters; this question takes at least ").AddNumber(E.MinSize);
          return kFalse;
        }
        return kTrue;
      }
      case QuestionKind::Callback:
        break;
    }
    return kFalse;
  }

  BOOLEAN ReadChoice(const FileValue& V, const SettingEntry& E, Wanted* W, BOOLEAN* Same, TextBuilder& Why) {
    UINTN Named = kNone, Namesakes = 0;
    for (UINTN I = 0; I < E.OptionCount; ++I)
      if (SameText(E.Options[I].Text, TextLength(E.Options[I].Text), V.Text, V.Length)) {
        if (Named == kNone) Named = I;
        ++Namesakes;
      }
    if (Namesakes > 1) {
      Why.Add("several options are called \"").Add(V.Text, V.Length).Add("\": give the option's number (");
      AddOptions(E, Why);
      Why.Add(')');
      return kFalse;
    }
    UINT64 N = 0;
    if (Named != kNone) N = E.Options[Named].Value;
    else if (!IsDecimal(V, &N)) {
      Why.Add('"').Add(V.Text, V.Length).Add("\" is not an option of this question (");
      AddOptions(E, Why);
      Why.Add(')');
      return kFalse;
    }
    W->Number = N;
    if (N == E.Number) {
      *Same = kTrue;
      return kTrue;
    }
    for (UINTN I = 0; I < E.OptionCount; ++I)
      if (E.Options[I].Value == N) return kTrue;  // whether it is hidden is seen on the resulting record
    Why.Add(V.Text, V.Length).Add(" is not the value of an option of this question (");
    AddOptions(E, Why);
    Why.Add(')');
    return kFalse;
  }

  static void AddOptions(const SettingEntry& E, TextBuilder& Out) {
    Out.Add("options: ");
    for (UINTN I = 0; I < E.OptionCount; ++I) {
      if (I) Out.Add(", ");
      Out.AddNumber(E.Options[I].Value).Add(" = ").Add(E.Options[I].Text);
    }
    if (E.OptionCount == 0) Out.Add("none");
  }

  static void AddGiven(const FileValue& V, TextBuilder& Out) {
    Out.Add('"').Add(V.Text, V.Length).Add('"');
  }

  // --- The record the file would leave --------------------------------------

  struct Owners {
    const UINT8* Base;
    UINTN* Change;  // per byte: 1 + the change that wrote it, 0 for none
  };

  UINTN* OwnersOf(const UINT8* Base, UINTN Size) {
    for (const Owners& O : Stores)
      if (O.Base == Base) return O.Change;
    UINTN* Change = A.NewArray<UINTN>(Size ? Size : 1);
    if (Change != nullptr) Stores.Push(A, Owners{Base, Change});
    return Change;
  }

  // Writes what a block gives into the record the file would leave. Two
  // blocks that give the same bytes different values (two questions on one
  // field, one of them edited) cannot both be applied.
  void WriteToScratch(UINTN Index) {
    const Claim& C = Claims[Index];
    const SettingEntry& E = P.Live.Settings[C.Setting];
    const Question& Q = QuestionOf(E);
    const VarStoreRef* Store = Scratch.Store(Q.FormSet, Q.VarId);
    const UINTN Width = E.Kind == QuestionKind::String ? E.Width : (E.Width == 0 ? 1 : E.Width > 8 ? 8 : E.Width);
    UINT8* Bytes = Scratch.Bytes(Q.FormSet, Q.VarId, E.Offset, Width);
    UINT8* Base = Scratch.Bytes(Q.FormSet, Q.VarId, 0, 0);
    if (Store == nullptr || Bytes == nullptr || Base == nullptr) return;
    UINT8 New[256] = {};
    if (E.Kind == QuestionKind::String) {
      for (UINTN I = 0; I < C.Length && 2 * I + 1 < Width; ++I) {
        New[2 * I] = UINT8(C.Text[I]);
        New[2 * I + 1] = UINT8(C.Text[I] >> 8);
      }
    } else {
      WriteLittleEndian(New, Width, C.Number);
    }
    UINTN* Owner = OwnersOf(Base, Store->Size);
    if (Owner == nullptr) return;
    for (UINTN I = 0; I < Width; ++I) {
      const UINTN Before = Owner[E.Offset + I];
      if (Before == 0 || Bytes[I] == New[I]) continue;
      const Claim& Other = Claims[Before - 1];
      TextBuilder Why(A);
      Why.Add("the question shares its bytes with \"").Add(P.Live.Settings[Other.Setting].Place).Add("\" (");
      AddBlockPlace(File, Other.Block, Why);
      Why.Add("), which the file gives another value");
      Error(LineOf(C.Block), C.Block, Why);
      return;
    }
    __builtin_memcpy(Bytes, New, Width);
    for (UINTN I = 0; I < Width; ++I) Owner[E.Offset + I] = Index + 1;
  }

  UINTN LineOf(UINTN Block) const {
    const FileBlock& B = File.Blocks[Block];
    return B.ValueLine ? B.ValueLine : B.Line;
  }

  void CheckResult(Change& C) {
    const SettingEntry& E = P.Live.Settings[C.Setting];
    const Question& Q = QuestionOf(E);
    const Model& M = P.Live.Questions;
    TextBuilder Why(A);
    const QuestionState State = StateOf(M, Scratch, Q, Texts, P.Live.Language, &Why);
    if (State == QuestionState::Greyed) {
      TextBuilder Message(A);
      Message.Add("the question is greyed on the record this file would leave (").Add(Why.Text()).Add(')');
      Error(LineOf(C.Block), C.Block, Message);
      return;
    }
    C.Hidden = State == QuestionState::Hidden;
    if (E.Kind != QuestionKind::OneOf) return;
    for (UINTN I = 0; I < Q.OptionCount; ++I)
      if (Q.Options[I].Value == C.Number && OptionHidden(M, Scratch, Q.Options[I])) {
        TextBuilder Message(A);
        Message.Add("the option \"").Add(E.Options[I].Text).Add("\" is hidden on the record this file would leave");
        Error(LineOf(C.Block), C.Block, Message);
        return;
      }
  }

  // Merges the sorted runs [0, Split) and [Split, Count) of the errors.
  void MergeByLine(UINTN Split) {
    const UINTN Count = P.Errors.Count;
    if (Split == Count || Split == 0) return;
    Problem* Merged = A.NewArray<Problem>(Count);
    if (Merged == nullptr) return;
    UINTN I = 0, J = Split, K = 0;
    while (I < Split || J < Count)
      Merged[K++] = J == Count || (I < Split && P.Errors[I].Line <= P.Errors[J].Line) ? P.Errors[I++] : P.Errors[J++];
    __builtin_memcpy(P.Errors.Items, Merged, Count * sizeof(Problem));
  }

  const SettingsFile& File;
  const ImportOptions& Options;
  const TextSource& Texts;
  Arena& A;
  ImportPlan& P;
  PlaceIndex Index;
  UINTN* TakenBy = nullptr;  // per setting: the block that named it
  Record Scratch;
  Array<Owners> Stores;
  // What each block with a value gives, changed or not, in the file's order.
  struct Claim {
    UINTN Setting, Block;
    UINT64 Number;
    const CHAR16* Text;
    UINTN Length;
    UINTN Change;  // index into P.Changes, kNone for a value the question holds now
  };
  Array<Claim> Claims;
};

BOOLEAN HasLanguage(const FormSetView* Sets, UINTN SetCount, const TextSource& Texts, const CHAR16* Language) {
  for (UINTN S = 0; S < SetCount; ++S)
    if (Texts.HasLanguage(Texts.Context, S, Language)) return kTrue;
  return kFalse;
}

}  // namespace

BOOLEAN CheckImport(const FormSetView* Sets, UINTN SetCount, const TextSource& Texts, const SettingsFile& File,
                    const ImportOptions& Options, Arena& A, ImportPlan* Out) {
  *Out = ImportPlan{};
  ImportPlan& P = *Out;
  TextBuilder Why(A);
  if (File.Language[0] == 0) {
    AddProblem(P.Errors, A, 0, kNone, "the file has no language line: the place and prompt of its blocks are in one language");
    return !A.Failed();
  }
  if (!HasLanguage(Sets, SetCount, Texts, File.Language)) {
    Why.Add("the form sets have no texts in the file's language \"").AddUcs2(File.Language, 3).Add('"');
    AddProblem(P.Errors, A, 0, kNone, Why);
    return !A.Failed();
  }
  if (!BuildDocument(Sets, SetCount, Texts, File.Language, A, &P.Live)) return kFalse;
  P.HasLive = kTrue;
  P.OtherFormPacks = !SameText(File.Fingerprint, P.Live.FingerprintText);
  if (P.OtherFormPacks && !Options.Force) {
    if (*File.Fingerprint == 0) Why.Add("the file has no fingerprint line");
    else Why.Add("the file comes from other form packs (fingerprint ").Add(File.Fingerprint).Add(')');
    Why.Add("; these form packs have ").Add(P.Live.FingerprintText);
    Why.Add(". --force applies the blocks that still match by place, prompt, offset and width");
    AddProblem(P.Errors, A, File.FingerprintLine, kNone, Why);
    return !A.Failed();
  }
  Checker C(File, Options, Texts, A, P);
  return C.Run();
}

void ApplyChanges(const ImportPlan& Plan) {
  const Document& D = Plan.Live;
  for (const Change& C : Plan.Changes) {
    const SettingEntry& E = D.Settings[C.Setting];
    const Question& Q = D.Questions.Questions[E.Question];
    if (E.Kind == QuestionKind::String) {
      UINT8* Bytes = D.Values.Bytes(Q.FormSet, Q.VarId, E.Offset, E.Width);
      if (Bytes == nullptr) continue;
      __builtin_memset(Bytes, 0, E.Width);
      for (UINTN I = 0; I < C.TextLength && 2 * I + 1 < E.Width; ++I) {
        Bytes[2 * I] = UINT8(C.Text[I]);
        Bytes[2 * I + 1] = UINT8(C.Text[I] >> 8);
      }
      continue;
    }
    const UINTN Width = E.Width == 0 ? 1 : E.Width > 8 ? 8 : E.Width;
    if (UINT8* Bytes = D.Values.Bytes(Q.FormSet, Q.VarId, E.Offset, Width)) WriteLittleEndian(Bytes, Width, C.Number);
  }
}

}  // namespace settings
