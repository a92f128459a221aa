// Tokens of the form-set sources and the small preprocessor in front of the
// parser: #include "file" (each file at most once, like #pragma once),
// object-like #define and #undef, #pragma (ignored). Comments are // and
// /* */. Macros are expanded where they are used; an expanded token keeps
// the position of the use, so errors point at the line that wrote it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "diagnostics.h"

namespace formc {

enum class TokenKind { Identifier, Number, Punct, End };

struct Token {
  TokenKind Kind = TokenKind::End;
  std::string Text;    // identifier, punctuation ("==" is one token) or number as written
  uint64_t Value = 0;  // numbers only
  bool SpaceBefore = false;  // blank or comment between this token and the one before
  Location Where;
};

std::string Describe(const Token& T);  // for messages: "'foo'", "number 12", "end of file"

class Preprocessor {
 public:
  explicit Preprocessor(std::vector<std::filesystem::path> IncludeDirs);

  // The expanded tokens of File and everything it includes, ending with one End token.
  std::vector<Token> Run(const std::filesystem::path& File);

 private:
  struct Macro {
    std::vector<Token> Body;
    Location Where;
  };

  void LexFile(const std::filesystem::path& File, const Location& From, std::vector<Token>& Out);
  void Directive(const std::vector<Token>& Line, const std::filesystem::path& File, std::vector<Token>& Out);
  void Emit(const Token& T, std::vector<Token>& Out, const Location& At, std::set<std::string>& Active);
  std::filesystem::path FindInclude(const std::string& Name, const std::filesystem::path& From,
                                    const Location& At) const;

  std::vector<std::filesystem::path> IncludeDirs_;
  std::map<std::string, Macro> Macros_;
  std::set<std::filesystem::path> Included_;
};

}  // namespace formc
