/*
 * Turns a source file and its includes into one flat token list for the parser. Run starts
 * LexFile, which drives one Scanner per file, hands lines that begin with # to Directive and
 * passes the other tokens through Emit, where macros are expanded. An include makes Directive call
 * LexFile again, so the included tokens land where the directive stood. The macros and the set of
 * files already read belong to the Preprocessor and carry over from one file to the next.
 */
#include "lexer.h"

#include <cctype>

namespace formc {

namespace {

// The cast is needed because the cctype functions are undefined for negative values other than
// EOF, and a byte above 0x7F is negative where char is signed.
bool IsIdentStart(char C) { return std::isalpha(static_cast<unsigned char>(C)) || C == '_'; }
bool IsIdentChar(char C) { return std::isalnum(static_cast<unsigned char>(C)) || C == '_'; }

// Scanning state over the text of one file.
class Scanner {
 public:
  // Text is kept by reference, so the caller's string must outlive the Scanner.
  Scanner(const std::string& Text, std::shared_ptr<const std::string> Name) : Text_(Text), Name_(std::move(Name)) {}

  bool AtEnd() const { return Pos_ >= Text_.size(); }
  int Line() const { return Line_; }
  Location Here() const { return Location{Name_, Line_}; }

  // Skips blanks and comments; stops before a line break when StopAtNewline.
  void SkipSpace(bool StopAtNewline) {
    // Comparing positions makes comments and line breaks count as space too. Directive relies on
    // the result to tell "#define A (1)" from "#define A(x)".
    const size_t Start = Pos_;
    SkipSpaceOnly(StopAtNewline);
    Spaced_ = Pos_ != Start;
  }

  void SkipSpaceOnly(bool StopAtNewline) {
    while (!AtEnd()) {
      const char C = Text_[Pos_];
      if (C == '\n') {
        // The break stays unread so that LexFile can see where the directive ends.
        if (StopAtNewline) return;
        ++Line_;
        ++Pos_;
        AtLineStart_ = true;
      } else if (C == '\\' && Pos_ + 1 < Text_.size() && Text_[Pos_ + 1] == '\n') {
        // AtLineStart_ is left alone, so a continued #define stays one directive while the line
        // count remains right.
        Pos_ += 2;  // line continuation
        ++Line_;
      } else if (C == ' ' || C == '\t' || C == '\r' || C == '\f' || C == '\v') {
        ++Pos_;
      } else if (C == '/' && Pos_ + 1 < Text_.size() && Text_[Pos_ + 1] == '/') {
        while (!AtEnd() && Text_[Pos_] != '\n') ++Pos_;
      } else if (C == '/' && Pos_ + 1 < Text_.size() && Text_[Pos_ + 1] == '*') {
        // Kept so that an unclosed comment is reported where it opens, not at the end of the file.
        const Location Start = Here();
        Pos_ += 2;
        while (true) {
          if (AtEnd()) Fail(Start, "comment is not closed");
          if (Text_[Pos_] == '*' && Pos_ + 1 < Text_.size() && Text_[Pos_ + 1] == '/') {
            Pos_ += 2;
            break;
          }
          // A break inside a block comment is counted but does not end a directive, even with
          // StopAtNewline.
          if (Text_[Pos_] == '\n') ++Line_;
          ++Pos_;
        }
      } else {
        return;
      }
    }
  }

  bool AtLineStart() const { return AtLineStart_; }
  char Peek() const { return AtEnd() ? '\0' : Text_[Pos_]; }

  // The next token; the caller has skipped space and checked AtEnd.
  Token Next() {
    // Cleared before the token is read, so a '#' further along the line is not taken for a
    // directive.
    AtLineStart_ = false;
    Token T = NextToken();
    T.SpaceBefore = Spaced_;
    Spaced_ = false;
    return T;
  }

 private:
  Token NextToken() {
    Token T;
    T.Where = Here();
    const char C = Text_[Pos_];
    if (IsIdentStart(C)) {
      const size_t Start = Pos_;
      while (!AtEnd() && IsIdentChar(Text_[Pos_])) ++Pos_;
      T.Kind = TokenKind::Identifier;
      T.Text = Text_.substr(Start, Pos_ - Start);
      return T;
    }
    if (std::isdigit(static_cast<unsigned char>(C))) return Number();
    if (C == '"') return QuotedText();
    if (C == '<') return AngleText();
    // Tested before the single characters, which would otherwise yield two '=' tokens.
    if (C == '=' && Pos_ + 1 < Text_.size() && Text_[Pos_ + 1] == '=') {
      Pos_ += 2;
      T.Kind = TokenKind::Punct;
      T.Text = "==";
      return T;
    }
    static const std::string kPunct = "{}()[],;=.|#";
    if (kPunct.find(C) != std::string::npos) {
      ++Pos_;
      T.Kind = TokenKind::Punct;
      T.Text = std::string(1, C);
      return T;
    }
    Fail(T.Where, std::string("unexpected character '") + C + "'");
  }

