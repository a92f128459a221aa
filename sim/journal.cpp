/*
 * Writes and reads a journal: a 32-byte header with the journal's id, then records, each with its
 * size and a CRC-32C in front. The check also covers the id and the record's position, so a record
 * from another journal or out of its place does not pass. ReadJournal treats the first incomplete
 * or mismatching record as the end and keeps those before it, but throws when a record passes its
 * check and still makes no sense.
 */
#include "sim/journal.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "sim/atomic_file.h"

namespace sim {
namespace {

// These 16 bytes fix the header's layout: version at 16, id at 20, check at 28.
constexpr std::string_view kMagic = "setupsim journal";
constexpr uint32_t kVersion = 1;
constexpr size_t kRecordHead = 12;  // size (u64) and check (u32)

using Tables = std::array<std::array<uint32_t, 256>, 8>;

// Slicing by eight: eight bytes a step, one table per byte position.
constexpr Tables MakeTables() {
  Tables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    // 0u - (c & 1u) is all ones when the low bit is set and 0 otherwise, so the polynomial is
    // applied without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0x82F63B78u & (0u - (c & 1u)));
    t[0][i] = c;
  }
  // Table s holds the effect of a byte that is followed by s zero bytes, each derived from the
  // table before it.
  for (size_t s = 1; s < 8; ++s)
    for (uint32_t i = 0; i < 256; ++i) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  return t;
}
constexpr Tables kTables = MakeTables();

// Assembles the value byte by byte, so p needs no alignment and the host's byte order does not
// matter; n is 8 at most.
uint64_t Load(const unsigned char* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= uint64_t(p[i]) << (8 * i);
  return v;
}

void Put(std::string& out, uint64_t v, size_t n) {
  for (size_t i = 0; i < n; ++i) out += char(uint8_t(v >> (8 * i)));
}

std::string Le64(uint64_t v) {
  std::string out;
  Put(out, v, 8);
  return out;
}

#if defined(__x86_64__)
// The processor's own CRC-32C instruction (SSE 4.2), eight bytes a step.
__attribute__((target("sse4.2"))) uint32_t Crc32cByProcessor(const unsigned char* p, size_t n, uint32_t crc) {
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t v;
    // memcpy because p may be unaligned.
    std::memcpy(&v, p, 8);
    crc = uint32_t(__builtin_ia32_crc32di(crc, v));
  }
  for (; n > 0; ++p, --n) crc = __builtin_ia32_crc32qi(crc, *p);
  return crc;
}

bool HasCrc32cInstruction() {
  static const bool has = __builtin_cpu_supports("sse4.2");
  return has;
}
#endif

uint32_t RecordCheck(uint64_t id, uint64_t sequence, uint64_t size, std::string_view payload) {
  // Runs from the inside out: id, sequence, size, payload. Each result seeds the next call, which
  // gives the CRC of all four joined together without building that string.
  return Crc32c(payload, Crc32c(Le64(size), Crc32c(Le64(sequence), Crc32c(Le64(id)))));
}

}  // namespace

uint32_t Crc32c(std::string_view bytes, uint32_t crc) {
#if defined(__x86_64__)
  // The inversion before and after matches Crc32cByTables, so both ways give the same value and a
  // journal can be read on a machine without the instruction.
  if (HasCrc32cInstruction())
    return ~Crc32cByProcessor(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), ~crc);
#endif
  return Crc32cByTables(bytes, crc);
}

uint32_t Crc32cByTables(std::string_view bytes, uint32_t crc) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  crc = ~crc;
  for (; n >= 8; p += 8, n -= 8) {
    // The running CRC is mixed into the first four bytes. The first byte has seven more after it
    // in this step and so uses table 7, the last uses table 0.
    const uint64_t v = Load(p, 8) ^ crc;
    crc = kTables[7][v & 0xFF] ^ kTables[6][(v >> 8) & 0xFF] ^ kTables[5][(v >> 16) & 0xFF] ^
          kTables[4][(v >> 24) & 0xFF] ^ kTables[3][(v >> 32) & 0xFF] ^ kTables[2][(v >> 40) & 0xFF] ^
          kTables[1][(v >> 48) & 0xFF] ^ kTables[0][v >> 56];
  }
  for (; n > 0; ++p, --n) crc = (crc >> 8) ^ kTables[0][(crc ^ *p) & 0xFF];
  return ~crc;
}

