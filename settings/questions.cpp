/*
 * Builds a model of forms, questions, links and conditions from op-codes, and judges it against a
 * record of variable bytes. BuildModel runs a Reader over one form set at a time, then Walk puts
 * the questions in page order and notes which forms the first form leads to. Record reaches the
 * bytes, either the views' own or a copy of them. Holds evaluates one condition on a Record;
 * StateOf and OptionHidden use it to decide what is hidden or greyed. The parts of the model refer
 * to each other by array index, with kNone for no link.
 */
#include "settings/questions.h"

#include "services/ifr_opcodes.h"

namespace settings {

const char* KindName(QuestionKind Kind) {
  switch (Kind) {
    case QuestionKind::OneOf: return "one-of";
    case QuestionKind::CheckBox: return "checkbox";
    case QuestionKind::Numeric: return "numeric";
    case QuestionKind::String: return "string";
    case QuestionKind::Callback: return "callback";
  }
  return "callback";
}

BOOLEAN KindOfName(const char* Name, UINTN Length, QuestionKind* Kind) {
  // Matching against KindName keeps both directions in step; a new kind has to be added to this
  // list as well. An unknown name leaves *Kind untouched.
  constexpr QuestionKind kKinds[] = {QuestionKind::OneOf, QuestionKind::CheckBox, QuestionKind::Numeric,
                                     QuestionKind::String, QuestionKind::Callback};
  for (QuestionKind K : kKinds) {
    const char* Known = KindName(K);
    if (SameText(Name, Length, Known, TextLength(Known))) {
      *Kind = K;
      return kTrue;
    }
  }
  return kFalse;
}

const char* StateName(QuestionState State) {
  switch (State) {
    case QuestionState::Shown: return "shown";
    case QuestionState::Hidden: return "hidden";
    case QuestionState::Greyed: return "greyed";
  }
  return "shown";
}

namespace {

// Reads one form set's op-codes into the model, as the browser does: the
// conditions open around each statement, the options of each choice, the
// variable store selected where each question stands.
class Reader {
 public:
  Reader(Model& M, Arena& A, UINTN FormSet) : M(M), A(A), FormSet(FormSet) {}

  // Op-codes must come in their order in the form set, because the meaning of one depends on the
  // form, conditions, choice and variable store that earlier ones left open. The op-codes directly
  // after a condition are counted as its expression until one comes that is not an expression
  // op-code.
  void Take(UINTN Index) {
    const OpCodeRef& Op = M.Sets[FormSet].OpCodes[Index];
    if (Op.Length < 2 || A.Failed()) return;  // out of memory: BuildModel fails
    const UINT8 Number = Op.Bytes[0];
    if (Collecting && IsExpressionOp(Number)) {
      ++M.Conditions[Open[Open.Count - 1]].OpCount;
      return;
    }
    Collecting = kFalse;
    switch (Number) {
      case ifr::FORM:
        CloseForm();
        OpenForm(Op);
        return;
      case ifr::END_FORM:
        CloseForm();
        return;
      case ifr::SUPPRESS_IF:
      case ifr::GRAYOUT_IF:
      case ifr::INCONSISTENT_IF: {
        const ConditionKind Kind = Number == ifr::SUPPRESS_IF  ? ConditionKind::Suppress
                                   : Number == ifr::GRAYOUT_IF ? ConditionKind::Grayout
                                                               : ConditionKind::Inconsistent;
        // The expression starts at the next op-code and its length is counted as it is read. VarId
        // is stored now, so a later store selection does not change what this condition reads. If
        // a push fails, Collecting stays false and line of expression op-codes is not counted
        // against a wrong condition.
        Collecting = M.Conditions.Push(A, Condition{Kind, FormSet, VarId, Index + 1, 0}) &&
                     Open.Push(A, UINT32(M.Conditions.Count - 1));
        return;
      }
      case ifr::END_IF:
        // Only the open list shrinks; the condition itself stays in the model for the snapshots
        // that name it. An END_IF with nothing open is ignored.
        if (Open.Count) --Open.Count;
        return;
      case ifr::VARSTORE_SELECT:
      case ifr::VARSTORE_SELECT_PAIR:
        // The selection carries over from form to form, since closing a form does not reset it.
        VarId = UINT16(OpFieldOr0(Op, "var_id"));
        return;
      case ifr::ONE_OF_OPTION:
        if (Choice != kNone) AddOption(Op);
        return;
      case ifr::END_ONE_OF:
        CloseChoice();
        return;
      default:
        break;
    }
    if (CurrentForm == kNone) return;
    if (Number == ifr::SUBTITLE) {
      Section = STRING_REF(OpFieldOr0(Op, "sub_title"));
      return;
    }
    if (Number == ifr::REF) {
      // The op-code index is kept so that Walk can place the link among the form's questions.
      M.Links.Push(A, Link{FormSet, Index, CurrentForm, UINT16(OpFieldOr0(Op, "form_id")),
                           STRING_REF(OpFieldOr0(Op, "prompt")), Snapshot(nullptr)});
      return;
    }
    AddQuestion(Op, Index);
  }

