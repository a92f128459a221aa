#include "diagnostics.h"

#include <fstream>
#include <iterator>

namespace formc {

std::string Location::Text() const {
  const std::string Name = File ? *File : std::string("<input>");
  return Line > 0 ? Name + ":" + std::to_string(Line) : Name;
}

CompileError::CompileError(Location At, const std::string& Reason)
    : std::runtime_error(At.Text() + ": " + Reason), At_(std::move(At)), Reason_(Reason) {}

void Fail(const Location& At, const std::string& Reason) { throw CompileError(At, Reason); }

std::string ReadSourceFile(const std::filesystem::path& Path, const Location& From) {
  const Location& At = From.File ? From : FileLocation(Path);
  std::ifstream In(Path, std::ios::binary);
  if (!In) Fail(At, "cannot read " + Path.string());
  // A path that opens but cannot be read (a directory) makes the stream
  // library throw from inside the read: it is a file the compiler cannot
  // read like any other.
  try {
    return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    Fail(At, "cannot read " + Path.string());
  }
}

Location FileLocation(const std::filesystem::path& Path, int Line) {
  return Location{std::make_shared<const std::string>(Path.string()), Line};
}

}  // namespace formc
