// Firmware files in the PI firmware-file format (FFS) on the host: parsing a
// run of files into their sections, checking a file's integrity, and
// building files and runs from host data. The reading is the one reader of
// the layout (firmware/shared/ffs/ffs_reader.h, where the layout is written
// down), which the firmware-volume stand-in on real firmware uses too; the
// building is here. The simulated firmware volume reads files with it, and
// the build's packer (tools/fwfile) writes the driver's firmware file with
// it, so it is a library of its own (sim_ffs) that depends on nothing else
// of the simulator.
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

#include "firmware/shared/ffs/ffs_reader.h"
#include "services/efi_protocols.h"

namespace sim {

inline constexpr UINT8 kFvFileTypeRaw = firmware_file::kFileTypeRaw;
inline constexpr UINT8 kFvFileTypeFreeform = firmware_file::kFileTypeFreeform;
inline constexpr UINT8 kFvFileTypeDriver = firmware_file::kFileTypeDriver;
inline constexpr UINT8 kFvFileTypePad = firmware_file::kFileTypePad;

inline constexpr UINT8 kFfsAttribLargeFile = firmware_file::kAttribLargeFile;
inline constexpr UINT8 kFfsAttribChecksum = firmware_file::kAttribChecksum;
inline constexpr UINT8 kFfsFixedChecksum = firmware_file::kFixedChecksum;
inline constexpr UINT8 kFfsStateValid = firmware_file::kStateValid;

inline constexpr EFI_SECTION_TYPE kSectionAll = firmware_file::kSectionAll;
inline constexpr EFI_SECTION_TYPE kSectionPe32 = firmware_file::kSectionPe32;
inline constexpr EFI_SECTION_TYPE kSectionDxeDepex = firmware_file::kSectionDxeDepex;
inline constexpr EFI_SECTION_TYPE kSectionVersion = firmware_file::kSectionVersion;
inline constexpr EFI_SECTION_TYPE kSectionUserInterface = firmware_file::kSectionUserInterface;
inline constexpr EFI_SECTION_TYPE kSectionFreeformSubtypeGuid = firmware_file::kSectionFreeformSubtypeGuid;
inline constexpr EFI_SECTION_TYPE kSectionRaw = firmware_file::kSectionRaw;

inline constexpr size_t kFfsFileHeaderSize = firmware_file::kFileHeaderSize;
inline constexpr size_t kFfsFileHeader2Size = firmware_file::kFileHeader2Size;
inline constexpr size_t kSectionHeaderSize = firmware_file::kSectionHeaderSize;
inline constexpr size_t kSectionHeader2Size = firmware_file::kSectionHeader2Size;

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
