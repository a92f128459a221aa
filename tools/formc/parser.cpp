// The form-set language: a formset with its identity, one variable store
// bound to a typedef struct, default bytes, and forms of statements. The
// parser checks each form set on its own (names, numbers, widths, ranges,
// duplicates) and produces the op-codes; cross-form-set checks are the
// compiler's.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <optional>
#include <set>

#include "formset.h"
#include "services/ifr_opcodes.h"
#include "lexer.h"

namespace formc {

namespace {

// A field reference resolved to bytes of the variable. For a whole array Width covers all its
// elements, while for an indexed element it equals ElementWidth. With UINT16 B[3] at offset 1, B
// has offset 1 and width 6, and B[2] has offset 5 and width 2.
struct VarRef {
  uint32_t Offset = 0;
  uint32_t Width = 0;
  bool WholeArray = false;  // names an array field without an index
  uint32_t ElementWidth = 0;
  std::string Spelling;
  Location Where;
};

// K tells which of the other members is meaningful. A string token uses two of them: Number holds
// its resolved number and Name its spelling.
struct Value {
  enum class Kind { Number, Token, Guid, Var, Name } K = Kind::Number;
  uint64_t Number = 0;
  EFI_GUID Guid{};
  VarRef Var;
  std::string Name;  // Name kind, or the token's name
  Location Where;
};

struct Attr {
  std::string Key;
  Value V;
  Location Where;
};

// The wording completes "must be ..., not ..." in the messages of Attrs::Optional.
const char* KindName(Value::Kind K) {
  switch (K) {
    case Value::Kind::Number: return "a number";
    case Value::Kind::Token: return "STRING_TOKEN(...)";
    case Value::Kind::Guid: return "a GUID";
    case Value::Kind::Var: return "a variable field";
    case Value::Kind::Name: return "a name";
  }
  return "?";
}

const std::map<std::string, uint8_t>& FlagNames() {
  static const std::map<std::string, uint8_t> Names = {
      {"DEFAULT", ifr::FLAG_DEFAULT},         {"MANUFACTURING", ifr::FLAG_MANUFACTURING},
      {"INTERACTIVE", ifr::FLAG_INTERACTIVE}, {"NV_ACCESS", ifr::FLAG_NV_ACCESS},
      {"RESET_REQUIRED", ifr::FLAG_RESET_REQUIRED}, {"LATE_CHECK", ifr::FLAG_LATE_CHECK},
  };
  return Names;
}

// Returns 0 for an unknown type, which ParseStruct turns into an error. Signed and unsigned types
// of one size are treated alike, as only the width is kept.
uint32_t TypeWidth(const std::string& Type) {
  static const std::map<std::string, uint32_t> Widths = {
      {"UINT8", 1},  {"INT8", 1},   {"CHAR8", 1},  {"BOOLEAN", 1}, {"UINT16", 2}, {"INT16", 2},
      {"CHAR16", 2}, {"UINT32", 4}, {"INT32", 4},  {"UINT64", 8},  {"INT64", 8},
  };
  const auto It = Widths.find(Type);
  return It == Widths.end() ? 0 : It->second;
}

// Attributes of one statement, taken by name with the kind each must have.
class Attrs {
 public:
  // Taken_ is sized from the member List_, not from the parameter, which has been moved from by
  // then. This relies on List_ being declared before Taken_.
  Attrs(std::vector<Attr> List, std::string Statement, const Location& Where)
      : List_(std::move(List)), Statement_(std::move(Statement)), Where_(Where), Taken_(List_.size(), false) {}

  // Finds the first attribute with this key that has not been taken, and takes it. Calling again
  // with the same key yields the next one, which is how text reads its two columns. A wrong kind
  // is an error even though the attribute is optional. The pointer refers into List_, so it must
  // not outlive this object.
  const Attr* Optional(const std::string& Key, Value::Kind Kind) {
    const Attr* Found = nullptr;
    for (size_t I = 0; I < List_.size(); ++I) {
      if (List_[I].Key != Key || Taken_[I]) continue;
      Taken_[I] = true;
      if (List_[I].V.K != Kind)
        Fail(List_[I].Where, Key + " of " + Statement_ + " must be " + KindName(Kind) + ", not " + KindName(List_[I].V.K));
      Found = &List_[I];
      break;
    }
    return Found;
  }
  const Attr& Required(const std::string& Key, Value::Kind Kind) {
    const Attr* A = Optional(Key, Kind);
    if (!A) Fail(Where_, Statement_ + " needs " + Key);
    return *A;
  }
  // Default is returned as it is when the attribute is absent; only a written value is checked
  // against Max.
  uint64_t Number(const std::string& Key, uint64_t Default, uint64_t Max) {
    const Attr* A = Optional(Key, Value::Kind::Number);
    if (!A) return Default;
    return Checked(*A, Max);
  }
  uint64_t RequiredNumber(const std::string& Key, uint64_t Max) { return Checked(Required(Key, Value::Kind::Number), Max); }
  // Every attribute was used once; repeats and unknown names are errors.
  void Done() {
    // Call this after the last attribute has been taken, since whatever is still untaken counts as
    // an error. An earlier attribute with the same key makes it a repeat, otherwise the name is
    // unknown to the statement.
    for (size_t I = 0; I < List_.size(); ++I) {
      if (Taken_[I]) continue;
      bool Repeat = false;
      for (size_t J = 0; J < I; ++J) Repeat |= List_[J].Key == List_[I].Key;
      Fail(List_[I].Where, (Repeat ? "repeated attribute " : "unknown attribute ") + List_[I].Key + " in " + Statement_);
    }
  }

 private:
  uint64_t Checked(const Attr& A, uint64_t Max) {
    if (A.V.Number > Max)
      Fail(A.Where, A.Key + " = " + std::to_string(A.V.Number) + " does not fit " +
                        (Max == 0xFF ? "8 bits" : Max == 0xFFFF ? "16 bits" : "its field"));
    return A.V.Number;
  }

