// PI firmware files (FFS): the 24-byte file header and the sections after
// it, each 4-byte aligned from the start of the file.
//
//   0  Name            16-byte GUID
//   16 IntegrityCheck  u8 header checksum, u8 file checksum
//   18 Type            u8 (0x07 driver)
//   19 Attributes      u8 (0x40: the file checksum covers the data)
//   20 Size            3 bytes little-endian, the whole file
//   23 State           u8 (0x07: header constructed, header valid, data valid)
//   24 sections        {Size[3] including this 4-byte header, Type u8, data}
//
// The header checksum makes the 24 header bytes sum to 0 when State and the
// file checksum are taken as 0; the file checksum makes the bytes after the
// header sum to 0 with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/services/efi.h"

namespace fwfile {

inline constexpr uint8_t kFileTypeDriver = 0x07;
inline constexpr uint8_t kAttribChecksum = 0x40;
inline constexpr uint8_t kStateValid = 0x07;
inline constexpr uint8_t kSectionPe32 = 0x10;
inline constexpr uint8_t kSectionFreeformSubtypeGuid = 0x18;
inline constexpr size_t kFileHeaderSize = 24;
inline constexpr size_t kSectionHeaderSize = 4;

struct Section {
  uint8_t Type = 0;
  std::vector<uint8_t> Data;  // without the 4-byte section header
};

struct File {
  EFI_GUID Name{};
  uint8_t Type = 0;
  uint8_t Attributes = 0;
  uint8_t State = 0;
  std::vector<Section> Sections;
};

// Builds the file; throws std::invalid_argument when a section or the file
// is too large for a 24-bit size.
std::vector<uint8_t> BuildFile(const EFI_GUID& Name, uint8_t Type, const std::vector<Section>& Sections);

// Reads a file built as above (or by any other packer that follows the
// layout); nullopt with a reason when the header, a checksum or a section
// size does not hold.
std::optional<File> ParseFile(const std::vector<uint8_t>& Bytes, std::string* Reason);

}  // namespace fwfile
