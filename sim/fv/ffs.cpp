#include "sim/fv/ffs.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {
void PutLe(uint8_t* p, size_t width, UINT64 v) {
  for (size_t i = 0; i < width; ++i, v >>= 8) p[i] = uint8_t(v);
}
size_t Align(size_t n, size_t a) { return (n + a - 1) & ~(a - 1); }

bool Fail(std::string* error, const std::string& why, size_t at) {
  if (error) *error = why + " at byte " + std::to_string(at);
  return false;
}

uint8_t Sum(std::span<const uint8_t> bytes) {
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = uint8_t(sum + b);
  return sum;
}
}  // namespace

bool ParseFfsSections(std::span<const uint8_t> body, std::vector<FfsSection>& sections,
                      std::string* error) {
  std::vector<FfsSection> out;
  firmware_file::SectionWalk walk{body.data(), body.size(), 0, false, firmware_file::Problem::None};
  firmware_file::SectionView s;
  while (walk.Next(&s)) out.push_back(FfsSection{s.Type, {s.Data, s.Data + s.Size}});
  if (walk.Failed != firmware_file::Problem::None) return Fail(error, firmware_file::ProblemText(walk.Failed), walk.At);
  sections = std::move(out);
  return true;
}

bool CheckFfsFile(std::span<const uint8_t> file, std::string* error) {
  firmware_file::Problem why = firmware_file::Problem::None;
  size_t at = 0;
  if (firmware_file::CheckFile(file.data(), file.size(), &why, &at)) return true;
  if (why != firmware_file::Problem::SizeNotTheFiles) return Fail(error, firmware_file::ProblemText(why), at);
  const bool large = file[19] & kFfsAttribLargeFile;
  UINT64 size = 0;
  for (size_t i = large ? 8 : 3; i-- > 0;) size = (size << 8) | file[(large ? 24 : 20) + i];
  return Fail(error, "the header's size " + std::to_string(size) + " is not the file's " + std::to_string(file.size()),
              at);
}

bool ParseFfsImage(std::span<const uint8_t> image, std::vector<FfsFile>& files, std::string* error) {
  std::vector<FfsFile> out;
  firmware_file::FileWalk walk{image.data(), image.size(), 0, firmware_file::Problem::None};
  firmware_file::FileView f;
  for (size_t at = 0; walk.Next(&f); at = walk.At) {
    FfsFile file{f.Name, f.Type, f.Attributes, {}};
    std::string why;
    if (!ParseFfsSections({f.Body(), f.BodySize()}, file.sections, &why))
      return Fail(error, "file " + std::to_string(out.size()) + ": " + why, at);
    if (f.Type != kFvFileTypePad) out.push_back(std::move(file));
  }
  if (walk.Failed != firmware_file::Problem::None) return Fail(error, firmware_file::ProblemText(walk.Failed), walk.At);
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
