#include "firmware/shared/bridge/translate.h"

#include "firmware/shared/bridge/answers.h"
#include "firmware/shared/bridge/condition.h"
#include "services/ifr_opcodes.h"

namespace bridge {

namespace {

using hii_core::Array;
using hii_core::Memory;
namespace u = uefi;

constexpr UINT8 kSetupName[] = "Setup";
constexpr UINT32 kSetupAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                    EFI_VARIABLE_RUNTIME_ACCESS;

bool IsUefiWidth(UINT8 W) { return W == 1 || W == 2 || W == 4 || W == 8; }
UINT64 AllOnes(UINT8 Width) { return Width >= 8 ? ~UINT64(0) : (UINT64(1) << (8 * Width)) - 1; }

// One UEFI op-code, built in place and appended whole.
struct OpWriter {
  UINT8 B[u::kMaxOpLength];
  UINT8 N;
  bool Overflow;

  OpWriter(UINT8 Op) : B{Op, 0}, N(2), Overflow(false) {}
  OpWriter& U8(UINT64 V) { return Put(V, 1); }
  OpWriter& U16(UINT64 V) { return Put(V, 2); }
  OpWriter& U32(UINT64 V) { return Put(V, 4); }
  OpWriter& Put(UINT64 V, UINT8 Width) {
    if (N + Width > u::kMaxOpLength) {
      Overflow = true;
      return *this;
    }
    hii_core::PutLe(B + N, Width, V);
    N = UINT8(N + Width);
    return *this;
  }
  OpWriter& Guid(const EFI_GUID& G) {
    if (N + sizeof G > u::kMaxOpLength) {
      Overflow = true;
      return *this;
    }
    hii_core::CopyBytes(B + N, &G, sizeof G);
    N = UINT8(N + sizeof G);
    return *this;
  }
  // The question header after the op-code's own header.
  OpWriter& Question(STRING_REF Prompt, STRING_REF Help, UINT16 Id, UINT16 Store, UINT16 Offset, UINT8 Flags) {
    return U16(Prompt).U16(Help).U16(Id).U16(Store).U16(Offset).U8(Flags);
  }
};

enum class ScopeKind : UINT8 { Condition, Choice, Dropped };

struct Scope {
  ScopeKind Kind;
  UINT8 Width;  // a choice's stored width
  BOOLEAN HasDefault[2];  // standard, manufacturing
  UINT16 Default[2];
};

// A place stored by a question of the current form.
struct FormPlace {
  UINT16 Offset;
  UINT8 Width;
  UINT16 Id;
};

class Translator {
 public:
  Translator(const Memory& M, const hii_core::Registration& Reg, const TranslateOptions& O, Translation& T)
      : M_(M), Reg_(Reg), O_(O), T_(T) {}
  ~Translator() {
    Ops_.Release(M_);
    OpQuestion_.Release(M_);
    Places_.Release(M_);
    Hidden_.Release(M_);
    Scopes_.Release(M_);
    Steps_.Release(M_);
  }

  EFI_STATUS Run() {
    if (!Collect()) return EFI_OUT_OF_RESOURCES;
    const StreamOp& Set = Ops_[0];
    T_.NvDataSize = Set.U16(34);
    T_.StringBase = O_.StringBase;
    Append(OpWriter(u::FORM_SET)
               .Guid(O_.FormSetGuid)
               .U16(Set.U16(18))
               .U16(Set.U16(20))
               .U8(1)
               .Guid(u::kPlatformSetupFormSetGuid),
           true);
    Append(OpWriter(u::DEFAULTSTORE).U16(Bridge(kStringStandardDefaults)).U16(u::EFI_HII_DEFAULT_CLASS_STANDARD));
    Append(
        OpWriter(u::DEFAULTSTORE).U16(Bridge(kStringManufacturingDefaults)).U16(u::EFI_HII_DEFAULT_CLASS_MANUFACTURING));
    {
      OpWriter Store(u::VARSTORE_EFI);
      Store.U16(kSetupVarStoreId).Guid(Guid(Set)).U32(kSetupAttributes).U16(T_.NvDataSize);
      for (UINT8 C : kSetupName) Store.U8(C);  // with its terminator
      Append(Store);
    }
    size_t I = 1;
    while (I < Ops_.Count && Ops_[I].Number() != ifr::END_FORM_SET) {
      if (Ops_[I].Number() != ifr::FORM) {
        Note(Problem::OutsideForm, I);
        ++I;
        continue;
      }
      size_t End = I + 1;
      while (End < Ops_.Count && !EndsForm(Ops_[End].Number())) ++End;
      TranslateForm(I, End);
      I = End < Ops_.Count && Ops_[End].Number() == ifr::END_FORM ? End + 1 : End;
    }
    End();  // the form set
    T_.StringEnd = UINT16(O_.StringBase + kStringFirstAnswer + kAnswerCount + T_.Composed.Count);
    if (Failed_) return EFI_OUT_OF_RESOURCES;
    if (T_.Form.Count > u::kMaxPackageLength) {
      Note(Problem::TooLong, 0);
      return EFI_BAD_BUFFER_SIZE;
    }
    hii_core::PutLe(T_.Form.Items, 4, u::PackageWord(UINT32(T_.Form.Count), u::EFI_HII_PACKAGE_FORMS));
    return EFI_SUCCESS;
  }