  // Declaration order matters here: List_ must be initialized before Taken_, whose size comes from
  // it.
  std::vector<Attr> List_;
  std::string Statement_;
  Location Where_;
  std::vector<bool> Taken_;
};

class Parser {
 public:
  Parser(std::vector<Token> Tokens, const StringTable& Strings) : T_(std::move(Tokens)), Strings_(Strings) {}

  // Typedefs and the form set may come in either order, but a varstore finds only structs defined
  // before it. The result is moved out of Fs_, so a Parser serves for one run.
  FormSet Run() {
    bool Seen = false;
    while (!AtEnd()) {
      if (IsWord("typedef")) {
        ParseStruct();
      } else if (IsWord("formset")) {
        if (Seen) Fail(Peek().Where, "a file holds one form set");
        Seen = true;
        ParseFormSetBody();
      } else {
        Fail(Peek().Where, "expected 'formset' or 'typedef', found " + Describe(Peek()));
      }
    }
    if (!Seen) Fail(Peek().Where, "no formset in this file");
    return std::move(Fs_);
  }

 private:
  // ---- token access ----
  const Token& Peek(size_t Ahead = 0) const { return T_[std::min(P_ + Ahead, T_.size() - 1)]; }
  bool AtEnd() const { return Peek().Kind == TokenKind::End; }
  // Stays on the last token once it is reached, so loops that consume tokens keep seeing End and
  // can report it. The token is returned by copy.
  Token Next() {
    const Token& Tok = Peek();
    if (P_ < T_.size() - 1) ++P_;
    return Tok;
  }
  bool IsWord(const std::string& W, size_t Ahead = 0) const {
    return Peek(Ahead).Kind == TokenKind::Identifier && Peek(Ahead).Text == W;
  }
  bool IsPunct(const std::string& W, size_t Ahead = 0) const {
    return Peek(Ahead).Kind == TokenKind::Punct && Peek(Ahead).Text == W;
  }
  // Accepts a keyword or punctuation alike. Numbers are excluded because their Text is the number
  // as written, and End because it stands for no source text.
  Token Expect(const std::string& Text, const std::string& Context) {
    if (Peek().Text != Text || Peek().Kind == TokenKind::Number || Peek().Kind == TokenKind::End)
      Fail(Peek().Where, "expected '" + Text + "' " + Context + ", found " + Describe(Peek()));
    return Next();
  }
  Token ExpectIdentifier(const std::string& What) {
    if (Peek().Kind != TokenKind::Identifier) Fail(Peek().Where, "expected " + What + ", found " + Describe(Peek()));
    return Next();
  }
  uint64_t ExpectNumber(const std::string& What, uint64_t Max) {
    if (Peek().Kind != TokenKind::Number) Fail(Peek().Where, "expected " + What + ", found " + Describe(Peek()));
    const Token N = Next();
    if (N.Value > Max) Fail(N.Where, What + " " + N.Text + " does not fit " + (Max == 0xFF ? "8 bits" : "16 bits"));
    return N.Value;
  }

  // ---- typedef struct { ... } NAME; ----
  void ParseStruct() {
    const Location At = Next().Where;
    Expect("struct", "after typedef");
    if (Peek().Kind == TokenKind::Identifier) Next();  // optional tag
    Expect("{", "to open the struct");
    StructDef S;
    S.Where = At;
    // An unfinished struct cannot loop forever: at End the request for a field type fails.
    while (!IsPunct("}")) {
      const Token Type = ExpectIdentifier("a field type");
      const uint32_t W = TypeWidth(Type.Text);
      if (W == 0) Fail(Type.Where, "unknown field type " + Type.Text);
      const Token Name = ExpectIdentifier("a field name");
      // The field starts where the struct ends so far, with no alignment gap. UINT8 A; UINT16
      // B[3]; UINT8 C; gives offsets 0, 1 and 7 and a size of 8.
      StructField F{Name.Text, S.Size, W, 1, false, Name.Where};
      if (IsPunct("[")) {
        Next();
        const uint64_t Count = ExpectNumber("an array length", 0xFFFF);
        if (Count == 0) Fail(Name.Where, "array " + Name.Text + " has no elements");
        Expect("]", "after the array length");
        F.Count = uint32_t(Count);
        F.IsArray = true;
      }
      Expect(";", "after the field " + Name.Text);
      if (S.Find(F.Name)) Fail(Name.Where, "duplicate field " + F.Name);
      S.Size += F.Width();
      S.Fields.push_back(F);
    }
    Next();
    const Token Name = ExpectIdentifier("the struct's type name");
    Expect(";", "after the struct");
    S.Name = Name.Text;
    // The name is known only after the closing brace, so the repeat check has to wait until here.
    if (Structs_.count(S.Name)) Fail(Name.Where, "struct " + S.Name + " is defined twice");
    Structs_[S.Name] = std::move(S);
  }

  // ---- values and attribute lists ----
  Value ParseValue() {
    Value V;
    V.Where = Peek().Where;
    if (IsWord("STRING_TOKEN")) {
      Next();
      Expect("(", "after STRING_TOKEN");
      const Token Name = ExpectIdentifier("a string token name");
      Expect(")", "after the string token name");
      // Token names are resolved at once, so an unknown one is reported where it is written and
      // the op-codes need numbers only.
      const auto Number = Strings_.Find(Name.Text);
      if (!Number) Fail(Name.Where, "unknown string token " + Name.Text);
      V.K = Value::Kind::Token;
      V.Number = *Number;
      V.Name = Name.Text;
      return V;
    }
    if (IsPunct("{")) {
      V.K = Value::Kind::Guid;
      V.Guid = ParseGuid();
      return V;
    }
    if (Peek().Kind == TokenKind::Identifier && IsPunct(".", 1)) {
      V.K = Value::Kind::Var;
      V.Var = ParseVarRef();
      return V;
    }
    if (Peek().Kind == TokenKind::Number || (Peek().Kind == TokenKind::Identifier && FlagNames().count(Peek().Text))) {
      V.K = Value::Kind::Number;
      V.Number = FlagTerm();
      // Numbers and flag names mix freely around the bar: 0 | INTERACTIVE has the value of
      // INTERACTIVE.
      while (IsPunct("|")) {
        Next();
        V.Number |= FlagTerm();
      }
      return V;
    }
    if (Peek().Kind == TokenKind::Identifier) {
      V.K = Value::Kind::Name;
      V.Name = Next().Text;
      return V;
    }
    Fail(Peek().Where, "expected a value, found " + Describe(Peek()));
  }

