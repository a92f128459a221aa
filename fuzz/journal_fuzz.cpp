// The reader of a state directory's journal (setupsim.journal): any bytes
// as the journal. It is either refused with a StateFileError naming the
// journal, or read into records; the header and the records read, written
// again as setupsim appends them, are the input's first bytes (the reader
// takes nothing but whole records that setupsim could have written, in
// order, and stops at the first that is not one). Any other exception is a
// finding.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "checks.h"
#include "sim/atomic_file.h"
#include "sim/journal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const std::vector<std::string> kFiles = {"variables.json", "cmos.bin", "boot-count"};
  std::vector<sim::JournalRecord> records;
  try {
    records = sim::ReadJournal(text, "fuzz.journal", kFiles);
  } catch (const sim::StateFileError& e) {
    const std::string what = e.what();
    FUZZ_CHECK(what.rfind("fuzz.journal: ", 0) == 0, "an error that names no journal: %s", what.c_str());
    return 0;
  }
  if (records.empty()) return 0;
  FUZZ_CHECK(text.size() >= sim::kJournalHeaderSize, "records without a whole header");
  uint64_t id = 0;
  for (size_t i = 0; i < 8; ++i) id |= uint64_t(uint8_t(text[20 + i])) << (8 * i);
  std::string again = sim::JournalHeader(id);
  for (size_t i = 0; i < records.size(); ++i)
    again += sim::JournalRecordBytes(id, i, records[i].kind, records[i].file, records[i].body);
  FUZZ_CHECK(again.size() <= text.size() && text.substr(0, again.size()) == again,
             "%zu records that are not the input's first bytes as setupsim writes them", records.size());
  return 0;
}