 private:
  static bool EndsForm(UINT8 N) { return N == ifr::END_FORM || N == ifr::FORM || N == ifr::END_FORM_SET; }
  static EFI_GUID Guid(const StreamOp& Set) {
    EFI_GUID G;
    hii_core::CopyBytes(&G, Set.Bytes + ifr::kFormSetGuidOffset, sizeof G);
    return G;
  }
  UINT16 Bridge(UINT16 Which) const { return UINT16(O_.StringBase + Which); }

  // --- Output --------------------------------------------------------------

  void Bytes(const UINT8* P, size_t N) {
    if (Failed_) return;
    if (!T_.Form.Reserve(M_, T_.Form.Count + N)) {
      Failed_ = true;
      return;
    }
    hii_core::CopyBytes(T_.Form.Items + T_.Form.Count, P, N);
    T_.Form.Count += N;
  }
  void Append(OpWriter W, bool OpensScope = false) {
    W.B[1] = UINT8(W.N | (OpensScope ? u::kScopeBit : 0));
    if (W.Overflow) Failed_ = true;  // a fixed layout never overflows
    Bytes(W.B, W.N);
  }
  void End() { Append(OpWriter(u::END)); }
  template <class T>
  void Push(Array<T>& A, const T& Item) {
    if (!Failed_ && !A.Push(M_, Item)) Failed_ = true;
  }
  void Note(Problem What, size_t Index) {
    if (T_.ProblemCount < kKeptProblems)
      T_.Problems[T_.ProblemCount] = ProblemEntry{What, Index < Ops_.Count ? Ops_[Index].Ordinal : kNone};
    ++T_.ProblemCount;
  }

  // --- The stream ----------------------------------------------------------

  bool Collect() {
    FormStream S(Reg_.Form);
    for (StreamOp Op; S.Next(&Op);)
      if (!Ops_.Push(M_, Op)) return false;
    if (!OpQuestion_.Grow(M_, Ops_.Count)) return false;
    for (UINT32& Q : OpQuestion_) Q = kNone;
    return true;
  }

  // --- One form ------------------------------------------------------------

  void TranslateForm(size_t Begin, size_t End) {
    Places_.Count = 0;
    Hidden_.Count = 0;
    FindQuestions(Begin + 1, End);
    FindPasswordExchanges(Begin + 1, End);
    FindHiddenOperands(Begin + 1, End);

    Append(OpWriter(u::FORM).U16(Ops_[Begin].U16(2)).U16(Ops_[Begin].U16(4)), true);
    if (Hidden_.Count != 0) {
      Append(OpWriter(u::SUPPRESS_IF), true);
      Append(OpWriter(u::TRUE_OP));
      for (const FormPlace& H : Hidden_) {
        OpWriter W(u::NUMERIC);
        W.Question(Bridge(kStringHidden), Bridge(kStringHidden), H.Id, kSetupVarStoreId, H.Offset,
                   u::EFI_IFR_FLAG_READ_ONLY)
            .U8(u::SizeFlag(H.Width) | u::EFI_IFR_DISPLAY_UINT_DEC)
            .Put(0, H.Width)
            .Put(AllOnes(H.Width), H.Width)
            .Put(0, H.Width);
        Append(W);
      }
      this->End();
    }
    Scopes_.Count = 0;
    for (size_t I = Begin + 1; I < End;) I = Statement(I, End);
    if (Scopes_.Count != 0) Note(Problem::ScopeLeftOpen, End);
    while (Scopes_.Count != 0) CloseScope();
    this->End();  // the form
  }