  uint64_t FlagTerm() {
    if (Peek().Kind == TokenKind::Number) return Next().Value;
    const Token Name = ExpectIdentifier("a number or flag name");
    const auto It = FlagNames().find(Name.Text);
    if (It == FlagNames().end()) Fail(Name.Where, "unknown flag " + Name.Text);
    return It->second;
  }

  // Takes the nested form { a, b, c, { eight bytes } }. Each field is checked against its own
  // width before it is narrowed, so the casts lose nothing.
  EFI_GUID ParseGuid() {
    Expect("{", "to open the GUID");
    EFI_GUID G{};
    G.Data1 = uint32_t(ExpectNumber("the GUID's first field", 0xFFFFFFFFull));
    Expect(",", "in the GUID");
    G.Data2 = uint16_t(ExpectNumber("the GUID's second field", 0xFFFF));
    Expect(",", "in the GUID");
    G.Data3 = uint16_t(ExpectNumber("the GUID's third field", 0xFFFF));
    Expect(",", "in the GUID");
    Expect("{", "to open the GUID's last eight bytes");
    for (int I = 0; I < 8; ++I) {
      if (I) Expect(",", "between the GUID's bytes");
      G.Data4[I] = uint8_t(ExpectNumber("a GUID byte", 0xFF));
    }
    Expect("}", "after the GUID's eight bytes");
    Expect("}", "to close the GUID");
    return G;
  }

  // Resolves STORE.Field or STORE.Field[Index] against the varstore, which must therefore come
  // first in the source. It does not compare the result with the variable's size; callers use
  // CheckInVariable for that.
  VarRef ParseVarRef() {
    const Token Store = ExpectIdentifier("a variable store name");
    Expect(".", "after the variable store name");
    const Token Field = ExpectIdentifier("a field name");
    VarRef R;
    R.Where = Store.Where;
    R.Spelling = Store.Text + "." + Field.Text;
    if (!Fs_.HasVariable) Fail(Store.Where, "no varstore is declared before " + R.Spelling);
    if (Store.Text != Fs_.Variable.Name) Fail(Store.Where, Store.Text + " is not the variable store of this form set");
    const StructField* F = Fs_.Variable.Find(Field.Text);
    if (!F) Fail(Field.Where, Store.Text + " has no field " + Field.Text);
    R.Offset = F->Offset;
    R.Width = F->Width();
    R.ElementWidth = F->ElementWidth;
    R.WholeArray = F->IsArray;
    if (IsPunct("[")) {
      Next();
      const uint64_t Index = ExpectNumber("an array index", 0xFFFF);
      Expect("]", "after the array index");
      if (!F->IsArray) Fail(Field.Where, R.Spelling + " is not an array");
      // Indexes run from 0 to Count - 1.
      if (Index >= F->Count)
        Fail(Field.Where, "index " + std::to_string(Index) + " is outside " + R.Spelling + "[" + std::to_string(F->Count) + "]");
      // An element narrows the reference: with two-byte elements, index 3 adds 6 to the offset and
      // the width becomes 2.
      R.Offset += uint32_t(Index) * F->ElementWidth;
      R.Width = F->ElementWidth;
      R.WholeArray = false;
      R.Spelling += "[" + std::to_string(Index) + "]";
    }
    return R;
  }

  // name = value { , name = value } [,]  -- stops before anything else.
  std::vector<Attr> ParseAttrs() {
    std::vector<Attr> List;
    // Two tokens of lookahead tell an attribute from a following keyword such as option or
    // endnumeric. "==" is a token of its own and does not match "=".
    while (Peek().Kind == TokenKind::Identifier && IsPunct("=", 1)) {
      Attr A;
      A.Where = Peek().Where;
      A.Key = Next().Text;
      Next();
      A.V = ParseValue();
      List.push_back(std::move(A));
      if (!IsPunct(",")) {
        // Without this test a forgotten comma would end the list quietly, and the error would
        // appear later as an unexpected token.
        if (Peek().Kind == TokenKind::Identifier && IsPunct("=", 1))
          Fail(Peek().Where, "missing ',' before " + Describe(Peek()));
        break;
      }
      Next();
    }
    return List;
  }

  // The semicolon between the attributes and the closing keyword is optional; the one after the
  // keyword is required.
  void EndWith(const std::string& Keyword) {
    if (IsPunct(";")) Next();
    Expect(Keyword, "to close the question");
    Expect(";", "after " + Keyword);
  }

  // ---- the form set ----
  void ParseFormSetBody() {
    const Location At = Next().Where;
    Fs_.Where = At;
    Attrs A(ParseAttrs(), "formset", At);
    Fs_.Guid = A.Required("guid", Value::Kind::Guid).V.Guid;
    Fs_.Title = uint16_t(A.Required("title", Value::Kind::Token).V.Number);
    Fs_.Help = uint16_t(A.Required("help", Value::Kind::Token).V.Number);
    Fs_.Class = uint16_t(A.RequiredNumber("class", 0xFFFF));
    Fs_.SubClass = uint16_t(A.Number("subclass", 0, 0xFFFF));
    A.Done();

    // The forms are collected apart from Fs_.Ops because FORM_SET must come first, yet its
    // nv_data_size is known only after the varstore has been read.
    std::vector<IfrOp> Body;
    while (true) {
      if (IsWord("varstore")) {
        ParseVarStore();
      } else if (IsWord("default")) {
        ParseDefault();
      } else if (IsWord("form")) {
        ParseForm(Body);
      } else if (IsWord("endformset")) {
        break;
      } else {
        Fail(Peek().Where, "expected varstore, default, form or endformset, found " + Describe(Peek()));
      }
    }
    const Location EndAt = Next().Where;
    Expect(";", "after endformset");

    // Checked after the last form, so a goto may name a form defined further down.
    for (const NumberUse& G : Gotos_)
      if (!FormIdsSeen_.count(G.Value))
        Fail(G.Where, "goto names form " + std::to_string(G.Value) + ", which this form set does not define");

    // Without a varstore the data size is 0. The form-set GUID travels in Head.Guid, since the
    // value list holds numbers only.
    IfrOp Head = MakeOp(ifr::FORM_SET, At, {{"form_set_title", Fs_.Title}, {"help", Fs_.Help}, {"callback_handle", 0},
                                            {"class", Fs_.Class}, {"sub_class", Fs_.SubClass},
                                            {"nv_data_size", Fs_.HasVariable ? Fs_.VariableSize : 0}});
    Head.Guid = Fs_.Guid;
    Fs_.Ops.push_back(Head);
    Fs_.Ops.insert(Fs_.Ops.end(), Body.begin(), Body.end());
    Fs_.Ops.push_back(MakeOp(ifr::END_FORM_SET, EndAt, {}));
  }

