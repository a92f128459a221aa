// Reading firmware files in the PI firmware-file format (FFS): the one
// reader of the layout, freestanding, used by the simulator's firmware
// volume and the host tools (sim/fv/ffs.h builds on it) and by the
// firmware-volume stand-in on real firmware (firmware/fv_standin).
//
// A file: a 24-byte header (Name GUID, IntegrityCheck {u8 header checksum,
// u8 file checksum}, Type u8, Attributes u8, Size[3] little-endian
// whole-file size, State u8), or with the large-file attribute (0x01) a
// 32-byte header whose UINT64 at offset 24 is the size. Then sections, each
// starting on a 4-byte boundary of the file, with zero padding: a 4-byte
// header {Size[3] (whole section, header included), Type u8}, or, with Size
// 0xFFFFFF, an 8-byte header whose UINT32 at offset 4 is the size. Files in
// a run start on 8-byte boundaries, the gaps filled with erased bytes
// (0xFF); a header of erased bytes ends the run.
#pragma once

#include "services/efi_protocols.h"

namespace firmware_file {

inline constexpr UINT8 kFileTypeRaw = 0x01;
inline constexpr UINT8 kFileTypeFreeform = 0x02;
inline constexpr UINT8 kFileTypeDriver = 0x07;
inline constexpr UINT8 kFileTypePad = 0xF0;

inline constexpr UINT8 kAttribLargeFile = 0x01;
inline constexpr UINT8 kAttribChecksum = 0x40;
inline constexpr UINT8 kFixedChecksum = 0xAA;  // the file checksum without kAttribChecksum
inline constexpr UINT8 kStateValid = 0xF8;     // under erase polarity 1

inline constexpr EFI_SECTION_TYPE kSectionAll = 0x00;  // ReadSection: any type
inline constexpr EFI_SECTION_TYPE kSectionPe32 = 0x10;
inline constexpr EFI_SECTION_TYPE kSectionDxeDepex = 0x13;
inline constexpr EFI_SECTION_TYPE kSectionVersion = 0x14;
inline constexpr EFI_SECTION_TYPE kSectionUserInterface = 0x15;
inline constexpr EFI_SECTION_TYPE kSectionFreeformSubtypeGuid = EFI_SECTION_FREEFORM_SUBTYPE_GUID;
inline constexpr EFI_SECTION_TYPE kSectionRaw = 0x19;

inline constexpr size_t kFileHeaderSize = 24;
inline constexpr size_t kFileHeader2Size = 32;
inline constexpr size_t kSectionHeaderSize = 4;
inline constexpr size_t kSectionHeader2Size = 8;

// What is wrong where a read stops.
enum class Problem : UINT8 {
  None,
  FileHeaderPastImage,
  FileBelowHeader,
  FilePastImage,
  SectionHeaderPastFile,
  SectionBelowHeader,
  SectionPastFile,
  PaddingNotZero,
  ShorterThanHeader,
  SizeNotTheFiles,
  HeaderChecksum,
  FileChecksum,
  FixedChecksum,
};
// The problem in words ("section runs past its file").
const char* ProblemText(Problem P);

struct FileView {
  EFI_GUID Name;
  UINT8 Type;
  UINT8 Attributes;
  const UINT8* Bytes;  // the whole file, header included
  size_t Size;
  size_t HeaderSize;

  const UINT8* Body() const { return Bytes + HeaderSize; }
  size_t BodySize() const { return Size - HeaderSize; }
};

struct SectionView {
  EFI_SECTION_TYPE Type;
  const UINT8* Data;  // without the section header
  size_t Size;
};

// A walk over the files of a run. Next answers true with a file, false at
// the run's end or on a malformed file (Failed then names it, At where).
// Pad files are answered too.
struct FileWalk {
  const UINT8* Image;
  size_t Size;
  size_t At;
  Problem Failed;

  bool Next(FileView* File);
};

// A walk over the sections of a file body. Strict: the padding before each
// section must be zero, and the body must hold nothing after its last
// section but padding.
struct SectionWalk {
  const UINT8* Body;
  size_t Size;
  size_t At;
  bool Strict;
  Problem Failed;

  bool Next(SectionView* Section);
};

// The file of the run at its start, or false (FileWalk's checks).
bool ReadFile(const UINT8* Image, size_t Size, FileView* File, Problem* Why);

// Checks the one file that Bytes holds (its header's size must be the bytes
// given): the header checksum, the file checksum (with kAttribChecksum the
// data sums to 0 with it, else it is 0xAA), and its sections (sizes inside
// the file, zero padding between them). State is not looked at: it lies
// outside both checksums. False with *Why and *At naming the first fault.
bool CheckFile(const UINT8* Bytes, size_t Size, Problem* Why, size_t* At);

// The data of the Instance-th section (from 0) of Type (kSectionAll: any
// type) of the file; false when there is none (or the sections are
// malformed before it).
bool FindSection(const FileView& File, EFI_SECTION_TYPE Type, size_t Instance, SectionView* Section);

// The warning ReadSection returns when the caller's buffer held only part
// of the section.
inline constexpr EFI_STATUS kWarnBufferTooSmall = 4;

// How a firmware volume's ReadSection hands a section's Size bytes of Data
// over: with *Buffer null into a new block from Allocate (Context, its
// size; null on failure) for the caller to free; otherwise up to
// *BufferSize bytes into *Buffer, kWarnBufferTooSmall when that held only
// part. *BufferSize becomes the data's size, *AuthenticationStatus (if
// given) 0. OUT_OF_RESOURCES when the allocation fails.
EFI_STATUS DeliverSection(const UINT8* Data, size_t Size, VOID** Buffer, UINTN* BufferSize,
                          UINT32* AuthenticationStatus, void* (*Allocate)(void* Context, size_t Size),
                          void* Context);

}  // namespace firmware_file