  // Pass 1: the questions of the form, with their UEFI question ids.
  void FindQuestions(size_t Begin, size_t End) {
    for (size_t I = Begin; I < End; ++I) {
      const StreamOp& Op = Ops_[I];
      QuestionEntry Q{};
      Q.FrameworkOp = Op.Number();
      Q.Ordinal = Op.Ordinal;
      Q.FirstOption = Q.OptionCount = 0;
      Q.Exchange = kNone;
      switch (Op.Number()) {
        case ifr::ONE_OF:
        case ifr::CHECKBOX:
        case ifr::NUMERIC:
        case ifr::STRING:
          Q.Role = QuestionRole::Stored;
          Q.Offset = Op.U16(2);
          Q.Width = Op.U8(4);
          if (!StorableQuestion(Op, I)) continue;
          Q.Stored = kTrue;
          break;
        case ifr::PASSWORD:
          Q.Role = QuestionRole::Check;  // until the exchanges are found
          Q.Offset = Op.U16(2);
          Q.Width = Op.U8(4);
          Q.Key = Op.U16(10);
          break;
        case ifr::TEXT:
          if (!(Op.U8(8) & ifr::FLAG_INTERACTIVE) || Op.U16(9) == 0) continue;
          Q.Role = QuestionRole::Action;
          Q.Offset = kNoOffset;
          Q.Key = Op.U16(9);
          break;
        case ifr::REF:
          Q.Role = QuestionRole::Link;
          Q.Offset = kNoOffset;
          break;
        default:
          continue;
      }
      Q.QuestionId = NextId();
      OpQuestion_[I] = UINT32(T_.Questions.Count);
      Push(T_.Questions, Q);
      if (Q.Stored) Push(Places_, FormPlace{Q.Offset, Q.Width, Q.QuestionId});
    }
  }

  bool StorableQuestion(const StreamOp& Op, size_t I) {
    const UINT8 Width = Op.U8(4);
    // A string holds whole characters; a check box one byte; the rest a number.
    const bool Fits = Op.Number() == ifr::STRING     ? Width >= 2 && Width % 2 == 0
                      : Op.Number() == ifr::CHECKBOX ? Width == 1
                                                     : IsUefiWidth(Width);
    if (!Fits) {
      Note(Problem::BadWidth, I);
      return false;
    }
    if (size_t(Op.U16(2)) + Width > T_.NvDataSize) {
      Note(Problem::OutsideRecord, I);
      return false;
    }
    return true;
  }

  UINT16 NextId() {
    if (NextId_ == 0xFFFF) Failed_ = true;  // more questions than ids: cannot be expressed
    return NextId_++;
  }

  // A run of interactive password entries on one place, with nothing but
  // texts, conditions and labels between them.
  void FindPasswordExchanges(size_t Begin, size_t End) {
    size_t Group[kMaxGroup];
    size_t N = 0;
    auto Close = [&] {
      if (N >= 2) MakeExchange(Group, N);
      N = 0;
    };
    for (size_t I = Begin; I < End; ++I) {
      const StreamOp& Op = Ops_[I];
      switch (Op.Number()) {
        case ifr::PASSWORD: {
          if (!(Op.U8(9) & ifr::FLAG_INTERACTIVE)) {
            Close();
            continue;
          }
          if (N != 0 && (Ops_[Group[0]].U16(2) != Op.U16(2) || Ops_[Group[0]].U8(4) != Op.U8(4))) Close();
          if (N == kMaxGroup) Close();
          Group[N++] = I;
          continue;
        }
        case ifr::TEXT:
          if ((Op.U8(8) & ifr::FLAG_INTERACTIVE) && Op.U16(9) != 0) Close();
          continue;
        case ifr::SUPPRESS_IF:
        case ifr::GRAYOUT_IF:
        case ifr::END_IF:
        case ifr::LABEL:
        case ifr::HIDDEN:
          continue;
        default:
          if (!ifr::IsExpressionOp(Op.Number())) Close();
          continue;
      }
    }
    Close();
  }