  void ParseVarStore() {
    const Location At = Next().Where;
    const Token Struct = ExpectIdentifier("the struct of the variable store");
    if (Fs_.HasVariable) Fail(At, "a form set has one varstore");
    const auto It = Structs_.find(Struct.Text);
    if (It == Structs_.end()) Fail(Struct.Where, "unknown struct " + Struct.Text);
    std::vector<Attr> List;
    if (IsPunct(",")) {
      Next();
      List = ParseAttrs();
    }
    Expect(";", "after the varstore");
    Attrs A(std::move(List), "varstore", At);
    Fs_.VariableId = uint16_t(A.Number("varid", 0, 0xFFFF));
    if (Fs_.VariableId != 0) Fail(At, "only variable id 0, the form set's own variable, is supported");
    const std::string Name = A.Required("name", Value::Kind::Name).V.Name;
    Fs_.VariableName = std::u16string(Name.begin(), Name.end());
    Fs_.VariableGuid = A.Required("guid", Value::Kind::Guid).V.Guid;
    const Attr* SizeAttr = A.Optional("size", Value::Kind::Number);
    // An explicit size overrides the struct's own, in either direction. CheckInVariable works with
    // this size, so when it is smaller than the struct, fields beyond it cannot be used.
    const uint64_t Size = SizeAttr ? SizeAttr->V.Number : It->second.Size;
    if (Size > 0xFFFF) Fail(SizeAttr ? SizeAttr->Where : At, "the variable store is larger than 65535 bytes");
    Fs_.VariableSize = uint32_t(Size);
    A.Done();
    if (Fs_.VariableSize == 0) Fail(At, "the variable store has no bytes");
    // Set after the checks above, and it opens the way for ParseVarRef, which refuses references
    // while it is false. The struct is copied, so Fs_ does not depend on Structs_ once the parser
    // is gone.
    Fs_.HasVariable = true;
    Fs_.Variable = It->second;
  }

  // default SETUP_DATA.Field = value;
  void ParseDefault() {
    const Location At = Next().Where;
    const VarRef R = ParseVarRef();
    Expect("=", "after the default's field");
    // A plain number is required; flag names and bar expressions are not accepted here.
    if (Peek().Kind != TokenKind::Number) Fail(Peek().Where, "expected the default value, found " + Describe(Peek()));
    const uint64_t V = Next().Value;
    Expect(";", "after the default");
    CheckInVariable(R);
    // The width is that of the whole reference. For a field wider than one element, such as an
    // unindexed UINT8 array of 4, the value spans the array low byte first: 1 becomes 01 00 00 00.
    if (R.Width < 8 && (V >> (8 * R.Width)) != 0)
      Fail(At, "default " + std::to_string(V) + " does not fit " + R.Spelling + " (" + std::to_string(R.Width) + " bytes)");
    AddDefault(R, V, At);
  }

  // The last byte must lie inside too: in an 8-byte variable a two-byte field at offset 6 passes,
  // but at offset 7 it fails because 7 + 2 is 9.
  void CheckInVariable(const VarRef& R) {
    if (R.Offset >= Fs_.VariableSize || R.Offset + R.Width > Fs_.VariableSize)
      Fail(R.Where, R.Spelling + " (offset " + std::to_string(R.Offset) + ", " + std::to_string(R.Width) +
                        (R.Width == 1 ? " byte" : " bytes") + ") lies outside the " +
                        std::to_string(Fs_.VariableSize) + "-byte variable");
  }

  // Spreads the value over single bytes, low byte first: 0x1234 at offset 4 stores 0x34 at 4 and
  // 0x12 at 5. Working by byte lets defaults given through different fields be compared where they
  // meet.
  void AddDefault(const VarRef& R, uint64_t V, const Location& At) {
    for (uint32_t I = 0; I < R.Width; ++I) {
      // V has eight bytes; a wider field gets zeros for the rest, and the test also keeps the
      // shift below 64.
      const uint8_t Byte = I < 8 ? uint8_t(V >> (8 * I)) : 0;
      const uint32_t Offset = R.Offset + I;
      const auto Found = Fs_.Defaults.find(Offset);
      if (Found != Fs_.Defaults.end()) {
        if (Found->second.Value != Byte)
          Fail(At, "default of " + R.Spelling + " conflicts with the default of " + Found->second.Spelling + " at " +
                       Found->second.Where.Text());
        // An equal value is no conflict; the first entry keeps its spelling and position for later
        // messages.
        continue;
      }
      Fs_.Defaults[Offset] = DefaultByte{Byte, R.Spelling, At};
    }
  }

  // ---- forms and statements ----
  void ParseForm(std::vector<IfrOp>& Out) {
    const Location At = Next().Where;
    Attrs A(ParseAttrs(), "form", At);
    Expect(";", "after the form's title");
    const uint16_t Id = uint16_t(A.RequiredNumber("formid", 0xFFFF));
    const uint16_t Title = uint16_t(A.Required("title", Value::Kind::Token).V.Number);
    A.Done();
    if (Id == 0) Fail(At, "form id 0 is not allowed");
    // The id is registered before the statements are parsed, so a goto inside the form may name
    // the form itself.
    Unique(FormIdsSeen_, Id, At, "form id");
    Fs_.FormIds.push_back(NumberUse{Id, At});
    Out.push_back(MakeOp(ifr::FORM, At, {{"form_id", Id}, {"form_title", Title}}));
    ParseStatements(Out, "endform");
    const Location EndAt = Next().Where;
    Expect(";", "after endform");
    Out.push_back(MakeOp(ifr::END_FORM, EndAt, {}));
  }

