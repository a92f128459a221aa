// Source positions and the one error type of the form-set compiler. Every
// complaint about the sources is a CompileError whose text is
// "file:line: reason"; the first one stops the compilation.
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace formc {

struct Location {
  std::shared_ptr<const std::string> File;  // shared by every token of the file
  int Line = 0;

  std::string Text() const;  // "file:line", or "file" for line 0
};

class CompileError : public std::runtime_error {
 public:
  CompileError(Location At, const std::string& Reason);
  const Location& Where() const { return At_; }
  const std::string& Reason() const { return Reason_; }

 private:
  Location At_;
  std::string Reason_;
};

[[noreturn]] void Fail(const Location& At, const std::string& Reason);

// The whole file as bytes; a file that cannot be read is reported at From.
std::string ReadSourceFile(const std::filesystem::path& Path, const Location& From);

Location FileLocation(const std::filesystem::path& Path, int Line = 0);

}  // namespace formc