  void MakeExchange(const size_t* Group, size_t N) {
    QuestionEntry& New = T_.Questions[OpQuestion_[Group[N - 2]]];
    QuestionEntry& Confirm = T_.Questions[OpQuestion_[Group[N - 1]]];
    ExchangeEntry X{New.QuestionId, kNone, 0, New.Key, Confirm.Key, New.Offset, New.Width};
    const UINT32 Index = UINT32(T_.Exchanges.Count);
    New.Role = QuestionRole::Exchange;
    New.Exchange = Index;
    Merge(Confirm, New.QuestionId, Index);
    if (N >= 3) {
      QuestionEntry& Current = T_.Questions[OpQuestion_[Group[0]]];
      X.CurrentOrdinal = Current.Ordinal;
      X.CurrentKey = Current.Key;
      Merge(Current, New.QuestionId, Index);
    }
    Push(T_.Exchanges, X);
  }

  static void Merge(QuestionEntry& Q, UINT16 Id, UINT32 Exchange) {
    Q.Role = QuestionRole::Merged;
    Q.QuestionId = Id;
    Q.Exchange = Exchange;
  }

  // Pass 1: places that conditions read and no question of the form stores.
  void FindHiddenOperands(size_t Begin, size_t End) {
    for (size_t I = Begin; I < End; ++I) {
      Place P[2];
      const size_t N = OperandPlaces(Ops_[I], P);
      for (size_t K = 0; K < N; ++K) {
        if (size_t(P[K].Offset) + P[K].Width > T_.NvDataSize || !IsUefiWidth(P[K].Width)) continue;
        if (FindPlace(Places_, P[K]) != 0 || FindPlace(Hidden_, P[K]) != 0) continue;
        const UINT16 Id = NextId();
        Push(Hidden_, FormPlace{P[K].Offset, P[K].Width, Id});
        QuestionEntry Q{};
        Q.QuestionId = Id;
        Q.Role = QuestionRole::Hidden;
        Q.UefiOp = u::NUMERIC;
        Q.Offset = P[K].Offset;
        Q.Width = P[K].Width;
        Q.Stored = kTrue;
        Q.Ordinal = kNone;
        Q.Exchange = kNone;
        Push(T_.Questions, Q);
      }
    }
  }

  static UINT16 FindPlace(const Array<FormPlace>& A, const Place& P) {
    for (const FormPlace& F : A)
      if (F.Offset == P.Offset && F.Width == P.Width) return F.Id;
    return 0;
  }

  // --- Pass 2: one statement; returns the index after it --------------------

  size_t Statement(size_t I, size_t End) {
    const StreamOp& Op = Ops_[I];
    QuestionEntry* Q = OpQuestion_[I] != kNone ? &T_.Questions[OpQuestion_[I]] : nullptr;
    switch (Op.Number()) {
      case ifr::SUBTITLE:
        Append(OpWriter(u::SUBTITLE).U16(Op.U16(2)).U16(0).U8(0));
        return I + 1;
      case ifr::TEXT:
        if (Q != nullptr) return Action(I, *Q);
        Append(OpWriter(u::TEXT).U16(Op.U16(4)).U16(Op.U16(2)).U16(Op.U16(6)));
        return I + 1;
      case ifr::REF:
        Q->UefiOp = u::REF;
        Append(OpWriter(u::REF).Question(Op.U16(4), Op.U16(6), Q->QuestionId, 0, kNoOffset, 0).U16(Op.U16(2)));
        return I + 1;
      case ifr::ONE_OF:
        return Choice(I, End, Q);
      case ifr::ONE_OF_OPTION:
        Option(I);
        return I + 1;
      case ifr::END_ONE_OF:
        if (Scopes_.Count != 0 && Scopes_.Back().Kind == ScopeKind::Choice)
          CloseScope();
        else
          Note(Problem::UnmatchedEnd, I);
        return I + 1;
      case ifr::CHECKBOX:
        if (Q != nullptr) CheckBox(Op, *Q);
        return I + 1;
      case ifr::NUMERIC:
        if (Q != nullptr) Numeric(Op, *Q);
        return I + 1;
      case ifr::STRING:
        if (Q != nullptr) String(Op, *Q);
        return I + 1;
      case ifr::PASSWORD:
        Password(Op, *Q);
        return I + 1;
      case ifr::SUPPRESS_IF:
      case ifr::GRAYOUT_IF:
        return Condition(I, End);
      case ifr::INCONSISTENT_IF: {
        // UEFI checks inconsistency inside a question's scope only; the
        // Framework's stands alone. Left out with its expression.
        Note(Problem::NotTranslated, I);
        PushScope(Scope{ScopeKind::Dropped, 0, {}, {}});
        size_t J = I + 1;
        while (J < End && ifr::IsExpressionOp(Ops_[J].Number())) ++J;
        return J;
      }
      case ifr::END_IF:
        if (Scopes_.Count != 0 && Scopes_.Back().Kind != ScopeKind::Choice)
          CloseScope();
        else
          Note(Problem::UnmatchedEnd, I);
        return I + 1;
      case ifr::LABEL:
      case ifr::HIDDEN:
        return I + 1;
      case ifr::VARSTORE:
        // The form set's own store (id 0) is "Setup"; another cannot be reached.
        if (Op.U16(18) != 0) Note(Problem::OtherStore, I);
        return I + 1;
      case ifr::VARSTORE_SELECT:
      case ifr::VARSTORE_SELECT_PAIR:
        if (Op.U16(2) != 0) Note(Problem::OtherStore, I);
        return I + 1;
      default:
        Note(Problem::NotTranslated, I);
        return I + 1;
    }
  }

