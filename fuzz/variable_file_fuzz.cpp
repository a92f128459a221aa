// The reader of the variable store's file (variables.json): any text as the
// file. It is either refused with a StateFileError naming the file, or read
// into variables that the store would keep itself, in which case writing
// them and reading that back gives the same variables: the reader takes
// nothing that the writer cannot write. A text that the reader of the
// store's own layout takes, the JSON reader reads as the same variables
// (the text laid out again, which only the JSON reader reads). Any other
// exception is a finding.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "checks.h"
#include "sim/atomic_file.h"
#include "sim/variable_file.h"

namespace {

bool Same(const sim::Variable& a, const sim::Variable& b) {
  return a.name == b.name && a.guid == b.guid && a.attributes == b.attributes && a.data == b.data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<sim::Variable> read;
  try {
    read = sim::ParseVariableFile(text, "fuzz.json");
  } catch (const sim::StateFileError& e) {
    const std::string what = e.what();
    FUZZ_CHECK(what.rfind("fuzz.json: ", 0) == 0, "an error that names no file: %s", what.c_str());
    return 0;
  }
  if (const auto layout = sim::ReadStoreLayout(text)) {
    FUZZ_CHECK(layout->size() == read.size(), "the layout's reader gives %zu variables, the file %zu", layout->size(),
               read.size());
    std::vector<sim::Variable> json;
    try {
      json = sim::ParseVariableFile(nlohmann::json::parse(text).dump(), "fuzz.json");
    } catch (const std::exception& e) {
      FUZZ_CHECK(false, "the layout's reader takes what the JSON reader refuses: %s", e.what());
    }
    FUZZ_CHECK(json.size() == layout->size(), "%zu variables as JSON, %zu in the layout", json.size(), layout->size());
    for (size_t i = 0; i < json.size(); ++i) FUZZ_CHECK(Same(json[i], (*layout)[i]), "variable %zu reads otherwise", i);
  }
  std::vector<const sim::Variable*> kept;
  for (const sim::Variable& v : read) {
    FUZZ_CHECK(sim::NameRefusal(v.name).empty() && sim::AttributesRefusal(v.attributes).empty() &&
                   sim::DataRefusal(v.data.size()).empty() && (v.attributes & EFI_VARIABLE_NON_VOLATILE),
               "a variable the store would refuse was read");
    kept.push_back(&v);
  }
  const std::string written = sim::VariableFileText(kept);
  std::vector<sim::Variable> again;
  try {
    again = sim::ParseVariableFile(written, "fuzz.json");
  } catch (const sim::StateFileError& e) {
    FUZZ_CHECK(false, "what the store writes is refused: %s", e.what());
  }
  FUZZ_CHECK(again.size() == read.size(), "%zu variables written, %zu read back", read.size(), again.size());
  for (size_t i = 0; i < read.size(); ++i) FUZZ_CHECK(Same(read[i], again[i]), "variable %zu changed", i);
  return 0;
}