  // Reads statements up to Terminator and leaves that keyword for the caller, which needs its
  // position for the closing op-code. Condition calls back into this method, so conditions can
  // nest, each with its own endif.
  void ParseStatements(std::vector<IfrOp>& Out, const std::string& Terminator) {
    while (!IsWord(Terminator)) {
      // The end of the file must be tested here, as Next would not move past it.
      if (AtEnd()) Fail(Peek().Where, "missing " + Terminator);
      const Token& K = Peek();
      if (K.Kind != TokenKind::Identifier) Fail(K.Where, "expected a statement, found " + Describe(K));
      const std::string W = K.Text;
      if (W == "subtitle") Subtitle(Out);
      else if (W == "text") Text(Out);
      else if (W == "goto") Goto(Out);
      else if (W == "oneof") OneOf(Out);
      else if (W == "checkbox") CheckBox(Out);
      else if (W == "numeric") Numeric(Out);
      else if (W == "string") StringQuestion(Out);
      else if (W == "password") Password(Out);
      else if (W == "label") Label(Out);
      else if (W == "hidden") Hidden(Out);
      else if (W == "suppressif") Condition(Out, ifr::SUPPRESS_IF);
      else if (W == "grayoutif") Condition(Out, ifr::GRAYOUT_IF);
      else if (W == "endif") Fail(K.Where, "endif without suppressif or grayoutif");
      else if (W == "form" || W.rfind("end", 0) == 0) Fail(K.Where, "missing " + Terminator + " before " + W);
      else Fail(K.Where, "unknown statement " + W);
    }
  }

  void Subtitle(std::vector<IfrOp>& Out) {
    const Location At = Next().Where;
    Attrs A(ParseAttrs(), "subtitle", At);
    Expect(";", "after the subtitle");
    const uint64_t Text = A.Required("text", Value::Kind::Token).V.Number;
    A.Done();
    Out.push_back(MakeOp(ifr::SUBTITLE, At, {{"sub_title", Text}}));
  }

  void Text(std::vector<IfrOp>& Out) {
    const Location At = Next().Where;
    Attrs A(ParseAttrs(), "text", At);
    Expect(";", "after the text");
    const uint64_t Help = A.Required("help", Value::Kind::Token).V.Number;
    const uint64_t First = A.Required("text", Value::Kind::Token).V.Number;
    // The second call with the same key picks up the second text attribute, because the first is
    // already taken. A third would be left over and rejected by Done as repeated.
    const Attr* Second = A.Optional("text", Value::Kind::Token);
    if (!Second) Fail(At, "text needs a second text (the value column)");
    const uint64_t Flags = A.Number("flags", 0, 0xFF);
    const uint16_t Key = uint16_t(A.Number("key", 0, 0xFFFF));
    A.Done();
    UseKey(Key, uint8_t(Flags), At);
    Out.push_back(MakeOp(ifr::TEXT, At,
                        {{"help", Help}, {"text", First}, {"text_two", Second->V.Number}, {"flags", Flags}, {"key", Key}}));
  }

  void Goto(std::vector<IfrOp>& Out) {
    const Location At = Next().Where;
    const uint16_t Form = uint16_t(ExpectNumber("the form id to go to", 0xFFFF));
    std::vector<Attr> List;
    if (IsPunct(",")) {
      Next();
      List = ParseAttrs();
    }
    Expect(";", "after the goto");
    Attrs A(std::move(List), "goto", At);
    const uint64_t Prompt = A.Required("prompt", Value::Kind::Token).V.Number;
    const uint64_t Help = A.Required("help", Value::Kind::Token).V.Number;
    const uint64_t Flags = A.Number("flags", 0, 0xFF);
    const uint16_t Key = uint16_t(A.Number("key", 0, 0xFFFF));
    A.Done();
    UseKey(Key, uint8_t(Flags), At);
    // Kept with its position until endformset, when the form ids are known.
    Gotos_.push_back(NumberUse{Form, At});
    Out.push_back(MakeOp(ifr::REF, At, {{"form_id", Form}, {"prompt", Prompt}, {"help", Help}, {"flags", Flags}, {"key", Key}}));
  }

  // The answer's field: inside the variable, and recorded for the overlap check.
  VarRef Question(Attrs& A) {
    const VarRef R = A.Required("varid", Value::Kind::Var).V.Var;
    CheckInVariable(R);
    // Recorded for questions but not for fields read in conditions, so a condition may look at
    // bytes a question answers into without counting as an overlap.
    Fs_.Questions.push_back(QuestionUse{R.Offset, R.Width, R.Spelling, R.Where});
    return R;
  }

  void RequireWidth(const VarRef& R, bool Allow1, bool Allow2, const std::string& What) {
    if ((R.Width == 1 && Allow1) || (R.Width == 2 && Allow2)) return;
    Fail(R.Where, What + " " + R.Spelling + " is " + std::to_string(R.Width) + " bytes wide; it must be " +
                      (Allow1 && Allow2 ? "1 or 2" : Allow1 ? "1" : "2"));
  }

  // The width test comes first because a shift by 64 would be undefined. For width 1, 255 fits and
  // 256 does not.
  static bool Fits(uint64_t V, uint32_t Width) { return Width >= 8 || (V >> (8 * Width)) == 0; }