  size_t Action(size_t I, QuestionEntry& Q) {
    const StreamOp& Op = Ops_[I];
    const UINT16 Prompt = UINT16(O_.StringBase + kStringFirstAnswer + kAnswerCount + T_.Composed.Count);
    Push(T_.Composed, ComposedString{Prompt, Op.U16(4), Op.U16(6)});
    Q.UefiOp = u::ACTION;
    Q.Callback = kTrue;
    Append(OpWriter(u::ACTION)
               .Question(Prompt, Op.U16(2), Q.QuestionId, 0, kNoOffset, u::EFI_IFR_FLAG_CALLBACK | ResetFlag(Op.U8(8)))
               .U16(0));
    return I + 1;
  }

  static UINT8 ResetFlag(UINT8 FrameworkFlags) {
    return (FrameworkFlags & ifr::FLAG_RESET_REQUIRED) ? u::EFI_IFR_FLAG_RESET_REQUIRED : 0;
  }
  static UINT8 QuestionFlags(UINT8 FrameworkFlags) {
    return UINT8(((FrameworkFlags & ifr::FLAG_INTERACTIVE) ? u::EFI_IFR_FLAG_CALLBACK : 0) | ResetFlag(FrameworkFlags));
  }

  size_t Choice(size_t I, size_t End, QuestionEntry* Q) {
    const StreamOp& Op = Ops_[I];
    if (Q == nullptr) {  // a width or place UEFI cannot store: the choice is left out whole
      size_t J = I + 1;
      while (J < End && Ops_[J].Number() != ifr::END_ONE_OF) ++J;
      return J < End ? J + 1 : J;
    }
    // Its options, up to END_ONE_OF: the range, flags and defaults the
    // header needs, and their keys for the callbacks.
    const UINT8 Width = Q->Width;
    UINT64 Low = AllOnes(Width), High = 0;
    UINT8 Flags = 0;
    Scope S{ScopeKind::Choice, Width, {}, {}};
    Q->FirstOption = UINT32(T_.Options.Count);
    for (size_t J = I + 1; J < End && Ops_[J].Number() != ifr::END_ONE_OF; ++J) {
      const StreamOp& O = Ops_[J];
      if (O.Number() != ifr::ONE_OF_OPTION) continue;
      const UINT16 Value = O.U16(4);
      const UINT8 F = O.U8(6);
      Low = Value < Low ? Value : Low;
      High = Value > High ? Value : High;
      if ((F & ifr::FLAG_INTERACTIVE) && O.U16(7) != 0) Flags |= u::EFI_IFR_FLAG_CALLBACK;
      Flags |= ResetFlag(F);
      for (UINT8 D = 0; D < 2; ++D)
        if ((F & (D == 0 ? ifr::FLAG_DEFAULT : ifr::FLAG_MANUFACTURING)) && !S.HasDefault[D]) {
          S.HasDefault[D] = kTrue;
          S.Default[D] = Value;
        }
      Push(T_.Options, OptionEntry{Value, O.U16(7), F});
      ++Q->OptionCount;
    }
    if (Low > High) Low = High = 0;
    Q->UefiOp = u::ONE_OF;
    Q->Callback = (Flags & u::EFI_IFR_FLAG_CALLBACK) != 0;
    Append(OpWriter(u::ONE_OF)
               .Question(Op.U16(5), Op.U16(7), Q->QuestionId, kSetupVarStoreId, Q->Offset, Flags)
               .U8(u::SizeFlag(Width))
               .Put(Low, Width)
               .Put(High, Width)
               .Put(0, Width),
           true);
    PushScope(S);
    return I + 1;
  }

