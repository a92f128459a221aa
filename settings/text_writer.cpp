#include "settings/text_format.h"

namespace settings {

BOOLEAN AddProblem(Problems& List, Arena& A, UINTN Line, UINTN Block, const char* Message) {
  return List.Push(A, Problem{Line, Block, A.CopyText(Message, TextLength(Message))});
}

BOOLEAN AddProblem(Problems& List, Arena& A, UINTN Line, UINTN Block, const TextBuilder& Message) {
  return List.Push(A, Problem{Line, Block, A.CopyText(Message.Text(), Message.Length())});
}

void AddBlockPlace(const SettingsFile& File, UINTN Block, TextBuilder& Out) {
  if (File.Json) Out.Add("/settings/").AddNumber(Block);
  else Out.Add("line ").AddNumber(File.Blocks[Block].Line);
}

namespace {

// Lines go out through the sink one at a time; after a failed write,
// nothing more is written.
class LineWriter {
 public:
  LineWriter(const Sink& Out, Arena& A) : Out(Out), Line(A) {}
  TextBuilder& Next() {
    Line.Clear();
    return Line;
  }
  void End() {
    Line.Add('\n');
    if (Good && !Out.Write(Out.Context, Line.Text(), Line.Length())) Good = kFalse;
  }
  BOOLEAN Good = kTrue;

 private:
  const Sink& Out;
  TextBuilder Line;
};

void WriteBlock(const SettingEntry& E, LineWriter& W) {
  W.Next().Add('[').Add(E.Place).Add(']');
  W.End();
  // The subtitle a question stands under tells apart questions of one page
  // with the same prompt (the password entries of each password).
  if (*E.Section && (E.PathCount == 0 || !SameText(E.Section, E.Path[E.PathCount - 1]))) {
    W.Next().Add("# section: ").Add(E.Section);
    W.End();
  }
  W.Next().Add("kind ").Add(KindName(E.Kind));
  W.End();
  if (E.VarId != 0) {
    W.Next().Add("store ").Add(E.StoreName);
    W.End();
  }
  W.Next().Add("offset ").AddNumber(E.Offset);
  W.End();
  W.Next().Add("width ").AddNumber(E.Width);
  W.End();
  if (E.Kind == QuestionKind::Callback) {
    TextBuilder& L = W.Next().Add("# answered by the driver's callback");
    if (E.Key) L.Add(" (key ").AddNumber(E.Key).Add(')');
    L.Add(": a settings file carries no value for it");
    W.End();
  } else if (E.HasValue) {
    W.Next().Add("value ").Add(E.ValueText);
    W.End();
  } else {
    W.Next().Add("# no value: its bytes lie past the end of \"").Add(E.StoreName).Add('"');
    W.End();
  }
  if (E.HasDefault) {
    W.Next().Add("# default: ").Add(E.DefaultText);
    W.End();
  }
  for (UINTN I = 0; I < E.OptionCount; ++I) {
    const OptionEntry& O = E.Options[I];
    TextBuilder& L = W.Next().Add("# option ").AddNumber(O.Value).Add(" = ").Add(O.Text);
    if (E.HasValue && O.Value == E.Number) L.Add(" (current)");
    if (O.Hidden) L.Add(" (hidden)");
    W.End();
  }
  if (E.Kind == QuestionKind::Numeric) {
    W.Next().Add("# range: ").AddNumber(E.Minimum).Add(" to ").AddNumber(E.Maximum).Add(", step ").AddNumber(E.Step);
    W.End();
  }
  if (E.Kind == QuestionKind::String) {
    W.Next().Add("# length: ").AddNumber(E.MinSize).Add(" to ").AddNumber(E.MaxSize).Add(" characters");
    W.End();
  }
  TextBuilder& L = W.Next().Add("# state: ").Add(StateName(E.State));
  if (*E.Why) L.Add(" (").Add(E.Why).Add(')');
  W.End();
}

}  // namespace

BOOLEAN WriteText(const Document& D, const char* Writer, const Sink& Out, Arena& A) {
  LineWriter W(Out, A);
  W.Next().Add("# Setup settings, written by ").Add(Writer).Add('.');
  W.End();
  W.Next().Add("# An import reads the lines that do not start with #: this header, one block");
  W.End();
  W.Next().Add("# per question (its place in the pages and its prompt, then its kind, offset,");
  W.End();
  W.Next().Add("# width and value) and the closing \"end\". The comments of a block (default,");
  W.End();
  W.Next().Add("# options, range, state) are for reading only.");
  W.End();
  W.Next().Add("settings-file ").AddNumber(kFormatVersion);
  W.End();
  W.Next().Add("fingerprint ").Add(D.FingerprintText);
  W.End();
  W.Next().Add("language ").AddUcs2(D.Language, D.Language[2] ? 3 : 0);
  W.End();
  for (UINTN S = 0; S < D.FormSetCount; ++S) {
    W.Next().Add("formset ").AddNumber(D.FormSets[S].Class).Add(' ').Add(D.FormSets[S].Title);
    W.End();
  }
  for (UINTN I = 0; I < D.SettingCount; ++I) {
    W.Next();
    W.End();
    WriteBlock(D.Settings[I], W);
  }
  W.Next();
  W.End();
  W.Next().Add("end");
  W.End();
  return W.Good && !A.Failed();
}

}  // namespace settings
