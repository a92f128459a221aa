// The reader of `setupsim run` scripts: any text as a script. It is either
// refused with a ScriptError naming its source and line, or read into
// steps that each name a line of the text; any other exception is a
// finding.
#include <cstdint>
#include <string>
#include <string_view>

#include "checks.h"
#include "sim/browser/script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const sim::browser::Script script = sim::browser::ParseScript(text, "fuzz.script");
    for (const sim::browser::Step& s : script.steps)
      FUZZ_CHECK(s.line >= 1 && s.line <= size + 1, "step on line %zu of a %zu-byte text", s.line, size);
  } catch (const sim::browser::ScriptError& e) {
    const std::string what = e.what();
    FUZZ_CHECK(what.rfind("fuzz.script:", 0) == 0, "a script error that names no line: %s", what.c_str());
  }
  return 0;
}