  void Option(size_t I) {
    const Scope* Choice = nullptr;
    for (size_t K = Scopes_.Count; K-- > 0;)
      if (Scopes_[K].Kind == ScopeKind::Choice) {
        Choice = &Scopes_[K];
        break;
      }
    if (Choice == nullptr) {
      Note(Problem::OptionOutsideChoice, I);
      return;
    }
    const StreamOp& Op = Ops_[I];
    const UINT8 F = Op.U8(6);
    const UINT8 Flags = UINT8(((F & ifr::FLAG_DEFAULT) ? u::EFI_IFR_OPTION_DEFAULT : 0) |
                              ((F & ifr::FLAG_MANUFACTURING) ? u::EFI_IFR_OPTION_DEFAULT_MFG : 0));
    Append(OpWriter(u::ONE_OF_OPTION)
               .U16(Op.U16(2))
               .U8(Flags)
               .U8(u::ValueType(Choice->Width))
               .Put(Op.U16(4), Choice->Width));
  }

  void Default(UINT16 Id, UINT8 Type, UINT64 Value, UINT8 Width) {
    Append(OpWriter(u::DEFAULT).U16(Id).U8(Type).Put(Value, Width));
  }

  void CheckBox(const StreamOp& Op, QuestionEntry& Q) {
    const UINT8 F = Op.U8(9);
    Q.UefiOp = u::CHECKBOX;
    Q.Key = Op.U16(10);
    Q.Callback = (F & ifr::FLAG_INTERACTIVE) != 0;
    const UINT8 Flags = UINT8(((F & ifr::FLAG_DEFAULT) ? u::EFI_IFR_CHECKBOX_DEFAULT : 0) |
                              ((F & ifr::FLAG_MANUFACTURING) ? u::EFI_IFR_CHECKBOX_DEFAULT_MFG : 0));
    Append(OpWriter(u::CHECKBOX)
               .Question(Op.U16(5), Op.U16(7), Q.QuestionId, kSetupVarStoreId, Q.Offset, QuestionFlags(F))
               .U8(Flags),
           true);
    Default(u::EFI_HII_DEFAULT_CLASS_STANDARD, u::EFI_IFR_TYPE_BOOLEAN, (F & ifr::FLAG_DEFAULT) ? 1 : 0, 1);
    End();
  }

  void Numeric(const StreamOp& Op, QuestionEntry& Q) {
    const UINT8 F = Op.U8(9);
    const UINT8 W = Q.Width;
    const UINT16 Min = Op.U16(12), Max = Op.U16(14);
    UINT16 Value = Op.U16(18);
    if (Max >= Min) Value = Value < Min ? Min : Value > Max ? Max : Value;
    Q.UefiOp = u::NUMERIC;
    Q.Key = Op.U16(10);
    Q.Callback = (F & ifr::FLAG_INTERACTIVE) != 0;
    Append(OpWriter(u::NUMERIC)
               .Question(Op.U16(5), Op.U16(7), Q.QuestionId, kSetupVarStoreId, Q.Offset, QuestionFlags(F))
               .U8(u::SizeFlag(W) | u::EFI_IFR_DISPLAY_UINT_DEC)
               .Put(Min, W)
               .Put(Max, W)
               .Put(Op.U16(16), W),
           true);
    Default(u::EFI_HII_DEFAULT_CLASS_STANDARD, u::ValueType(W), Value, W);
    End();
  }

  void String(const StreamOp& Op, QuestionEntry& Q) {
    const UINT8 F = Op.U8(9);
    const UINT8 Room = UINT8(Q.Width / 2);  // characters the field holds
    const UINT8 Max = Op.U8(13) == 0 || Op.U8(13) > Room ? Room : Op.U8(13);
    const UINT8 Min = Op.U8(12) > Max ? Max : Op.U8(12);
    Q.UefiOp = u::STRING;
    Q.Key = Op.U16(10);
    Q.Callback = (F & ifr::FLAG_INTERACTIVE) != 0;
    Append(OpWriter(u::STRING)
               .Question(Op.U16(5), Op.U16(7), Q.QuestionId, kSetupVarStoreId, Q.Offset, QuestionFlags(F))
               .U8(Min)
               .U8(Max)
               .U8(0));
  }

