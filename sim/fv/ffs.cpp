/*
 * Reads, checks and writes firmware files as plain byte buffers. ParseFfsImage steps from file to
 * file and hands each body to the section walker, which CheckFfsFile also uses in a stricter mode
 * after verifying size and checksums. The builders work the other way, nesting sections into files
 * and files into an image. Parsers collect into a local vector and hand it over only on success,
 * so a failure leaves the caller's output as it was.
 */
#include "sim/fv/ffs.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {
// Little-endian read from the top byte down: 34 12 00 gives 0x1234. The width may be at most 8,
// and the caller must have checked that the bytes exist.
UINT64 Le(const uint8_t* p, size_t width) {
  UINT64 v = 0;
  for (size_t i = width; i-- > 0;) v = (v << 8) | p[i];
  return v;
}
void PutLe(uint8_t* p, size_t width, UINT64 v) {
  for (size_t i = 0; i < width; ++i, v >>= 8) p[i] = uint8_t(v);
}
// Rounds up, for powers of two only: Align(13, 4) is (13 + 3) & ~3 = 16.
size_t Align(size_t n, size_t a) { return (n + a - 1) & ~(a - 1); }

// Returns false so that a caller can report and leave in one statement; error may be null.
bool Fail(std::string* error, const std::string& why, size_t at) {
  if (error) *error = why + " at byte " + std::to_string(at);
  return false;
}
}  // namespace

namespace {
// The sections of a file body; with strict set, the padding before each
// section must also be zero.
bool WalkSections(std::span<const uint8_t> body, std::vector<FfsSection>& sections, bool strict,
                  std::string* error) {
  std::vector<FfsSection> out;
  size_t at = 0;
  // The break below keeps at from passing body.size(), so this subtraction cannot wrap.
  while (body.size() - at >= kSectionHeaderSize) {
    size_t size = Le(body.data() + at, 3);
    size_t header = kSectionHeaderSize;
    // All ones in the 3-byte size marks the long header, whose real size is in the next four
    // bytes.
    if (size == 0xFFFFFF) {
      if (body.size() - at < kSectionHeader2Size)
        return Fail(error, "section header runs past its file", at);
      size = Le(body.data() + at + 4, 4);
      header = kSectionHeader2Size;
    }
    // Both bounds must hold before the copy below. A size of 0 would also leave at where it is and
    // loop forever.
    if (size < header) return Fail(error, "section smaller than its header", at);
    if (size > body.size() - at) return Fail(error, "section runs past its file", at);
    FfsSection s;
    s.type = body[at + 3];
    s.data.assign(body.begin() + at + header, body.begin() + at + size);
    out.push_back(std::move(s));
    const size_t end = at + size;
    // Offsets count from the body, yet match 4-byte boundaries of the file because both file
    // headers, 24 and 32 bytes, are multiples of 4.
    at = Align(end, 4);
    // The last section needs no padding after it: one ending at 10 in a 10-byte body aligns to 12,
    // past the end.
    if (at > body.size()) break;
    if (strict && std::any_of(body.begin() + end, body.begin() + at, [](uint8_t b) { return b != 0; }))
      return Fail(error, "padding between sections is not zero", end);
  }
  // One to three bytes left over are too few for a header; the lenient mode ignores them.
  if (strict && at < body.size()) return Fail(error, "section header runs past its file", at);
  sections = std::move(out);
  return true;
}

uint8_t Sum(std::span<const uint8_t> bytes) {
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = uint8_t(sum + b);
  return sum;
}
}  // namespace

bool ParseFfsSections(std::span<const uint8_t> body, std::vector<FfsSection>& sections,
                      std::string* error) {
  return WalkSections(body, sections, false, error);
}

bool CheckFfsFile(std::span<const uint8_t> file, std::string* error) {
  if (file.size() < kFfsFileHeaderSize) return Fail(error, "shorter than a file header", 0);
  const bool large = file[19] & kFfsAttribLargeFile;
  const size_t header = large ? kFfsFileHeader2Size : kFfsFileHeaderSize;
  // The attribute byte decides which header applies, so the length is tested again before the
  // 8-byte size is read.
  if (file.size() < header) return Fail(error, "shorter than a file header", 0);
  const UINT64 size = large ? Le(file.data() + 24, 8) : Le(file.data() + 20, 3);
  if (size != file.size())
    return Fail(error, "the header's size " + std::to_string(size) + " is not the file's " +
                           std::to_string(file.size()), 20);
  // The file checksum and State are subtracted because the header checksum counts them as 0. If
  // the other header bytes sum to 0x30, byte 16 must be 0xD0.
  if (uint8_t(Sum(file.first(header)) - file[17] - file[23]) != 0)
    return Fail(error, "the header checksum does not hold", 16);
  const std::span<const uint8_t> body = file.subspan(header);
  if (file[19] & kFfsAttribChecksum) {
    if (uint8_t(Sum(body) + file[17]) != 0) return Fail(error, "the file checksum does not hold", 17);
  } else if (file[17] != kFfsFixedChecksum) {
    return Fail(error, "the file checksum is not 0xAA although the data is not checksummed", 17);
  }
  std::vector<FfsSection> sections;
  return WalkSections(body, sections, true, error);
}

