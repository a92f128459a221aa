// The real-firmware boot's dump: what the boot test application writes to
// the FAT volume after the driver's start (\REALFW.DAT) and the host reads
// back (tools/realfw-export). Little-endian, no padding:
//
//   "RFWDUMP1", then sections to the end, each u32 tag, u32 bytes, the bytes:
//   'HIID'  the HII database image (firmware/shared/hii/db_image.h)
//   'VARS'  u32 count; each: u32 name units with the terminator, the name
//           (UCS-2), GUID, u32 attributes, u32 data bytes, the data
//   'HNDL'  u32 count; the firmware's handles as u64, in the order
//           LocateHandleBuffer(AllHandles) gives them
//   'ENTR'  u64 the status the driver's entry point returned
//   'VEND'  u32 units; the system table's firmware vendor (UCS-2)
#pragma once

#include "services/efi.h"

namespace boot_dump {

inline constexpr UINT8 kMagic[8] = {'R', 'F', 'W', 'D', 'U', 'M', 'P', '1'};

constexpr UINT32 Tag(const char (&Name)[5]) {
  return UINT32(UINT8(Name[0])) | (UINT32(UINT8(Name[1])) << 8) | (UINT32(UINT8(Name[2])) << 16) |
         (UINT32(UINT8(Name[3])) << 24);
}
inline constexpr UINT32 kDatabase = Tag("HIID");
inline constexpr UINT32 kVariables = Tag("VARS");
inline constexpr UINT32 kHandles = Tag("HNDL");
inline constexpr UINT32 kEntryStatus = Tag("ENTR");
inline constexpr UINT32 kVendor = Tag("VEND");

}  // namespace boot_dump