  // Emits ONE_OF, then one op-code per option, then END_ONE_OF. ONE_OF is given no flags or key,
  // so those written on the oneof are carried into its options. The key is registered once, after
  // the options, since registering it for each would report the question as a duplicate of itself.
  void OneOf(std::vector<IfrOp>& Out) {
    const Location At = Next().Where;
    Attrs A(ParseAttrs(), "oneof", At);
    if (!IsWord("option") && !IsWord("endoneof"))
      Fail(Peek().Where, "expected an option or endoneof, found " + Describe(Peek()));
    const VarRef R = Question(A);
    const uint64_t Prompt = A.Required("prompt", Value::Kind::Token).V.Number;
    const uint64_t Help = A.Required("help", Value::Kind::Token).V.Number;
    const uint64_t CommonFlags = A.Number("flags", 0, 0xFF);
    const Attr* CommonKey = A.Optional("key", Value::Kind::Number);
    if (CommonKey && CommonKey->V.Number > 0xFFFF) Fail(CommonKey->Where, "key does not fit 16 bits");
    A.Done();
    RequireWidth(R, true, true, "choice question");
    Out.push_back(MakeOp(ifr::ONE_OF, At, {{"question_id", R.Offset}, {"width", R.Width}, {"prompt", Prompt}, {"help", Help}}));

    // Empty until the key is settled, either by the oneof or by its first option. An explicit key
    // of 0 is settled too, which a plain 0 could not express.
    std::optional<uint16_t> Key;
    Location KeyAt = At;
    if (CommonKey) Key = uint16_t(CommonKey->V.Number);
    uint8_t QuestionFlags = uint8_t(CommonFlags);
    std::optional<Location> DefaultAt;
    int Options = 0;
    while (IsWord("option")) {
      const Location OptAt = Next().Where;
      Attrs O(ParseAttrs(), "option", OptAt);
      Expect(";", "after the option");
      const uint64_t Text = O.Required("text", Value::Kind::Token).V.Number;
      const Attr& ValueAttr = O.Required("value", Value::Kind::Number);
      // An option adds to the common flags and cannot clear them. With DEFAULT among the common
      // flags, a second option would fail as a second default.
      const uint64_t Flags = O.Number("flags", 0, 0xFF) | CommonFlags;
      const Attr* OptKey = O.Optional("key", Value::Kind::Number);
      O.Done();
      if (!Fits(ValueAttr.V.Number, R.Width))
        Fail(ValueAttr.Where, "value " + std::to_string(ValueAttr.V.Number) + " does not fit " + R.Spelling);
      const uint16_t ThisKey = OptKey ? uint16_t(OptKey->V.Number) : Key.value_or(0);
      if (OptKey && OptKey->V.Number > 0xFFFF) Fail(OptKey->Where, "key does not fit 16 bits");
      // An option without a key inherits the settled one. If the oneof has none and the first
      // option omits it, the key is settled as 0, and a later option with key 5 fails with "0 and
      // 5".
      if (Key && *Key != ThisKey)
        Fail(OptAt, "options of one choice question carry different keys (" + std::to_string(*Key) + " and " +
                        std::to_string(ThisKey) + ")");
      if (!Key) {
        Key = ThisKey;
        KeyAt = OptAt;
      }
      // INTERACTIVE on a single option is enough to list the question's key as interactive.
      QuestionFlags |= uint8_t(Flags);
      if (Flags & ifr::FLAG_DEFAULT) {
        if (DefaultAt) Fail(OptAt, "a second default option (the first is at " + DefaultAt->Text() + ")");
        DefaultAt = OptAt;
        // The default option's value becomes the default of the question's bytes; with no such
        // option, the oneof itself adds none.
        AddDefault(R, ValueAttr.V.Number, OptAt);
      }
      Out.push_back(MakeOp(ifr::ONE_OF_OPTION, OptAt,
                          {{"option", Text}, {"value", ValueAttr.V.Number}, {"flags", Flags}, {"key", ThisKey}}));
      ++Options;
    }
    if (Options == 0) Fail(At, "oneof " + R.Spelling + " has no options");
    UseKey(Key.value_or(0), QuestionFlags, KeyAt);
    const Location EndAt = Peek().Where;
    EndWith("endoneof");
    Out.push_back(MakeOp(ifr::END_ONE_OF, EndAt, {}));
  }

  void CheckBox(std::vector<IfrOp>& Out) {
    const Location At = Next().Where;
    Attrs A(ParseAttrs(), "checkbox", At);
    EndWith("endcheckbox");
    const VarRef R = Question(A);
    const uint64_t Prompt = A.Required("prompt", Value::Kind::Token).V.Number;
    const uint64_t Help = A.Required("help", Value::Kind::Token).V.Number;
    const uint64_t Flags = A.Number("flags", 0, 0xFF);
    const uint16_t Key = uint16_t(A.Number("key", 0, 0xFFFF));
    A.Done();
    RequireWidth(R, true, false, "checkbox");
    UseKey(Key, uint8_t(Flags), At);
    // A checkbox has a default in either case: 1 with DEFAULT, otherwise 0. An explicit default
    // statement for the same byte must therefore agree with the flag.
    AddDefault(R, (Flags & ifr::FLAG_DEFAULT) ? 1 : 0, At);
    Out.push_back(MakeOp(ifr::CHECKBOX, At,
                        {{"question_id", R.Offset}, {"width", 1}, {"prompt", Prompt}, {"help", Help}, {"flags", Flags}, {"key", Key}}));
  }

  void Numeric(std::vector<IfrOp>& Out) {
    const Location At = Next().Where;
    Attrs A(ParseAttrs(), "numeric", At);
    EndWith("endnumeric");
    const VarRef R = Question(A);
    const uint64_t Prompt = A.Required("prompt", Value::Kind::Token).V.Number;
    const uint64_t Help = A.Required("help", Value::Kind::Token).V.Number;
    const uint64_t Flags = A.Number("flags", 0, 0xFF);
    const uint16_t Key = uint16_t(A.Number("key", 0, 0xFFFF));
    const uint64_t Min = A.RequiredNumber("minimum", 0xFFFF);
    const uint64_t Max = A.RequiredNumber("maximum", 0xFFFF);
    const uint64_t Step = A.Number("step", 1, 0xFFFF);
    // Without a default attribute the minimum is used, so a numeric contributes default bytes in
    // either case.
    const uint64_t Default = A.Number("default", Min, 0xFFFF);
    A.Done();
    RequireWidth(R, true, true, "numeric");
    if (Min > Max) Fail(At, "minimum " + std::to_string(Min) + " is above maximum " + std::to_string(Max));
    if (Default < Min || Default > Max)
      Fail(At, "default " + std::to_string(Default) + " lies outside " + std::to_string(Min) + ".." + std::to_string(Max));
    // Checking the maximum is enough, as minimum and default have just been shown not to exceed
    // it. For a one-byte field a maximum of 256 fails here.
    if (!Fits(Max, R.Width)) Fail(At, "maximum " + std::to_string(Max) + " does not fit " + R.Spelling);
    UseKey(Key, uint8_t(Flags), At);
    AddDefault(R, Default, At);
    Out.push_back(MakeOp(ifr::NUMERIC, At,
                        {{"question_id", R.Offset}, {"width", R.Width}, {"prompt", Prompt}, {"help", Help}, {"flags", Flags},
                         {"key", Key}, {"minimum", Min}, {"maximum", Max}, {"step", Step}, {"default", Default}}));
  }