  Token Number() {
    Token T;
    T.Where = Here();
    T.Kind = TokenKind::Number;
    const size_t Start = Pos_;
    uint64_t Value = 0;
    bool Hex = false;
    if (Text_[Pos_] == '0' && Pos_ + 1 < Text_.size() && (Text_[Pos_ + 1] == 'x' || Text_[Pos_ + 1] == 'X')) {
      Hex = true;
      Pos_ += 2;
    }
    size_t Digits = 0;
    while (!AtEnd()) {
      const char D = Text_[Pos_];
      int V;
      if (D >= '0' && D <= '9') V = D - '0';
      else if (Hex && D >= 'a' && D <= 'f') V = D - 'a' + 10;
      else if (Hex && D >= 'A' && D <= 'F') V = D - 'A' + 10;
      else break;
      const uint64_t Base = Hex ? 16 : 10;
      // Tests before multiplying, since the product would wrap silently. In decimal,
      // 1844674407370955161 may still take the digit 5, which gives UINT64_MAX, but not 6.
      if (Value > (UINT64_MAX - uint64_t(V)) / Base) Fail(T.Where, "number is too large");
      Value = Value * Base + uint64_t(V);
      ++Pos_;
      ++Digits;
    }
    while (!AtEnd() && (Text_[Pos_] == 'u' || Text_[Pos_] == 'U' || Text_[Pos_] == 'l' || Text_[Pos_] == 'L')) ++Pos_;
    // Rejects "0x" without digits, and "12ab", which would otherwise split into a number and a
    // name. A suffix is accepted and ignored, so "12u" is 12.
    if (Digits == 0 || (!AtEnd() && IsIdentChar(Text_[Pos_])))
      Fail(T.Where, "malformed number '" + Text_.substr(Start, Pos_ - Start + 1) + "'");
    T.Text = Text_.substr(Start, Pos_ - Start);
    T.Value = Value;
    return T;
  }

  // "..." and <...> appear only in directives; they come back as identifiers
  // whose text is the quoted name with its delimiters.
  Token QuotedText() { return Delimited('"'); }
  Token AngleText() { return Delimited('>'); }
  // The token has kind Punct and keeps its delimiters, so callers recognise it by its first
  // character. The closing one must be on the same line.
  Token Delimited(char Close) {
    Token T;
    T.Where = Here();
    T.Kind = TokenKind::Punct;
    const size_t Start = Pos_++;
    while (!AtEnd() && Text_[Pos_] != Close && Text_[Pos_] != '\n') ++Pos_;
    if (AtEnd() || Text_[Pos_] != Close) Fail(T.Where, std::string("missing closing ") + Close);
    ++Pos_;
    T.Text = Text_.substr(Start, Pos_ - Start);
    return T;
  }

