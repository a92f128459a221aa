/*
 * Converts between a list of typed sections and the bytes of a firmware file, in both directions.
 * BuildFile appends the sections behind a zeroed header and fills in the header last, because the
 * size and both checksums depend on the finished bytes. ParseFile checks the size first, then the
 * two checksums, then walks the sections, and returns a file only when all of them hold. Both
 * directions share the 24-bit size helpers and the byte sum.
 */
#include "ffs.h"

#include <stdexcept>

namespace fwfile {

namespace {

// Keeps only the low 24 bits of V, so callers check the limit first; B must already reach At + 3.
// 0x012345 is stored as 45 23 01.
void Put24(std::vector<uint8_t>& B, size_t At, size_t V) {
  B[At] = uint8_t(V);
  B[At + 1] = uint8_t(V >> 8);
  B[At + 2] = uint8_t(V >> 16);
}
size_t Get24(const std::vector<uint8_t>& B, size_t At) {
  return size_t(B[At]) | size_t(B[At + 1]) << 8 | size_t(B[At + 2]) << 16;
}
uint8_t Sum(const std::vector<uint8_t>& B, size_t From, size_t To) {
  uint8_t S = 0;
  for (size_t I = From; I < To; ++I) S = uint8_t(S + B[I]);
  return S;
}

}  // namespace

std::vector<uint8_t> BuildFile(const EFI_GUID& Name, uint8_t Type, const std::vector<Section>& Sections) {
  std::vector<uint8_t> B(kFileHeaderSize, 0);
  for (const Section& S : Sections) {
    while (B.size() % 4) B.push_back(0);
    // Padding goes in front of a section and is not counted in its size: 5 data bytes at offset 24
    // give size 9 and end at 33, so the next section starts at 36.
    const size_t Size = kSectionHeaderSize + S.Data.size();
    if (Size > 0xFFFFFF) throw std::invalid_argument("a section is larger than 16 MB");
    const size_t At = B.size();
    B.resize(At + kSectionHeaderSize);
    Put24(B, At, Size);
    B[At + 3] = S.Type;
    B.insert(B.end(), S.Data.begin(), S.Data.end());
  }
  if (B.size() > 0xFFFFFF) throw std::invalid_argument("the firmware file is larger than 16 MB");

  const uint8_t* N = reinterpret_cast<const uint8_t*>(&Name);
  for (size_t I = 0; I < 16; ++I) B[I] = N[I];
  B[18] = Type;
  B[19] = kAttribChecksum;
  Put24(B, 20, B.size());
  // Header checksum with State and the file checksum counted as 0.
  B[16] = 0;
  B[17] = 0;
  B[23] = 0;
  // Runs while bytes 17 and 23 are still 0; storing either earlier would change this sum.
  B[16] = uint8_t(0x100 - Sum(B, 0, kFileHeaderSize));
  B[17] = uint8_t(0x100 - Sum(B, kFileHeaderSize, B.size()));
  B[23] = kStateValid;
  return B;
}

std::optional<File> ParseFile(const std::vector<uint8_t>& B, std::string* Reason) {
  auto Bad = [&](const std::string& Why) -> std::optional<File> {
    if (Reason) *Reason = Why;
    return std::nullopt;
  };
  if (B.size() < kFileHeaderSize) return Bad("shorter than a file header");
  const size_t Size = Get24(B, 20);
  if (Size != B.size()) return Bad("the header's size " + std::to_string(Size) + " is not the file's " + std::to_string(B.size()));
  File F;
  uint8_t* N = reinterpret_cast<uint8_t*>(&F.Name);
  for (size_t I = 0; I < 16; ++I) N[I] = B[I];
  F.Type = B[18];
  F.Attributes = B[19];
  F.State = B[23];
  // Takes the two excluded bytes back out of the sum, modulo 256, since the input is const.
  const uint8_t HeaderSum = uint8_t(Sum(B, 0, kFileHeaderSize) - B[17] - B[23]);
  if (HeaderSum != 0) return Bad("the header checksum does not hold");
  if (F.Attributes & kAttribChecksum) {
    if (uint8_t(Sum(B, kFileHeaderSize, B.size()) + B[17]) != 0) return Bad("the file checksum does not hold");
  } else if (B[17] != 0xAA) {
    return Bad("the file checksum is not 0xAA although the data is not checksummed");
  }
  size_t At = kFileHeaderSize;
  while (At < B.size()) {
    if (At % 4) return Bad("a section is not 4-byte aligned");
    if (At + kSectionHeaderSize > B.size()) return Bad("a section header runs past the file");
    const size_t SectionSize = Get24(B, At);
    // The lower bound also guarantees that At advances on each pass.
    if (SectionSize < kSectionHeaderSize || At + SectionSize > B.size()) return Bad("a section size runs past the file");
    Section S;
    S.Type = B[At + 3];
    S.Data.assign(B.begin() + long(At + kSectionHeaderSize), B.begin() + long(At + SectionSize));
    F.Sections.push_back(std::move(S));
    At += SectionSize;
    // Stops at the end of the file too, so zero padding after the last section is accepted.
    while (At < B.size() && At % 4) {
      if (B[At] != 0) return Bad("padding between sections is not zero");
      ++At;
    }
  }
  return F;
}

}  // namespace fwfile
