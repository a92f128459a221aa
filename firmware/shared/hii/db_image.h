// The database image: everything an HII database core holds, as one byte
// stream that leaves the firmware (the HII companion writes it, the boot
// test puts it on the FAT volume) and is read back on the host
// (tools/realfw-export turns it into the export document). One writer and
// one reader, both freestanding.
//
// Layout, little-endian, no padding:
//
//   image    "HIIDBIMG"  u32 version (1)  u32 handle count
//            u16 current language[3]  u16 1 when a current language is set
//            records, one per handle in handle order
//   record   u32 record bytes (this field included)  u16 handle
//            u8 flags (1: package-list GUID, 2: form set)  u8 0
//            GUID package list (zero without one)
//            u32 token count  u32 languages  u32 variable packs  u32 other packs
//            languages, then (with a form set) the form set, then the
//            variable packs and the other packs, each u32 bytes + the pack
//   language u16 code[3]  u16 0  u32 attributes  u32 name units + the name
//            one entry per token 0 .. token count - 1: u32 0xFFFFFFFF for
//            no text, else (bit 31: written by NewString, not the pack's
//            own) the units, then the UCS-2 text (not terminated)
//   form set u32 bytes + the registered op-codes (no pack header; the
//            FORM_SET carries the current callback handle)
//            u32 label slots, each: u16 label  u16 0  u32 op-codes
//            u32 bytes + the op-codes inserted there, in order
#pragma once

#include "firmware/shared/hii/hii_core.h"

namespace hii_core {

inline constexpr UINT8 kImageMagic[8] = {'H', 'I', 'I', 'D', 'B', 'I', 'M', 'G'};
inline constexpr UINT32 kImageVersion = 1;
inline constexpr UINT32 kNoText = 0xFFFFFFFFu;
inline constexpr UINT32 kTextWritten = 0x80000000u;
inline constexpr UINT8 kRecordHasListGuid = 1;
inline constexpr UINT8 kRecordHasFormSet = 2;

// The image of everything Db holds, in one handed-out block (Memory::HandOut;
// the caller frees it). OUT_OF_RESOURCES when the block cannot be had.
EFI_STATUS WriteImage(const Database* Db, UINT8** Image, size_t* Size);

// ---------------------------------------------------------------------------
// Reading an image. Every read checks its bounds; a reader that meets a
// malformed image stops (Failed, with At where it stopped) and reads
// nothing more.
// ---------------------------------------------------------------------------

struct ImageReader {
  const UINT8* Data;
  size_t Size;
  size_t At;
  bool Failed;

  bool Take(size_t N, const UINT8** Bytes);
  bool U16(UINT16* V);
  bool U32(UINT32* V);
  bool Skip(size_t N);
};

struct ImageHeader {
  UINT32 HandleCount;
  CHAR16 Current[3];
  bool HasCurrent;
};

struct RecordView {
  EFI_HII_HANDLE Handle;
  bool HasListGuid;
  EFI_GUID ListGuid;
  bool HasFormSet;
  UINT32 TokenCount;
  UINT32 LanguageCount;
  UINT32 VariablePackCount;
  UINT32 OtherPackCount;
  ImageReader Body;  // the rest of the record: languages, form set, packs
};

struct LanguageView {
  CHAR16 Code[3];
  UINT32 Attributes;
  const UINT8* Name;  // UCS-2, little-endian
  UINT32 NameLength;
};

struct TokenView {
  bool Present;
  bool Written;
  const UINT8* Units;  // UCS-2, little-endian
  UINT32 Length;
};

struct FormSetView {
  const UINT8* Bytes;
  UINT32 Size;
  UINT32 SlotCount;
};

struct SlotView {
  EFI_FORM_LABEL Label;
  UINT32 OpCount;
  const UINT8* Bytes;
  UINT32 Size;
};

// Opens an image; false when it is not one (wrong magic or version, cut
// short).
bool OpenImage(const UINT8* Data, size_t Size, ImageHeader* Header, ImageReader* Records);
// The next record; false at the end of the records or when malformed
// (Records->Failed tells).
bool NextRecord(ImageReader* Records, RecordView* Record);
// In a record's Body, in this order: each language (its header, then
// TokenCount calls of NextToken), the form set (when the record has one;
// then SlotCount calls of NextSlot), the variable packs and the other
// packs (NextPack each).
bool NextLanguage(ImageReader* Body, LanguageView* Language);
bool NextToken(ImageReader* Body, TokenView* Token);
bool ReadFormSet(ImageReader* Body, FormSetView* Form);
bool NextSlot(ImageReader* Body, SlotView* Slot);
bool NextPack(ImageReader* Body, const UINT8** Pack, UINT32* Size);

// UCS-2 unit I of little-endian text.
inline CHAR16 UnitAt(const UINT8* Units, size_t I) { return CHAR16(Le16(Units + 2 * I)); }

}  // namespace hii_core
