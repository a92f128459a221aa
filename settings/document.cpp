#include "settings/document.h"

#include "settings/fingerprint.h"

namespace settings {

namespace {

BOOLEAN IsDigits(const char* Text) {
  if (*Text == 0) return kFalse;
  for (; *Text; ++Text)
    if (*Text < '0' || *Text > '9') return kFalse;
  return kTrue;
}

// Whether an option's text stands for its value in a file: a word no other
// option of the choice has, that cannot be taken for a number or a quoted
// text.
BOOLEAN TextNamesOption(const SettingEntry& E, UINTN Index) {
  const char* Text = E.Options[Index].Text;
  if (*Text == 0 || *Text == '"' || IsDigits(Text)) return kFalse;
  for (UINTN I = 0; I < E.OptionCount; ++I)
    if (I != Index && SameText(E.Options[I].Text, Text)) return kFalse;
  return kTrue;
}

const char* Utf8Of(const CHAR16* Text, Arena& A) {
  TextBuilder B(A);
  UINTN Length = 0;
  while (Text && Text[Length]) ++Length;
  if (Text) B.AddUcs2(Text, Length);
  return A.CopyText(B.Text(), B.Length());
}

const char* TokenText(const TextSource& Texts, UINTN FormSet, STRING_REF Token, const CHAR16* Language, Arena& A) {
  TextBuilder B(A);
  AddTokenText(Texts, FormSet, Token, Language, B);
  return A.CopyText(B.Text(), B.Length());
}

// The title of a form on the way to a question: its own, else the prompt
// of the link to it, else its number.
const char* FormTitle(const Model& M, UINTN F, const TextSource& Texts, const CHAR16* Language, Arena& A) {
  const Form& Page = M.Forms[F];
  const char* Title = TokenText(Texts, Page.FormSet, Page.Title, Language, A);
  if (*Title == 0 && Page.ParentLink != kNone)
    Title = TokenText(Texts, Page.FormSet, M.Links[Page.ParentLink].Prompt, Language, A);
  if (*Title != 0) return Title;
  TextBuilder B(A);
  B.Add("form ").AddNumber(Page.Id);
  return A.CopyText(B.Text(), B.Length());
}

BOOLEAN FillPath(const Document& D, SettingEntry& E, const Question& Q, const TextSource& Texts, Arena& A) {
  const Model& M = D.Questions;
  constexpr UINTN kDeepest = 32;
  UINTN Chain[kDeepest];
  UINTN Steps = 0;
  for (UINTN F = Q.Form; F != kNone && Steps < kDeepest;
       F = M.Forms[F].ParentLink == kNone ? kNone : M.Links[M.Forms[F].ParentLink].FromForm)
    Chain[Steps++] = F;
  // The form set's first form is the page itself, named by the form set's
  // title; a form no link leads to keeps its own title.
  const UINTN Root = Chain[Steps - 1];
  const BOOLEAN RootIsPage = M.Forms[Root].Reached;
  const char** Path = A.NewArray<const char*>(Steps + 1);
  if (Path == nullptr) return kFalse;
  UINTN Count = 0;
  Path[Count++] = D.FormSets[Q.FormSet].Title;
  for (UINTN S = RootIsPage ? Steps - 1 : Steps; S > 0; --S) Path[Count++] = FormTitle(M, Chain[S - 1], Texts, D.Language, A);
  E.Path = Path;
  E.PathCount = Count;
  E.Prompt = TokenText(Texts, Q.FormSet, Q.Prompt, D.Language, A);
  E.Section = TokenText(Texts, Q.FormSet, Q.Section, D.Language, A);
  TextBuilder Place(A);
  for (UINTN I = 0; I < Count; ++I) Place.Add(Path[I]).Add(" > ");
  Place.Add(E.Prompt);
  E.Place = A.CopyText(Place.Text(), Place.Length());
  return kTrue;
}

void FillValue(const Document& D, SettingEntry& E, const Question& Q, Arena& A) {
  E.HasValue = kFalse;
  if (Q.Kind == QuestionKind::Callback) return;
  TextBuilder Text(A);
  if (Q.Kind == QuestionKind::String) {
    const UINT8* Bytes = D.Values.Bytes(Q.FormSet, Q.VarId, Q.Offset, Q.Width);
    if (Bytes == nullptr) return;
    const UINTN Units = Q.Width / 2;
    CHAR16* Chars = A.NewArray<CHAR16>(Units ? Units : 1);
    if (Chars == nullptr) return;
    UINTN Length = 0;
    while (Length < Units && (Chars[Length] = CHAR16(Bytes[2 * Length] | (Bytes[2 * Length + 1] << 8))) != 0) ++Length;
    E.Text = Chars;
    E.TextLength = Length;
    AddQuotedText(Chars, Length, Text);
  } else {
    if (!D.Values.Read(Q.FormSet, Q.VarId, Q.Offset, Q.Width, &E.Number)) return;
    AddNumberValueText(E, E.Number, Text);
  }
  E.HasValue = kTrue;
  E.ValueText = A.CopyText(Text.Text(), Text.Length());
}

}  // namespace

void AddNumberValueText(const SettingEntry& E, UINT64 Number, TextBuilder& Out) {
  if (E.Kind == QuestionKind::OneOf) {
    for (UINTN I = 0; I < E.OptionCount; ++I)
      if (E.Options[I].Value == Number && TextNamesOption(E, I)) {
        Out.Add(E.Options[I].Text);
        return;
      }
  } else if (E.Kind == QuestionKind::CheckBox && Number <= 1) {
    Out.Add(Number ? "on" : "off");
    return;
  }
  Out.AddNumber(Number);
}

void AddQuotedText(const CHAR16* Text, UINTN Length, TextBuilder& Out) {
  Out.Add('"');
  for (UINTN I = 0; I < Length; ++I) {
    const CHAR16 C = Text[I];
    switch (C) {
      case u'"': Out.Add("\\\""); continue;
      case u'\\': Out.Add("\\\\"); continue;
      case u'\n': Out.Add("\\n"); continue;
      case u'\r': Out.Add("\\r"); continue;
      case u'\t': Out.Add("\\t"); continue;
      default: break;
    }
    // Control characters, and halves of surrogate pairs that UTF-8 cannot
    // carry alone, as escapes, so that the text comes back unchanged.
    if (C < 0x20 || C == 0x7F || (C >= 0xD800 && C <= 0xDFFF)) Out.Add("\\u").AddHex(C, 4);
    else Out.AddUcs2(&C, 1);
  }
  Out.Add('"');
}

BOOLEAN BuildDocument(const FormSetView* Sets, UINTN SetCount, const TextSource& Texts, const CHAR16* Language,
                      Arena& A, Document* Out) {
  *Out = Document{};
  Document& D = *Out;
  for (UINTN I = 0; I < 3 && Language && Language[I]; ++I) D.Language[I] = Language[I];
  D.Fingerprint = FormPackFingerprint(Sets, SetCount);
  FingerprintText(D.Fingerprint, D.FingerprintText);
  if (!BuildModel(Sets, SetCount, A, &D.Questions) || !D.Values.Attach(Sets, SetCount, A)) return kFalse;

  FormSetEntry* FormSets = A.NewArray<FormSetEntry>(SetCount ? SetCount : 1);
  if (FormSets == nullptr) return kFalse;
  for (UINTN S = 0; S < SetCount; ++S)
    FormSets[S] = FormSetEntry{Sets[S].Class, Sets[S].Guid, TokenText(Texts, S, Sets[S].Title, D.Language, A)};
  D.FormSets = FormSets;
  D.FormSetCount = SetCount;

  const Model& M = D.Questions;
  SettingEntry* Entries = A.NewArray<SettingEntry>(M.Order.Count ? M.Order.Count : 1);
  if (Entries == nullptr) return kFalse;
  for (UINTN I = 0; I < M.Order.Count; ++I) {
    const Question& Q = M.Questions[M.Order[I]];
    SettingEntry& E = Entries[I];
    E.Question = M.Order[I];
    E.Kind = Q.Kind;
    E.VarId = Q.VarId;
    E.Offset = Q.Offset;
    E.Width = Q.Width;
    E.Key = Q.Key;
    E.Minimum = Q.Minimum;
    E.Maximum = Q.Maximum;
    E.Step = Q.Step;
    E.MinSize = Q.MinSize;
    E.MaxSize = Q.MaxSize;
    const VarStoreRef* Store = D.Values.Store(Q.FormSet, Q.VarId);
    E.StoreName = Utf8Of(Store ? Store->Name : nullptr, A);
    if (!FillPath(D, E, Q, Texts, A)) return kFalse;
    if (Q.Kind == QuestionKind::OneOf) {
      OptionEntry* Options = A.NewArray<OptionEntry>(Q.OptionCount ? Q.OptionCount : 1);
      if (Options == nullptr) return kFalse;
      for (UINTN K = 0; K < Q.OptionCount; ++K)
        Options[K] = OptionEntry{Q.Options[K].Value, TokenText(Texts, Q.FormSet, Q.Options[K].Text, D.Language, A),
                                 OptionHidden(M, D.Values, Q.Options[K])};
      E.Options = Options;
      E.OptionCount = Q.OptionCount;
    }
    FillValue(D, E, Q, A);
    if (Q.Kind != QuestionKind::Callback && Q.Kind != QuestionKind::String && DefaultOf(Q, &E.Default)) {
      E.HasDefault = kTrue;
      TextBuilder Default(A);
      AddNumberValueText(E, E.Default, Default);
      E.DefaultText = A.CopyText(Default.Text(), Default.Length());
    }
    TextBuilder Why(A);
    E.State = StateOf(M, D.Values, Q, Texts, D.Language, &Why);
    E.Why = A.CopyText(Why.Text(), Why.Length());
    if (E.ValueText == nullptr) E.ValueText = "";
    if (E.DefaultText == nullptr) E.DefaultText = "";
  }
  D.Settings = Entries;
  D.SettingCount = M.Order.Count;
  return !A.Failed();
}

}  // namespace settings