  // string and password: text questions over a CHAR16 array.
  struct TextQuestion {
    VarRef R;
    uint64_t Prompt, Help, Flags, MinSize, MaxSize;
    uint16_t Key;
  };
  // Takes the attributes string and password have in common. It leaves Done to the caller, because
  // password still has encoding to take.
  TextQuestion TextCommon(Attrs& A, const std::string& What, const Location& At) {
    TextQuestion Q;
    Q.R = Question(A);
    Q.Prompt = A.Required("prompt", Value::Kind::Token).V.Number;
    Q.Help = A.Required("help", Value::Kind::Token).V.Number;
    Q.Flags = A.Number("flags", 0, 0xFF);
    Q.Key = uint16_t(A.Number("key", 0, 0xFFFF));
    Q.MinSize = A.Number("minsize", 0, 0xFF);
    Q.MaxSize = A.RequiredNumber("maxsize", 0xFF);
    // An indexed element is refused even when it is two bytes wide, because the text needs the
    // whole array.
    if (Q.R.ElementWidth != 2 || !Q.R.WholeArray) Fail(Q.R.Where, What + " " + Q.R.Spelling + " must be a CHAR16 array");
    if (Q.R.Width > 0xFF) Fail(Q.R.Where, What + " " + Q.R.Spelling + " is wider than 255 bytes");
    if (Q.MinSize > Q.MaxSize) Fail(At, "minsize is above maxsize");
    // Sizes count characters, the width counts bytes. For a 20-element array of 40 bytes, maxsize
    // 20 passes, and 21 fails because 42 exceeds 40.
    if (Q.MaxSize * 2 > Q.R.Width)
      Fail(At, "maxsize " + std::to_string(Q.MaxSize) + " characters do not fit " + Q.R.Spelling + " (" +
                   std::to_string(Q.R.Width) + " bytes)");
    UseKey(Q.Key, uint8_t(Q.Flags), At);
    return Q;
  }

  void StringQuestion(std::vector<IfrOp>& Out) {
    const Location At = Next().Where;
    Attrs A(ParseAttrs(), "string", At);
    EndWith("endstring");
    const TextQuestion Q = TextCommon(A, "string", At);
    A.Done();
    Out.push_back(MakeOp(ifr::STRING, At,
                        {{"question_id", Q.R.Offset}, {"width", Q.R.Width}, {"prompt", Q.Prompt}, {"help", Q.Help},
                         {"flags", Q.Flags}, {"key", Q.Key}, {"min_size", Q.MinSize}, {"max_size", Q.MaxSize}}));
  }

  void Password(std::vector<IfrOp>& Out) {
    const Location At = Next().Where;
    Attrs A(ParseAttrs(), "password", At);
    EndWith("endpassword");
    const TextQuestion Q = TextCommon(A, "password", At);
    const uint64_t Encoding = A.Number("encoding", 0, 0xFFFF);
    A.Done();
    Out.push_back(MakeOp(ifr::PASSWORD, At,
                        {{"question_id", Q.R.Offset}, {"width", Q.R.Width}, {"prompt", Q.Prompt}, {"help", Q.Help},
                         {"flags", Q.Flags}, {"key", Q.Key}, {"min_size", Q.MinSize}, {"max_size", Q.MaxSize},
                         {"encoding", Encoding}}));
  }

  void Label(std::vector<IfrOp>& Out) {
    const Location At = Next().Where;
    const uint16_t Id = uint16_t(ExpectNumber("a label number", 0xFFFF));
    Expect(";", "after the label");
    // Labels are unique within the form set, not just within their form, as LabelsSeen_ is never
    // reset.
    Unique(LabelsSeen_, Id, At, "label");
    Fs_.Labels.push_back(NumberUse{Id, At});
    Out.push_back(MakeOp(ifr::LABEL, At, {{"label_id", Id}}));
  }

  void Hidden(std::vector<IfrOp>& Out) {
    const Location At = Next().Where;
    Attrs A(ParseAttrs(), "hidden", At);
    Expect(";", "after hidden");
    const uint64_t V = A.Number("value", 0, 0xFFFF);
    const uint16_t Key = uint16_t(A.Number("key", 0, 0xFFFF));
    A.Done();
    // Passing no flags means the key is recorded but never counted as interactive.
    UseKey(Key, 0, At);
    Out.push_back(MakeOp(ifr::HIDDEN, At, {{"value", V}, {"key", Key}}));
  }

  // suppressif / grayoutif <expression>; statements endif;
  void Condition(std::vector<IfrOp>& Out, uint8_t Op) {
    const Location At = Next().Where;
    Out.push_back(MakeOp(Op, At, {{"flags", 0}}));
    Expression(Out);
    Expect(";", "after the condition");
    ParseStatements(Out, "endif");
    const Location EndAt = Next().Where;
    Expect(";", "after endif");
    Out.push_back(MakeOp(ifr::END_IF, EndAt, {}));
  }

  // Compares without regard to case, so and, And and AND are alike, whereas ideqval and its
  // relatives go through IsWord and must be lower case. Upper has to be given in capitals.
  bool IsOperator(const char* Upper) const {
    if (Peek().Kind != TokenKind::Identifier) return false;
    std::string W = Peek().Text;
    // The lambda takes unsigned char because toupper is undefined for negative values.
    std::transform(W.begin(), W.end(), W.begin(), [](unsigned char C) { return char(std::toupper(C)); });
    return W == Upper;
  }

