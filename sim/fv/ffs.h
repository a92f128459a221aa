// Firmware files in the PI firmware-file format (FFS): parsing a run of
// files into their sections, and building files and runs from host data.
//
// A file: EFI_FFS_FILE_HEADER (24 bytes: Name GUID, IntegrityCheck u16,
// Type u8, Attributes u8, Size[3] little-endian whole-file size, State u8),
// or with the large-file attribute (0x01) a 32-byte header whose UINT64 at
// offset 24 is the size. Then sections, each starting on a 4-byte boundary
// of the file: EFI_COMMON_SECTION_HEADER {Size[3] (whole section, header
// included), Type u8}, or, with Size 0xFFFFFF, an 8-byte header whose
// UINT32 at offset 4 is the size. Files in a run start on 8-byte boundaries.
// Checksums and the State byte are written by the builders but not checked
// by the parser; sections are taken as they stand (encapsulation sections
// are not opened).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/services/efi_protocols.h"

namespace sim {

inline constexpr UINT8 kFvFileTypeRaw = 0x01;
inline constexpr UINT8 kFvFileTypeFreeform = 0x02;
inline constexpr UINT8 kFvFileTypeDriver = 0x07;
inline constexpr UINT8 kFvFileTypePad = 0xF0;

inline constexpr UINT8 kFfsAttribLargeFile = 0x01;

inline constexpr EFI_SECTION_TYPE kSectionAll = 0x00;  // ReadSection: any type
inline constexpr EFI_SECTION_TYPE kSectionPe32 = 0x10;
inline constexpr EFI_SECTION_TYPE kSectionDxeDepex = 0x13;
inline constexpr EFI_SECTION_TYPE kSectionVersion = 0x14;
inline constexpr EFI_SECTION_TYPE kSectionUserInterface = 0x15;
inline constexpr EFI_SECTION_TYPE kSectionFreeformSubtypeGuid = EFI_SECTION_FREEFORM_SUBTYPE_GUID;
inline constexpr EFI_SECTION_TYPE kSectionRaw = 0x19;

inline constexpr size_t kFfsFileHeaderSize = 24;
inline constexpr size_t kFfsFileHeader2Size = 32;
inline constexpr size_t kSectionHeaderSize = 4;
inline constexpr size_t kSectionHeader2Size = 8;

struct FfsSection {
  EFI_SECTION_TYPE type = 0;
  std::vector<uint8_t> data;  // without the section header
};

struct FfsFile {
  EFI_GUID name{};
  UINT8 type = kFvFileTypeDriver;
  UINT8 attributes = 0;  // the large-file bit is set by the builder when needed
  std::vector<FfsSection> sections;
};

// Parses the files lying back to back in `image`, each on an 8-byte
// boundary; stops at the end, or at a header of erased bytes (all 0xFF).
// Pad files are skipped. On a malformed file (header or size running past
// the image, a size below the header, a section below its header or running
// past its file) returns false with *error set; `files` is then unchanged.
bool ParseFfsImage(std::span<const uint8_t> image, std::vector<FfsFile>& files, std::string* error);

// The sections of a file body (the bytes after the file header).
bool ParseFfsSections(std::span<const uint8_t> body, std::vector<FfsSection>& sections,
                      std::string* error);

// One section with its header (the 8-byte form when the size needs it).
std::vector<uint8_t> BuildFfsSection(EFI_SECTION_TYPE type, std::span<const uint8_t> data);
// One file: header (checksummed; file checksum 0xAA; State 0xF8, a valid
// file under erase polarity 1) and its sections on 4-byte boundaries.
std::vector<uint8_t> BuildFfsFile(const FfsFile& file);
// Files back to back on 8-byte boundaries, padded with 0xFF.
std::vector<uint8_t> BuildFfsImage(std::span<const FfsFile> files);

}  // namespace sim
