// The journal of a state directory ("setupsim.journal"): the changes of the
// state files since they were last written whole, one record per change,
// appended as each change is made and read back by the next start.
//
//   header  "setupsim journal" (16 bytes), version (u32, 1), the journal's
//           id (u64, drawn anew for each journal), CRC-32C of those 28
//           bytes (u32)
//   record  payload size (u64), CRC-32C (u32) of the id, the record's
//           number (u64, from 0), the size and the payload; the payload:
//           its kind (u8), the length of the state file's name (u8), the
//           name, and the body
//
// (integers little-endian). A record of kind 1 gives the whole new contents
// of its file; one of kind 2 a change that the file's owner encodes and
// applies (the variable store's). The reader takes the records in order up
// to the first one that is cut short or does not match its check, which a
// write cut short by a kill or a crash leaves: what follows it is ignored. A
// journal whose header is not whole holds nothing. A whole record that
// setupsim does not write (another kind, a file that is not one of the
// group's) and a whole header of another version are refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

inline constexpr size_t kJournalHeaderSize = 32;

enum class JournalKind : uint8_t { Contents = 1, Change = 2 };

struct JournalRecord {
  JournalKind kind;
  std::string file;  // the state file's name
  std::string body;
};

// CRC-32C (Castagnoli), continued from crc (0 to start): by the
// processor's instruction where it has one, else by Crc32cByTables.
uint32_t Crc32c(std::string_view bytes, uint32_t crc = 0);
uint32_t Crc32cByTables(std::string_view bytes, uint32_t crc = 0);

std::string JournalHeader(uint64_t id);
// The bytes that append record number sequence of journal id.
std::string JournalRecordBytes(uint64_t id, uint64_t sequence, JournalKind kind, std::string_view file,
                               std::string_view body);

// The whole records of a journal's text, in order. Throws StateFileError
// ("<where>: record 3: ...") for a record or header that setupsim does not
// write; files are the names a record may carry.
std::vector<JournalRecord> ReadJournal(std::string_view text, const std::string& where,
                                       const std::vector<std::string>& files);

}  // namespace sim
