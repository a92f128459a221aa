// Firmware files in the PI firmware-file format (FFS): parsing a run of
// files into their sections, checking a file's integrity, and building
// files and runs from host data. The one implementation of the layout: the
// simulated firmware volume reads files with it, and the build's packer
// (tools/fwfile) writes the driver's firmware file with it, so it is a
// library of its own (sim_ffs) that depends on nothing else of the
// simulator.
//
// A file: EFI_FFS_FILE_HEADER (24 bytes: Name GUID, IntegrityCheck {u8
// header checksum, u8 file checksum}, Type u8, Attributes u8, Size[3]
// little-endian whole-file size, State u8), or with the large-file
// attribute (0x01) a 32-byte header whose UINT64 at offset 24 is the size.
// Then sections, each starting on a 4-byte boundary of the file, with zero
// padding: EFI_COMMON_SECTION_HEADER {Size[3] (whole section, header
// included), Type u8}, or, with Size 0xFFFFFF, an 8-byte header whose
// UINT32 at offset 4 is the size. Files in a run start on 8-byte
// boundaries, the gaps filled with erased bytes (0xFF).
//
// Conventions of the files built here, one for every file:
// - Erase polarity 1, as the 0xFF fill says: a State bit is set by clearing
//   it, so a valid file (header construction, header valid, data valid)
//   has State 0xF8.
// - The file checksum covers the data (attribute 0x40): the bytes after the
//   header sum to 0 together with it. The header checksum makes the header
//   sum to 0 with State and the file checksum counted as 0.
// The parser takes files as they stand (checksums and State not checked,
// encapsulation sections not opened); CheckFfsFile checks one file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "services/efi_protocols.h"

namespace sim {

inline constexpr UINT8 kFvFileTypeRaw = 0x01;
inline constexpr UINT8 kFvFileTypeFreeform = 0x02;
inline constexpr UINT8 kFvFileTypeDriver = 0x07;
inline constexpr UINT8 kFvFileTypePad = 0xF0;

inline constexpr UINT8 kFfsAttribLargeFile = 0x01;
inline constexpr UINT8 kFfsAttribChecksum = 0x40;
inline constexpr UINT8 kFfsFixedChecksum = 0xAA;  // the file checksum without kFfsAttribChecksum
inline constexpr UINT8 kFfsStateValid = 0xF8;     // under erase polarity 1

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
  // The builder sets kFfsAttribChecksum, and the large-file bit when the
  // size needs it.
  UINT8 attributes = 0;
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

// Checks the one file that `file` holds (its header's size must be the
// bytes given): the header checksum, the file checksum (with
// kFfsAttribChecksum the data sums to 0 with it, else it is 0xAA), and its
// sections (sizes inside the file, zero padding between them). State is not
// looked at: it lies outside both checksums. False with *error naming the
// first fault.
bool CheckFfsFile(std::span<const uint8_t> file, std::string* error);

// One section with its header (the 8-byte form when the size needs it).
std::vector<uint8_t> BuildFfsSection(EFI_SECTION_TYPE type, std::span<const uint8_t> data);
// One file: the header (both checksums, State kFfsStateValid) and its
// sections on 4-byte boundaries with zero padding.
std::vector<uint8_t> BuildFfsFile(const FfsFile& file);
// Files back to back on 8-byte boundaries, padded with 0xFF.
std::vector<uint8_t> BuildFfsImage(std::span<const FfsFile> files);

}  // namespace sim