bool ParseFfsImage(std::span<const uint8_t> image, std::vector<FfsFile>& files, std::string* error) {
  std::vector<FfsFile> out;
  size_t at = 0;
  while (at < image.size()) {
    const size_t left = image.size() - at;
    const uint8_t* h = image.data() + at;
    // A tail too short for a header is accepted only as erased filler.
    if (left < kFfsFileHeaderSize) {
      if (std::all_of(h, h + left, [](uint8_t b) { return b == 0xFF; })) break;
      return Fail(error, "file header runs past the image", at);
    }
    if (std::all_of(h, h + kFfsFileHeaderSize, [](uint8_t b) { return b == 0xFF; })) break;
    FfsFile f;
    std::memcpy(&f.name, h, sizeof f.name);
    f.type = h[18];
    f.attributes = h[19];
    size_t header = kFfsFileHeaderSize;
    UINT64 size = Le(h + 20, 3);
    if (f.attributes & kFfsAttribLargeFile) {
      if (left < kFfsFileHeader2Size) return Fail(error, "file header runs past the image", at);
      size = Le(h + 24, 8);
      header = kFfsFileHeader2Size;
    }
    if (size < header) return Fail(error, "file smaller than its header", at);
    // Compared as 64-bit values, so a huge large-file size is refused before it is narrowed to
    // size_t.
    if (size > left) return Fail(error, "file runs past the image", at);
    std::string why;
    // The position inside why counts from the file's body, while the one Fail adds is the file's
    // offset in the image.
    if (!ParseFfsSections({h + header, size_t(size - header)}, f.sections, &why))
      return Fail(error, "file " + std::to_string(out.size()) + ": " + why, at);
    if (f.type != kFvFileTypePad) out.push_back(std::move(f));
    // This may step past the image after the last file, which the loop condition handles.
    at = Align(at + size_t(size), 8);
  }
  // Appends to what files already holds rather than replacing it.
  files.insert(files.end(), std::make_move_iterator(out.begin()), std::make_move_iterator(out.end()));
  return true;
}

std::vector<uint8_t> BuildFfsSection(EFI_SECTION_TYPE type, std::span<const uint8_t> data) {
  // 0xFFFFFF itself is the long-form marker, hence >=. Data of 0xFFFFFB bytes would total exactly
  // that, so it gets the 8-byte header and size 0x1000003.
  const bool large = data.size() + kSectionHeaderSize >= 0xFFFFFF;
  const size_t header = large ? kSectionHeader2Size : kSectionHeaderSize;
  std::vector<uint8_t> out(header, 0);
  PutLe(out.data(), 3, large ? 0xFFFFFF : header + data.size());
  out[3] = type;
  if (large) PutLe(out.data() + 4, 4, header + data.size());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

std::vector<uint8_t> BuildFfsFile(const FfsFile& file) {
  std::vector<uint8_t> body;
  for (const FfsSection& s : file.sections) {
    // Padding goes before a section, not after it, so sections of 6 and 10 bytes start at 0 and 8
    // and the body ends at 18.
    body.resize(Align(body.size(), 4), 0);
    const std::vector<uint8_t> section = BuildFfsSection(s.type, s.data);
    body.insert(body.end(), section.begin(), section.end());
  }
  // Unlike a section, a file flags its long form by attribute, so a size of exactly 0xFFFFFF still
  // fits the short header.
  const bool large = (file.attributes & kFfsAttribLargeFile) ||
                     kFfsFileHeaderSize + body.size() > 0xFFFFFF;
  const size_t header = large ? kFfsFileHeader2Size : kFfsFileHeaderSize;
  std::vector<uint8_t> out(header, 0);
  std::memcpy(out.data(), &file.name, sizeof file.name);
  out[18] = file.type;
  out[19] = UINT8(file.attributes | kFfsAttribChecksum | (large ? kFfsAttribLargeFile : 0));
  if (large)
    PutLe(out.data() + 24, 8, header + body.size());
  else
    PutLe(out.data() + 20, 3, header + body.size());
  // Header checksum: the header's bytes, with both checksums and State
  // taken as 0, sum to 0. The file checksum: the body sums to 0 with it.
  out[16] = uint8_t(-Sum(out));
  // This byte and State are set only after the header has been summed; filling them earlier would
  // spoil the header checksum.
  out[17] = uint8_t(-Sum(body));
  out[23] = kFfsStateValid;
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<uint8_t> BuildFfsImage(std::span<const FfsFile> files) {
  std::vector<uint8_t> out;
  for (const FfsFile& f : files) {
    // Erased bytes fill the gap before a file; none follow the last one.
    out.resize(Align(out.size(), 8), 0xFF);
    const std::vector<uint8_t> bytes = BuildFfsFile(f);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

}  // namespace sim