  void Password(const StreamOp& Op, QuestionEntry& Q) {
    if (Q.Role == QuestionRole::Merged) return;  // asked through its exchange's question
    const UINT8 F = Op.U8(9);
    const bool Interactive = (F & ifr::FLAG_INTERACTIVE) != 0;
    Q.UefiOp = u::PASSWORD;
    Q.Callback = Interactive;
    // No storage: the typed text goes to the callback only. Without a
    // callback there is nowhere for it to go, and the entry cannot be used.
    const UINT8 Flags = Interactive ? UINT8(u::EFI_IFR_FLAG_CALLBACK | ResetFlag(F)) : u::EFI_IFR_FLAG_READ_ONLY;
    const UINT8 Max = Op.U8(13);
    Append(OpWriter(u::PASSWORD)
               .Question(Op.U16(5), Op.U16(7), Q.QuestionId, 0, kNoOffset, Flags)
               .U16(Op.U8(12) > Max ? Max : Op.U8(12))
               .U16(Max));
  }

  // --- Conditions ------------------------------------------------------------

  size_t Condition(size_t I, size_t End) {
    size_t J = I + 1;
    while (J < End && ifr::IsExpressionOp(Ops_[J].Number())) ++J;
    Append(OpWriter(Ops_[I].Number() == ifr::SUPPRESS_IF ? u::SUPPRESS_IF : u::GRAY_OUT_IF), true);
    PushScope(Scope{ScopeKind::Condition, 0, {}, {}});
    const size_t Count = J - (I + 1);
    size_t Steps = 0;
    Steps_.Count = 0;
    if (!Steps_.Grow(M_, Count ? Count : 1)) {
      Failed_ = true;
      return J;
    }
    if (!ToPostfix(&Ops_[I + 1], Count, Steps_.Items, &Steps)) {
      Note(Problem::BadExpression, I);
      Append(OpWriter(u::FALSE_OP));
      return J;
    }
    for (size_t S = 0; S < Steps; ++S) {
      switch (Steps_[S].Kind) {
        case StepKind::Not: Append(OpWriter(u::NOT)); break;
        case StepKind::And: Append(OpWriter(u::AND)); break;
        case StepKind::Or: Append(OpWriter(u::OR)); break;
        case StepKind::Operand: Operand(I + 1 + Steps_[S].Operand); break;
      }
    }
    return J;
  }

  // The question id that stores a place in this form (a question's or a
  // hidden one's); 0 when it has none (a place outside the record).
  UINT16 IdOf(const Place& P) {
    if (const UINT16 Id = FindPlace(Places_, P)) return Id;
    return FindPlace(Hidden_, P);
  }

  void Operand(size_t I) {
    const StreamOp& Op = Ops_[I];
    Place P[2];
    const size_t N = OperandPlaces(Op, P);
    UINT16 Id[2] = {0, 0};
    bool Reachable = true;
    bool UefiWidths = true;
    for (size_t K = 0; K < N; ++K) {
      Reachable = (Id[K] = IdOf(P[K])) != 0 && Reachable;
      UefiWidths = UefiWidths && IsUefiWidth(P[K].Width);
    }
    if (!Reachable) {
      Note(UefiWidths ? Problem::OutsideRecord : Problem::BadWidth, I);
      Append(OpWriter(u::FALSE_OP));
      return;
    }
    switch (Op.Number()) {
      case ifr::TRUE_OP: Append(OpWriter(u::TRUE_OP)); return;
      case ifr::FALSE_OP: Append(OpWriter(u::FALSE_OP)); return;
      case ifr::EQ_ID_VAL: Append(OpWriter(u::EQ_ID_VAL).U16(Id[0]).U16(Op.U16(5))); return;
      case ifr::EQ_ID_ID: Append(OpWriter(u::EQ_ID_ID).U16(Id[0]).U16(Id[1])); return;
      case ifr::EQ_ID_LIST: {
        // Lists longer than one op-code holds: an OR of their parts.
        const size_t Count = ListCount(Op);
        size_t Parts = 0;
        for (size_t First = 0; First < Count || (Count == 0 && Parts == 0); First += u::kMaxListValues) {
          const size_t Take = Count - First < u::kMaxListValues ? Count - First : u::kMaxListValues;
          OpWriter W(u::EQ_ID_VAL_LIST);
          W.U16(Id[0]).U16(Take);
          for (size_t V = 0; V < Take; ++V) W.U16(ListValue(Op, First + V));
          Append(W);
          if (++Parts > 1) Append(OpWriter(u::OR));
          if (Count == 0) break;
        }
        return;
      }
      default:
        Note(Problem::BadExpression, I);
        Append(OpWriter(u::FALSE_OP));
        return;
    }
  }