  // Closes a form, and a choice in it, that the op-codes left open at their end.
  void Finish() { CloseForm(); }

 private:
  void OpenForm(const OpCodeRef& Op) {
    settings::Form F{};
    F.FormSet = FormSet;
    F.Id = UINT16(OpFieldOr0(Op, "form_id"));
    F.Title = STRING_REF(OpFieldOr0(Op, "form_title"));
    F.ParentLink = kNone;
    // Questions and links are added only while a form is open, so those of one form lie side by
    // side; a start here and a count in CloseForm describe them.
    F.FirstQuestion = M.Questions.Count;
    F.FirstLink = M.Links.Count;
    if (M.Forms.Push(A, F)) CurrentForm = M.Forms.Count - 1;
    Section = 0;
  }

  void CloseForm() {
    // The choice is closed first so its options are stored before the form ends. Conditions still
    // open are dropped and do not reach into the next form.
    CloseChoice();
    Open.Count = 0;
    Collecting = kFalse;
    if (CurrentForm == kNone) return;
    settings::Form& F = M.Forms[CurrentForm];
    F.QuestionCount = M.Questions.Count - F.FirstQuestion;
    F.LinkCount = M.Links.Count - F.FirstLink;
    CurrentForm = kNone;
  }

  // The open conditions, less those of Around (a choice's own).
  ConditionList Snapshot(const ConditionList* Around) {
    // A copy is needed because Open changes as reading goes on. With conditions 3 and 7 open and 3
    // already around the choice, an option's list holds only 7. The order stays outermost first.
    UINT32* Items = A.NewArray<UINT32>(Open.Count ? Open.Count : 1);
    UINTN Count = 0;
    if (Items == nullptr) return ConditionList{nullptr, 0};
    for (UINTN I = 0; I < Open.Count; ++I) {
      BOOLEAN Shared = kFalse;
      for (UINTN J = 0; Around && J < Around->Count; ++J) Shared |= Around->Items[J] == Open[I];
      if (!Shared) Items[Count++] = Open[I];
    }
    return ConditionList{Items, Count};
  }

