// The real-firmware boot's dump as realfw-export reads it: the dump's
// sections, the HII database image replayed into a database of the host,
// the export document and the report. The dump comes from outside (a file
// the firmware wrote): any input ends in a document or in a message saying
// what is wrong, never in a crash, a sanitizer report or an exception.
#include <cstdint>
#include <string>

#include "checks.h"
#include "sim/browser/boot_dump_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  const auto dump = sim::browser::ParseBootDump({data, size}, &error);
  if (!dump) {
    FUZZ_CHECK(!error.empty(), "a refused dump without a message");
    return 0;
  }
  error.clear();
  if (const auto doc = sim::browser::BootDumpDocument(*dump, &error))
    (void)doc->dump();  // every text valid UTF-8
  else
    FUZZ_CHECK(!error.empty(), "a refused database image without a message");
  error.clear();
  if (const auto report = sim::browser::BootDumpReport(*dump, &error))
    (void)report->dump();
  else
    FUZZ_CHECK(!error.empty(), "a refused report without a message");
  return 0;
}