  // --- Scopes ------------------------------------------------------------------

  void PushScope(const Scope& S) { Push(Scopes_, S); }

  void CloseScope() {
    const Scope S = Scopes_.Back();
    --Scopes_.Count;
    if (S.Kind == ScopeKind::Dropped) return;
    if (S.Kind == ScopeKind::Choice)
      for (UINT16 D = 0; D < 2; ++D)
        if (S.HasDefault[D]) Default(D, u::ValueType(S.Width), S.Default[D], S.Width);
    End();
  }

  static constexpr size_t kMaxGroup = 16;

  const Memory& M_;
  const hii_core::Registration& Reg_;
  const TranslateOptions& O_;
  Translation& T_;
  bool Failed_ = false;
  UINT16 NextId_ = 1;
  Array<StreamOp> Ops_{};
  Array<UINT32> OpQuestion_{};  // by op-code: its entry in T_.Questions, or kNone
  Array<FormPlace> Places_{};   // of the current form
  Array<FormPlace> Hidden_{};
  Array<Scope> Scopes_{};
  Array<ExprStep> Steps_{};
};

}  // namespace

uefi::EFI_STRING_ID DefaultStringBase(size_t TokenCount) {
  const size_t Base = (TokenCount + 0xFF) & ~size_t(0xFF);
  return uefi::EFI_STRING_ID(Base == 0 ? 0x100 : Base > 0xFFFF ? 0xFFFF : Base);
}

EFI_STATUS Translate(const hii_core::Memory& M, const hii_core::Registration& Reg, const TranslateOptions& Options,
                     Translation* Out) {
  Release(M, Out);
  if (!Reg.HasFormSet || Reg.Form.Offsets.Count == 0) return EFI_INVALID_PARAMETER;
  if (Options.StringBase < Reg.TokenCount || Options.StringBase == 0) return EFI_INVALID_PARAMETER;
  // Room for the package header, filled last.
  if (!Out->Form.Grow(M, 4)) return EFI_OUT_OF_RESOURCES;
  EFI_STATUS Status = Translator(M, Reg, Options, *Out).Run();
  if (!IsError(Status) && size_t(Out->StringEnd) < size_t(Options.StringBase) + kStringFirstAnswer)
    Status = EFI_INVALID_PARAMETER;  // the bridge's strings run past id 65535
  if (IsError(Status)) {
    const size_t Problems = Out->ProblemCount;
    ProblemEntry Kept[kKeptProblems];
    hii_core::CopyBytes(Kept, Out->Problems, sizeof Kept);
    Release(M, Out);
    Out->ProblemCount = Problems;
    hii_core::CopyBytes(Out->Problems, Kept, sizeof Kept);
  }
  return Status;
}

void Release(const hii_core::Memory& M, Translation* T) {
  T->Form.Release(M);
  T->Questions.Release(M);
  T->Options.Release(M);
  T->Exchanges.Release(M);
  T->Composed.Release(M);
  hii_core::ZeroBytes(T, sizeof *T);
}

const QuestionEntry* FindQuestion(const Translation& T, uefi::EFI_QUESTION_ID Id) {
  // Entries are in id order but for the merged ones (their exchange's id)
  // and the hidden ones (numbered per form): a scan.
  for (const QuestionEntry& Q : T.Questions)
    if (Q.QuestionId == Id && Q.Role != QuestionRole::Merged) return &Q;
  return nullptr;
}

const char* ProblemName(Problem What) {
  switch (What) {
    case Problem::OutsideForm: return "op-code outside a form";
    case Problem::NotTranslated: return "op-code not translated";
    case Problem::BadWidth: return "width UEFI cannot store";
    case Problem::OutsideRecord: return "place past the record";
    case Problem::OtherStore: return "variable store other than the form set's";
    case Problem::BadExpression: return "condition that cannot be read";
    case Problem::UnmatchedEnd: return "end without its opening op-code";
    case Problem::OptionOutsideChoice: return "option outside a choice";
    case Problem::ScopeLeftOpen: return "condition or choice open at the end of its form";
    case Problem::TooLong: return "form package past 16 MiB";
  }
  return "problem";
}

}  // namespace bridge