  void AddQuestion(const OpCodeRef& Op, UINTN Index) {
    const UINT8 Number = Op.Bytes[0];
    if (Number != ifr::ONE_OF && Number != ifr::CHECKBOX && Number != ifr::NUMERIC && Number != ifr::STRING &&
        Number != ifr::PASSWORD)
      return;
    Question Q{};
    Q.FormSet = FormSet;
    Q.OpCode = Index;
    Q.Form = CurrentForm;
    Q.OpNumber = Number;
    Q.VarId = VarId;
    Q.Offset = UINT16(OpFieldOr0(Op, "question_id"));
    Q.Width = UINT8(OpFieldOr0(Op, "width"));
    Q.Flags = UINT8(OpFieldOr0(Op, "flags"));
    Q.Key = UINT16(OpFieldOr0(Op, "key"));
    Q.Prompt = STRING_REF(OpFieldOr0(Op, "prompt"));
    Q.Section = Section;
    Q.Minimum = UINT16(OpFieldOr0(Op, "minimum"));
    Q.Maximum = UINT16(OpFieldOr0(Op, "maximum"));
    Q.Step = UINT16(OpFieldOr0(Op, "step"));
    Q.Default = UINT16(OpFieldOr0(Op, "default"));
    Q.MinSize = UINT8(OpFieldOr0(Op, "min_size"));
    Q.MaxSize = UINT8(OpFieldOr0(Op, "max_size"));
    Q.Conditions = Snapshot(nullptr);
    const BOOLEAN Interactive = (Q.Flags & ifr::FLAG_INTERACTIVE) != 0;
    switch (Number) {
      case ifr::ONE_OF: Q.Kind = QuestionKind::OneOf; break;  // until an option says otherwise
      case ifr::CHECKBOX: Q.Kind = Interactive ? QuestionKind::Callback : QuestionKind::CheckBox; break;
      case ifr::NUMERIC: Q.Kind = Interactive ? QuestionKind::Callback : QuestionKind::Numeric; break;
      case ifr::STRING: Q.Kind = Interactive ? QuestionKind::Callback : QuestionKind::String; break;
      default: Q.Kind = QuestionKind::Callback; break;  // a password
    }
    if (!M.Questions.Push(A, Q)) return;
    if (Number == ifr::ONE_OF) {
      // Kept as an index, not a pointer, because the question array may move when it grows.
      Choice = M.Questions.Count - 1;
      Options.Count = 0;
    }
  }

  void AddOption(const OpCodeRef& Op) {
    // This reference holds for the whole method, as nothing here pushes onto M.Questions.
    Question& Q = M.Questions[Choice];
    Option O{};
    O.Value = UINT16(OpFieldOr0(Op, "value"));
    O.Text = STRING_REF(OpFieldOr0(Op, "option"));
    O.Flags = UINT8(OpFieldOr0(Op, "flags"));
    // The choice's own conditions are left out here because StateOf judges them with the question.
    O.Conditions = Snapshot(&Q.Conditions);
    // An option that calls back makes the whole choice the callback's.
    if (O.Flags & ifr::FLAG_INTERACTIVE) {
      Q.Kind = QuestionKind::Callback;
      // The first interactive option with a key supplies it, unless the question has its own.
      if (Q.Key == 0) Q.Key = UINT16(OpFieldOr0(Op, "key"));
    }
    Options.Push(A, O);
  }

  void CloseChoice() {
    if (Choice == kNone) return;
    Question& Q = M.Questions[Choice];
    // Options is a scratch list reused by the next choice, so the question gets its own copy. At
    // least one element is requested even for a choice without options.
    Q.Options = A.NewArray<Option>(Options.Count ? Options.Count : 1);
    if (Q.Options != nullptr) {
      if (Options.Count) __builtin_memcpy(Q.Options, Options.Items, Options.Count * sizeof(Option));
      Q.OptionCount = Options.Count;
    }
    Choice = kNone;
    Options.Count = 0;
  }