  // Terms joined by AND / OR, written in source order: the browser reads
  // them from left to right.
  void Expression(std::vector<IfrOp>& Out) {
    Term(Out);
    while (IsOperator("AND") || IsOperator("OR")) {
      const Token Op = Next();
      std::string Upper = Op.Text;
      std::transform(Upper.begin(), Upper.end(), Upper.begin(), [](unsigned char C) { return char(std::toupper(C)); });
      Out.push_back(MakeOp(Upper == "AND" ? ifr::AND : ifr::OR, Op.Where, {}));
      Term(Out);
    }
  }

  // Conditions compare fields of one or two bytes, so wider ones are refused here. The read field
  // need not belong to a question.
  VarRef ConditionVar(const std::string& What) {
    const VarRef R = ParseVarRef();
    CheckInVariable(R);
    RequireWidth(R, true, true, What);
    return R;
  }

  void Term(std::vector<IfrOp>& Out) {
    const Location At = Peek().Where;
    if (IsOperator("NOT")) {
      Next();
      // NOT goes out before its operand and covers the single term after it: in NOT A AND B it is
      // written directly in front of A.
      Out.push_back(MakeOp(ifr::NOT, At, {}));
      Term(Out);
    } else if (IsOperator("TRUE")) {
      Next();
      Out.push_back(MakeOp(ifr::TRUE_OP, At, {}));
    } else if (IsOperator("FALSE")) {
      Next();
      Out.push_back(MakeOp(ifr::FALSE_OP, At, {}));
    } else if (IsWord("ideqval")) {
      Next();
      const VarRef R = ConditionVar("ideqval field");
      Expect("==", "in ideqval");
      const uint64_t V = ExpectNumber("the value to compare with", 0xFFFF);
      if (!Fits(V, R.Width)) Fail(At, "value " + std::to_string(V) + " does not fit " + R.Spelling);
      Out.push_back(MakeOp(ifr::EQ_ID_VAL, At, {{"question_id", R.Offset}, {"width", R.Width}, {"value", V}}));
    } else if (IsWord("ideqvallist")) {
      Next();
      const VarRef R = ConditionVar("ideqvallist field");
      Expect("==", "in ideqvallist");
      std::vector<uint16_t> Values;
      // The values follow each other without commas, and the first token that is not a number ends
      // the list.
      while (Peek().Kind == TokenKind::Number) {
        const uint64_t V = ExpectNumber("a value of the list", 0xFFFF);
        if (!Fits(V, R.Width)) Fail(At, "value " + std::to_string(V) + " does not fit " + R.Spelling);
        Values.push_back(uint16_t(V));
      }
      if (Values.empty()) Fail(At, "ideqvallist needs at least one value");
      // The first value fills the value_list field of the op-code and the others go to MoreValues,
      // while list_length counts them all. For 3 5 7 the length is 3, value_list is 3 and
      // MoreValues holds 5 and 7.
      IfrOp Op = MakeOp(ifr::EQ_ID_LIST, At, {{"question_id", R.Offset}, {"width", R.Width},
                                              {"list_length", Values.size()}, {"value_list", Values[0]}});
      Op.MoreValues.assign(Values.begin() + 1, Values.end());
      Out.push_back(Op);
    } else if (IsWord("ideqid")) {
      Next();
      const VarRef A = ConditionVar("ideqid field");
      Expect("==", "in ideqid");
      const VarRef B = ConditionVar("ideqid field");
      // Each side keeps its own width, so a one-byte field may be compared with a two-byte one.
      Out.push_back(MakeOp(ifr::EQ_ID_ID, At, {{"question_id_1", A.Offset}, {"width_1", A.Width},
                                              {"question_id_2", B.Offset}, {"width_2", B.Width}}));
    } else {
      Fail(At, "expected ideqval, ideqvallist, ideqid, NOT, TRUE or FALSE, found " + Describe(Peek()));
    }
  }

  // ---- bookkeeping ----
  void Unique(std::map<uint16_t, Location>& Seen, uint16_t Value, const Location& At, const std::string& What) {
    // emplace leaves an existing entry untouched, so the message can point at the first use. A new
    // value is recorded by the same call.
    const auto [It, New] = Seen.emplace(Value, At);
    if (New) return;
    // Room for "0x", four digits and the terminator, 7 characters in total; a uint16_t needs no
    // more than four digits.
    char Hex[8];
    std::snprintf(Hex, sizeof Hex, "0x%04X", Value);
    Fail(At, "duplicate " + What + " " + (What == "label" ? std::string(Hex) : std::to_string(Value)) + " (first at " +
                 It->second.Text() + ")");
  }

  void UseKey(uint16_t Key, uint8_t Flags, const Location& At) {
    // Key 0 means that the statement has no key, so it may occur repeatedly and is not recorded.
    if (Key == 0) return;
    Unique(KeysSeen_, Key, At, "key");
    Fs_.Keys.push_back(NumberUse{Key, At});
    if (Flags & ifr::FLAG_INTERACTIVE) Fs_.InteractiveKeys.push_back(NumberUse{Key, At});
  }

  std::vector<Token> T_;
  // Index of the current token; Next keeps it at or below the last one.
  size_t P_ = 0;
  // Held by reference, so the string table must outlive the parser.
  const StringTable& Strings_;
  std::map<std::string, StructDef> Structs_;
  FormSet Fs_;
  // Separate maps make separate number spaces: form id 5, label 5 and key 5 can stand in one form
  // set.
  std::map<uint16_t, Location> FormIdsSeen_, LabelsSeen_, KeysSeen_;
  std::vector<NumberUse> Gotos_;
};

}  // namespace

FormSet ParseFormSet(const std::filesystem::path& File, const std::vector<std::filesystem::path>& IncludeDirs,
                     const StringTable& Strings) {
  Preprocessor Pre(IncludeDirs);
  // The whole file is expanded before parsing starts, so a fault in preprocessing is reported
  // ahead of a parse error, even one on an earlier line.
  Parser P(Pre.Run(File), Strings);
  return P.Run();
}

}  // namespace formc