std::string JournalHeader(uint64_t id) {
  std::string out(kMagic);
  Put(out, kVersion, 4);
  Put(out, id, 8);
  // The check is computed over the 28 bytes present before its own 4 are appended.
  Put(out, Crc32c(out), 4);
  return out;
}

std::string JournalRecordBytes(uint64_t id, uint64_t sequence, JournalKind kind, std::string_view file,
                               std::string_view body) {
  std::string payload;
  payload.reserve(2 + file.size() + body.size());
  payload += char(kind);
  payload += char(uint8_t(file.size()));
  payload += file.substr(0, 255);
  payload += body;
  std::string out;
  out.reserve(kRecordHead + payload.size());
  // The size counts the payload only. A 4-character file name and a 10-byte body make a payload of
  // 16 and a record of 28 bytes.
  Put(out, payload.size(), 8);
  Put(out, RecordCheck(id, sequence, payload.size(), payload), 4);
  out += payload;
  return out;
}

std::vector<JournalRecord> ReadJournal(std::string_view text, const std::string& where,
                                       const std::vector<std::string>& files) {
  std::vector<JournalRecord> records;
  if (text.size() < kJournalHeaderSize || text.substr(0, kMagic.size()) != kMagic) return records;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  // Tested before the version, so a damaged header counts as no journal and is not reported as an
  // unknown version.
  if (Crc32c(text.substr(0, 28)) != Load(bytes + 28, 4)) return records;  // a header cut short
  if (Load(bytes + 16, 4) != kVersion)
    throw StateFileError(where + ": a journal of version " + std::to_string(Load(bytes + 16, 4)) +
                         ", which this setupsim does not know");
  const uint64_t id = Load(bytes + 20, 8);
  size_t at = kJournalHeaderSize;
  for (uint64_t sequence = 0;; ++sequence) {
    if (text.size() - at < kRecordHead) break;
    const uint64_t size = Load(bytes + at, 8);
    // Compared by subtraction, since adding a garbage 64-bit size to at could wrap around. at
    // never passes the end of text, so the right side cannot wrap either.
    if (size > text.size() - at - kRecordHead) break;
    const std::string_view payload = text.substr(at + kRecordHead, size_t(size));
    // The sequence number is counted here and not stored, so a missing, repeated or moved record
    // fails and ends the reading.
    if (RecordCheck(id, sequence, size, payload) != Load(bytes + at + 8, 4)) break;
    at += kRecordHead + size_t(size);

    const std::string place = where + ": record " + std::to_string(sequence);
    // The check has passed, so a bad payload from here on is no cut-off write, and it is reported
    // instead of ending the list quietly.
    if (payload.size() < 2 || payload.size() < 2 + uint8_t(payload[1]))
      throw StateFileError(place + ": shorter than its file's name");
    const auto kind = JournalKind(uint8_t(payload[0]));
    if (kind != JournalKind::Contents && kind != JournalKind::Change)
      throw StateFileError(place + ": of kind " + std::to_string(uint8_t(payload[0])) + ", which setupsim does not write");
    std::string file(payload.substr(2, uint8_t(payload[1])));
    if (std::find(files.begin(), files.end(), file) == files.end())
      throw StateFileError(place + ": of a file that is not a state file of the directory");
    // Name and body are copied, so the records do not depend on text after the return. The body
    // may be empty.
    records.push_back({kind, std::move(file), std::string(payload.substr(2 + uint8_t(payload[1])))});
  }
  return records;
}

}  // namespace sim