  Model& M;
  Arena& A;
  UINTN FormSet;
  UINTN CurrentForm = kNone;
  Array<UINT32> Open;  // open conditions, outermost first
  BOOLEAN Collecting = kFalse;  // the last op-code opened a condition or continued its expression
  UINTN Choice = kNone;
  Array<Option> Options;  // of the open choice
  UINT16 VarId = 0;
  STRING_REF Section = 0;  // the last subtitle of the open form
};

// The search stays within one form set's range of forms; if an id occurs twice, the first form
// wins.
UINTN FindForm(const Model& M, UINTN FirstForm, UINTN EndForm, UINT16 Id) {
  for (UINTN F = FirstForm; F < EndForm; ++F)
    if (M.Forms[F].Id == Id) return F;
  return kNone;
}

// Page order below one form: its questions, and at each link that leads
// to a form not listed yet, that form's questions in turn.
void Walk(Model& M, Arena& A, UINTN Root, UINTN FirstForm, UINTN EndForm, BOOLEAN* Listed, BOOLEAN Reached) {
  struct Frame {
    UINTN Form, NextQuestion, NextLink;
  };
  // Listed lets a form onto the stack once, so links that form a circle still come to an end.
  Array<Frame> Stack;
  Listed[Root - FirstForm] = kTrue;
  M.Forms[Root].Reached = Reached;
  Stack.Push(A, Frame{Root, 0, 0});
  while (Stack.Count) {
    Frame& Top = Stack[Stack.Count - 1];
    const Form& F = M.Forms[Top.Form];
    const BOOLEAN HasQuestion = Top.NextQuestion < F.QuestionCount;
    const BOOLEAN HasLink = Top.NextLink < F.LinkCount;
    if (!HasQuestion && !HasLink) {
      --Stack.Count;
      continue;
    }
    const UINTN Q = F.FirstQuestion + Top.NextQuestion;
    const UINTN L = F.FirstLink + Top.NextLink;
    // Questions and links are merged by op-code index: with questions at 5 and 9 and a link at 7,
    // the order is question 5, the linked form's questions, then question 9.
    if (HasQuestion && (!HasLink || M.Questions[Q].OpCode < M.Links[L].OpCode)) {
      M.Order.Push(A, UINT32(Q));
      ++Top.NextQuestion;
      continue;
    }
    // Advanced before the push below, which may move the stack and leave Top referring to the old
    // copy; the form would otherwise resume at the same link.
    ++Top.NextLink;
    const UINTN Target = FindForm(M, FirstForm, EndForm, M.Links[L].TargetId);
    if (Target == kNone || Listed[Target - FirstForm]) continue;
    Listed[Target - FirstForm] = kTrue;
    // The first link to arrive becomes the parent. A root keeps kNone, which ends the climb in
    // StateOf.
    M.Forms[Target].ParentLink = L;
    M.Forms[Target].Reached = Reached;
    if (!Stack.Push(A, Frame{Target, 0, 0})) return;
  }
}

}  // namespace

// The form sets share the model's arrays, with the forms of one set in the range FirstForm to
// EndForm. Sets is kept as a pointer, so the views must outlive the model.
BOOLEAN BuildModel(const FormSetView* Sets, UINTN SetCount, Arena& A, Model* Out) {
  *Out = Model{};
  Out->Sets = Sets;
  Out->SetCount = SetCount;
  for (UINTN S = 0; S < SetCount; ++S) {
    const UINTN FirstForm = Out->Forms.Count;
    Reader R(*Out, A, S);
    for (UINTN I = 0; I < Sets[S].OpCodeCount; ++I) R.Take(I);
    R.Finish();
    const UINTN EndForm = Out->Forms.Count;
    if (EndForm == FirstForm) continue;
    BOOLEAN* Listed = A.NewArray<BOOLEAN>(EndForm - FirstForm);
    if (Listed == nullptr) return kFalse;
    // The set's first form is the root of what can be reached. Forms still unlisted then become
    // roots of their own with Reached false, so their questions also enter the page order.
    Walk(*Out, A, FirstForm, FirstForm, EndForm, Listed, kTrue);
    for (UINTN F = FirstForm; F < EndForm; ++F)
      if (!Listed[F - FirstForm]) Walk(*Out, A, F, FirstForm, EndForm, Listed, kFalse);
  }
  // Reader and Walk leave most push results untested; the arena's sticky failure covers them here.
  return !A.Failed();
}

// ---------------------------------------------------------------------------
// The record
// ---------------------------------------------------------------------------

BOOLEAN Record::Attach(const FormSetView* Views, UINTN Count, Arena& A) {
  Sets = Views;
  SetCount = Count;
  Data = A.NewArray<UINT8**>(Count ? Count : 1);
  if (Data == nullptr) return kFalse;
  for (UINTN S = 0; S < Count; ++S) {
    Data[S] = A.NewArray<UINT8*>(Views[S].StoreCount ? Views[S].StoreCount : 1);
    if (Data[S] == nullptr) return kFalse;
    // These point at the views' own bytes, so writing through an attached record changes the
    // views.
    for (UINTN J = 0; J < Views[S].StoreCount; ++J) Data[S][J] = Views[S].Stores[J].Data;
  }
  return kTrue;
}

// Attach first builds the pointer tables, then each pointer is replaced by one to copied bytes, so
// changes to the copy leave the original alone. When two form sets refer to the same bytes they
// get one copy, and a change made through one is seen through the other.
BOOLEAN Record::CopyOf(const Record& Other, Arena& A) {
  if (!Attach(Other.Sets, Other.SetCount, A)) return kFalse;
  for (UINTN S = 0; S < SetCount; ++S)
    for (UINTN J = 0; J < Sets[S].StoreCount; ++J) {
      UINT8* Original = Other.Data[S][J];
      UINT8* Copy = nullptr;
      // A store seen before through another form set shares its copy.
      for (UINTN T = 0; T <= S && Copy == nullptr; ++T)
        for (UINTN K = 0; K < Sets[T].StoreCount && (T < S || K < J); ++K)
          if (Other.Data[T][K] == Original && Sets[T].Stores[K].Size >= Sets[S].Stores[J].Size) {
            // An earlier copy is taken only if it is at least as large, so this store's whole size
            // lies inside it.
            Copy = Data[T][K];
            break;
          }
      if (Copy == nullptr) {
        Copy = A.NewArray<UINT8>(Sets[S].Stores[J].Size ? Sets[S].Stores[J].Size : 1);
        if (Copy == nullptr) return kFalse;
        if (Sets[S].Stores[J].Size) __builtin_memcpy(Copy, Original, Sets[S].Stores[J].Size);
      }
      Data[S][J] = Copy;
    }
  return kTrue;
}

const VarStoreRef* Record::Store(UINTN FormSet, UINT16 VarId) const {
  if (FormSet >= SetCount) return nullptr;
  for (UINTN J = 0; J < Sets[FormSet].StoreCount; ++J)
    if (Sets[FormSet].Stores[J].VarId == VarId) return &Sets[FormSet].Stores[J];
  return nullptr;
}

// Null when the store is unknown or the field runs past its end: in a store of 10 bytes, offset 8
// with width 2 fits and offset 9 does not.
UINT8* Record::Bytes(UINTN FormSet, UINT16 VarId, UINTN Offset, UINTN Width) const {
  const VarStoreRef* S = Store(FormSet, VarId);
  if (S == nullptr || Offset + Width > S->Size) return nullptr;
  return Data[FormSet][S - Sets[FormSet].Stores] + Offset;
}

// Width 0 reads one byte, and more than 8 is cut to what a UINT64 holds. On failure *Value is left
// as it was.
BOOLEAN Record::Read(UINTN FormSet, UINT16 VarId, UINT16 Offset, UINT8 Width, UINT64* Value) const {
  if (Width == 0) Width = 1;
  if (Width > 8) Width = 8;
  const UINT8* B = Bytes(FormSet, VarId, Offset, Width);
  if (B == nullptr) return kFalse;
  *Value = ReadLittleEndian(B, Width);
  return kTrue;
}

namespace {

struct ConditionRead {
  const Record* R;
  const Condition* C;
};

// Offsets in an expression count from the start of the store that was selected where its condition
// opened, hence the condition's own FormSet and VarId.
BOOLEAN ReadForCondition(VOID* Context, UINTN, UINT16 Offset, UINT8 Width, UINT64* Value) {
  const auto* Read = static_cast<const ConditionRead*>(Context);
  return Read->R->Read(Read->C->FormSet, Read->C->VarId, Offset, Width, Value);
}

}  // namespace

Truth Holds(const Model& M, const Record& R, UINTN Index) {
  const Condition& C = M.Conditions[Index];
  ConditionRead Context{&R, &C};
  const AnswerReader Reader{&Context, ReadForCondition};
  return Evaluate(M.Sets[C.FormSet].OpCodes + C.FirstOp, C.OpCount, Reader);
}

// Only Truth::True counts as holding; any other result is passed over. Lists run outermost first,
// so the outermost match is returned.
UINTN FirstHolding(const Model& M, const Record& R, const ConditionList& List, ConditionKind Kind) {
  for (UINTN I = 0; I < List.Count; ++I)
    if (M.Conditions[List.Items[I]].Kind == Kind && Holds(M, R, List.Items[I]) == Truth::True)
      return List.Items[I];
  return kNone;
}

namespace {

struct NameContext {
  const TextSource* Texts;
  UINTN FormSet;
  UINT16 VarId;
};

const char* NameOfField(VOID* Context, UINT16 Offset, UINT8 Width) {
  const auto* N = static_cast<const NameContext*>(Context);
  // FieldName is an optional callback, so it is tested before the call.
  if (N->Texts->FieldName == nullptr) return nullptr;
  return N->Texts->FieldName(N->Texts->Context, N->FormSet, N->VarId, Offset, Width);
}

}  // namespace

void DescribeCondition(const Model& M, UINTN Index, const TextSource& Texts, TextBuilder& Out) {
  const Condition& C = M.Conditions[Index];
  Out.Add(C.Kind == ConditionKind::Suppress ? "suppressif " : C.Kind == ConditionKind::Grayout ? "grayoutif " : "inconsistentif ");
  // The store's own name for bytes without a field name.
  TextBuilder StoreName(Out.Owner());
  for (UINTN J = 0; J < M.Sets[C.FormSet].StoreCount; ++J) {
    const VarStoreRef& S = M.Sets[C.FormSet].Stores[J];
    if (S.VarId != C.VarId || S.Name == nullptr) continue;
    UINTN Length = 0;
    while (S.Name[Length] != 0) ++Length;
    StoreName.AddUcs2(S.Name, Length);
  }
  NameContext Context{&Texts, C.FormSet, C.VarId};
  const FieldNamer Names{&Context, NameOfField, StoreName.Length() ? StoreName.Text() : "store"};
  DescribeExpression(M.Sets[C.FormSet].OpCodes + C.FirstOp, C.OpCount, Names, Out);
}

void AddTokenText(const TextSource& Texts, UINTN FormSet, STRING_REF Token, const CHAR16* Language,
                  TextBuilder& Out) {
  const CHAR16* Raw = nullptr;
  UINTN Length = 0;
  // A token that is zero or has no text adds nothing.
  if (Token == 0 || !Texts.Text(Texts.Context, FormSet, Token, Language, &Raw, &Length) || Raw == nullptr) return;
  UINTN Begin = 0, End = Length;
  auto Blank = [](CHAR16 C) { return C == u' ' || C < 0x20 || (C >= 0xFFF0 && C <= 0xFFF2); };
  while (Begin < End && Blank(Raw[Begin])) ++Begin;
  while (End > Begin && Blank(Raw[End - 1])) --End;
  // Blanks at both ends are gone by now; a control character inside becomes a space, so "Boot",
  // line feed, "Order" reads "Boot Order".
  for (UINTN I = Begin; I < End; ++I) {
    const CHAR16 C = Raw[I];
    if (C >= 0xFFF0 && C <= 0xFFF2) continue;  // glyph-width controls
    const CHAR16 Shown = C < 0x20 ? u' ' : C;
    Out.AddUcs2(&Shown, 1);
  }
}

// Suppress conditions are tried along the whole way before grayouts, so a question under a greyed
// link that is itself suppressed comes out Hidden. Why may be null; otherwise it receives the
// reason, and nothing is added for Shown.
QuestionState StateOf(const Model& M, const Record& R, const Question& Q, const TextSource& Texts,
                      const CHAR16* Language, TextBuilder* Why) {
  // The links on the way to the question's form, from the form set's first
  // form down, then the question's own conditions.
  constexpr UINTN kDeepest = 32;
  UINTN Way[kDeepest];
  UINTN Steps = 0;
  UINTN Root = Q.Form;
  // Way fills from the question's form upward, so the loops below read it backwards to start at
  // the top. The bound on Steps keeps the writes inside the array.
  for (UINTN F = Q.Form; M.Forms[F].ParentLink != kNone && Steps < kDeepest; F = M.Links[Way[Steps - 1]].FromForm) {
    Way[Steps++] = M.Forms[F].ParentLink;
    Root = M.Links[M.Forms[F].ParentLink].FromForm;
  }
  // A form without a way in is hidden whatever its conditions say; Root is the topmost form found
  // and gives the message its title.
  if (!M.Forms[Q.Form].Reached) {
    if (Why) {
      Why->Add("no link leads to the form \"");
      AddTokenText(Texts, Q.FormSet, M.Forms[Root].Title, Language, *Why);
      Why->Add('"');
    }
    return QuestionState::Hidden;
  }
  constexpr ConditionKind kOrder[] = {ConditionKind::Suppress, ConditionKind::Grayout};
  for (const ConditionKind Kind : kOrder) {
    for (UINTN S = Steps; S > 0; --S) {
      const Link& L = M.Links[Way[S - 1]];
      const UINTN C = FirstHolding(M, R, L.Conditions, Kind);
      if (C == kNone) continue;
      if (Why) {
        DescribeCondition(M, C, Texts, *Why);
        Why->Add(" (around the link \"");
        AddTokenText(Texts, Q.FormSet, L.Prompt, Language, *Why);
        Why->Add("\")");
      }
      return Kind == ConditionKind::Suppress ? QuestionState::Hidden : QuestionState::Greyed;
    }
    const UINTN C = FirstHolding(M, R, Q.Conditions, Kind);
    if (C != kNone) {
      if (Why) DescribeCondition(M, C, Texts, *Why);
      return Kind == ConditionKind::Suppress ? QuestionState::Hidden : QuestionState::Greyed;
    }
  }
  return QuestionState::Shown;
}

// Covers only the option's own conditions; those around the whole choice are judged by StateOf.
BOOLEAN OptionHidden(const Model& M, const Record& R, const Option& O) {
  return FirstHolding(M, R, O.Conditions, ConditionKind::Suppress) != kNone;
}

BOOLEAN DefaultOf(const Question& Q, UINT64* Value) {
  // Goes by op-code, not Kind, so a checkbox or numeric turned into a callback still has a
  // default.
  switch (Q.OpNumber) {
    case ifr::ONE_OF:
      // The first option flagged as default wins; without one the result is false and *Value is
      // untouched.
      for (UINTN I = 0; I < Q.OptionCount; ++I)
        if (Q.Options[I].Flags & ifr::FLAG_DEFAULT) {
          *Value = Q.Options[I].Value;
          return kTrue;
        }
      return kFalse;
    case ifr::CHECKBOX:
      *Value = (Q.Flags & ifr::FLAG_DEFAULT) ? 1 : 0;
      return kTrue;
    case ifr::NUMERIC: {
      UINT64 V = Q.Default;
      // The default is pulled into the range: 0 with a range of 1 to 5 gives 1. A maximum below
      // the minimum sets no range, and the default stays as it is.
      if (Q.Maximum >= Q.Minimum) V = V < Q.Minimum ? Q.Minimum : V > Q.Maximum ? Q.Maximum : V;
      *Value = V;
      return kTrue;
    }
    default:
      return kFalse;
  }
}

}  // namespace settings