  const std::string& Text_;
  std::shared_ptr<const std::string> Name_;
  size_t Pos_ = 0;
  int Line_ = 1;
  bool AtLineStart_ = true;
  bool Spaced_ = false;
};

}  // namespace

std::string Describe(const Token& T) {
  switch (T.Kind) {
    case TokenKind::End: return "end of file";
    case TokenKind::Number: return "number " + T.Text;
    default: return "'" + T.Text + "'";
  }
}

Preprocessor::Preprocessor(std::vector<std::filesystem::path> IncludeDirs) : IncludeDirs_(std::move(IncludeDirs)) {}

std::vector<Token> Preprocessor::Run(const std::filesystem::path& File) {
  std::vector<Token> Out;
  LexFile(File, Location{}, Out);
  Token End;
  End.Kind = TokenKind::End;
  // The end token borrows the last token's position, so an "end of file" message still names a
  // useful line.
  End.Where = Out.empty() ? FileLocation(File, 1) : Out.back().Where;
  Out.push_back(End);
  return Out;
}

void Preprocessor::LexFile(const std::filesystem::path& File, const Location& From, std::vector<Token>& Out) {
  std::error_code Ec;
  const std::filesystem::path Canonical = std::filesystem::weakly_canonical(File, Ec);
  // The path is recorded before the file is read, so a file that includes itself, directly or
  // through others, is skipped the second time. The canonical form makes "a/../b.h" and "b.h" one
  // entry.
  if (!Included_.insert(Ec ? File : Canonical).second) return;

  const std::string Text = ReadSourceFile(File, From);
  Scanner S(Text, std::make_shared<const std::string>(File.string()));
  while (true) {
    S.SkipSpace(false);
    if (S.AtEnd()) break;
    if (S.AtLineStart() && S.Peek() == '#') {
      std::vector<Token> Line;
      Line.push_back(S.Next());
      while (true) {
        S.SkipSpace(true);
        if (S.AtEnd() || S.Peek() == '\n') break;
        Line.push_back(S.Next());
      }
      Directive(Line, File, Out);
      continue;
    }
    const Token T = S.Next();
    if (T.Kind == TokenKind::Punct && (T.Text[0] == '"' || T.Text[0] == '<' || T.Text == "#"))
      Fail(T.Where, "unexpected " + Describe(T));
    // The set starts empty for each source token, since it only guards the expansion of that one
    // token.
    std::set<std::string> Active;
    Emit(T, Out, T.Where, Active);
  }
}

void Preprocessor::Directive(const std::vector<Token>& Line, const std::filesystem::path& File,
                             std::vector<Token>& Out) {
  const Location At = Line[0].Where;
  if (Line.size() < 2 || Line[1].Kind != TokenKind::Identifier) Fail(At, "expected a directive after '#'");
  const std::string& Name = Line[1].Text;
  if (Name == "include") {
    if (Line.size() != 3 || Line[2].Kind != TokenKind::Punct || (Line[2].Text[0] != '"' && Line[2].Text[0] != '<'))
      Fail(At, "expected #include \"file\"");
    const std::string Target = Line[2].Text.substr(1, Line[2].Text.size() - 2);
    LexFile(FindInclude(Target, File, At), At, Out);
  } else if (Name == "define") {
    if (Line.size() < 3 || Line[2].Kind != TokenKind::Identifier) Fail(At, "expected a macro name after #define");
    if (Line.size() > 3 && Line[3].Text == "(" && !Line[3].SpaceBefore)
      Fail(At, "macros with arguments are not supported");
    // The body is stored unexpanded. Names in it are looked up at each use, so a macro defined
    // later still applies.
    Macro M{std::vector<Token>(Line.begin() + 3, Line.end()), At};
    for (const Token& T : M.Body)
      if (T.Kind == TokenKind::Punct && (T.Text[0] == '"' || T.Text[0] == '<' || T.Text == "#"))
        Fail(T.Where, "unexpected " + Describe(T) + " in a macro");
    const auto Found = Macros_.find(Line[2].Text);
    if (Found != Macros_.end()) {
      // Repeating a definition is allowed if the bodies are spelled alike; 16 and 0x10 count as
      // different.
      bool Same = Found->second.Body.size() == M.Body.size();
      for (size_t I = 0; Same && I < M.Body.size(); ++I) Same = Found->second.Body[I].Text == M.Body[I].Text;
      if (!Same) Fail(At, "macro " + Line[2].Text + " is redefined (first defined at " + Found->second.Where.Text() + ")");
      return;
    }
    Macros_.emplace(Line[2].Text, std::move(M));
  } else if (Name == "undef") {
    if (Line.size() != 3 || Line[2].Kind != TokenKind::Identifier) Fail(At, "expected #undef NAME");
    // Removing a name that was never defined does nothing.
    Macros_.erase(Line[2].Text);
  } else if (Name == "pragma") {
    // #pragma once, pack(...) and the like carry no meaning for the forms.
  } else {
    Fail(At, "unsupported directive #" + Name);
  }
}

void Preprocessor::Emit(const Token& T, std::vector<Token>& Out, const Location& At, std::set<std::string>& Active) {
  if (T.Kind == TokenKind::Identifier) {
    const auto Found = Macros_.find(T.Text);
    if (Found != Macros_.end() && !Active.count(T.Text)) {
      // Names under expansion are emitted as they stand, which stops endless recursion. With A
      // defined as B and B as A, using A goes through B and yields the plain identifier A. The
      // name is released afterwards, so its next use expands again.
      Active.insert(T.Text);
      for (const Token& B : Found->second.Body) Emit(B, Out, At, Active);
      Active.erase(T.Text);
      return;
    }
  }
  Token Copy = T;
  Copy.Where = At;
  Out.push_back(std::move(Copy));
}

std::filesystem::path Preprocessor::FindInclude(const std::string& Name, const std::filesystem::path& From,
                                                const Location& At) const {
  // The including file's own directory wins, then IncludeDirs_ in the order given. Quotes and
  // angle brackets are searched alike.
  const std::filesystem::path Local = From.parent_path() / Name;
  if (std::filesystem::exists(Local)) return Local;
  for (const auto& Dir : IncludeDirs_)
    if (std::filesystem::exists(Dir / Name)) return Dir / Name;
  Fail(At, "cannot find include file \"" + Name + "\"");
}

}  // namespace formc
