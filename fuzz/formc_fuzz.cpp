// The form-set compiler's sources: a token definition file, an English and
// a French string file and one form set, all data, separated by lines that
// hold only "%%%%". The form set may include the project's headers
// (formsets/include).
//
// The compiler either refuses the sources with a CompileError naming a
// place, or compiles them and writes its generated header; any other
// exception is a finding.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "checks.h"
#include "compiler.h"
#include "diagnostics.h"

namespace {

namespace fs = std::filesystem;

// A directory of this process's own for one input's files, removed again
// when the input is done.
class WorkDir {
 public:
  WorkDir() {
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    path_ = base / ("formc-fuzz-" + std::to_string(getpid()));
    fs::create_directories(path_);
  }
  ~WorkDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void Write(const fs::path& file, std::string_view text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(text.data(), std::streamsize(text.size()));
}

std::vector<std::string_view> Parts(std::string_view text) {
  std::vector<std::string_view> parts;
  constexpr std::string_view kSeparator = "\n%%%%\n";
  size_t at = 0;
  while (parts.size() < 3) {
    const size_t end = text.find(kSeparator, at);
    if (end == std::string_view::npos) break;
    parts.push_back(text.substr(at, end - at));
    at = end + kSeparator.size();
  }
  parts.push_back(text.substr(at));
  while (parts.size() < 4) parts.insert(parts.begin(), std::string_view{});
  return parts;
}

// Includes name the project's headers only: a path could name any file of
// this computer, a device among them.
bool IncludesOnlyPlainNames(std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    const size_t hash = line.find_first_not_of(" \t");
    if (hash == line.npos || line[hash] != '#') continue;
    const size_t word = line.find_first_not_of(" \t", hash + 1);
    if (word == line.npos || line.substr(word, 7) != "include") continue;
    const std::string_view name = line.substr(word + 7);
    if (name.find('/') != name.npos || name.find('\\') != name.npos || name.find("..") != name.npos)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> parts = Parts(text);
  for (std::string_view p : parts)
    if (!IncludesOnlyPlainNames(p)) return 0;

  const WorkDir work;
  const fs::path& dir = work.path();
  formc::CompileInputs inputs;
  inputs.TokenDefinitions = dir / "tokens.def";
  inputs.StringFiles = {dir / "fuzz.eng.uni", dir / "fuzz.fra.uni"};
  inputs.FormSetFiles = {dir / "fuzz.vfr"};
  inputs.IncludeDirs = {fs::path(SETUP_SOURCE_DIR) / "formsets" / "include"};
  Write(inputs.TokenDefinitions, parts[0]);
  Write(inputs.StringFiles[0], parts[1]);
  Write(inputs.StringFiles[1], parts[2]);
  Write(inputs.FormSetFiles[0], parts[3]);

  try {
    const formc::Compilation compiled = formc::Compile(inputs);
    FUZZ_CHECK(compiled.Payload.size() >= 20, "a payload of %zu bytes", compiled.Payload.size());
    formc::HeaderOptions options;
    options.PayloadPath = "fuzz.hpk";
    options.FirmwareFilePath = "fuzz.ffs";
    (void)formc::GenerateHeader(compiled, options);
  } catch (const formc::CompileError& e) {
    FUZZ_CHECK(e.Where().File != nullptr || !e.Reason().empty(), "a compile error without place or reason");
  }
  return 0;
}
