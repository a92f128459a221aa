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
//   'BOOT'  u32 the machine's boot number: 1 its first start, 2 the next
//   'SETV'  the driver's SetVariable calls: u32 count, u32 calls not kept;
//           each: u32 name units with the terminator, the name (UCS-2),
//           GUID, u32 attributes, u64 data size, u64 status
//   'CALL'  the driver's calls of platform interfaces: u32 count, u32 calls
//           not kept; each: u32 member, u64 status, u64 a0, a1, a2
//           (CallMember below)
//   'DBUG'  the driver's debug texts: u32 count, u32 texts not kept; each:
//           u32 bytes, the 8-bit text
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
inline constexpr UINT32 kBootNumber = Tag("BOOT");
inline constexpr UINT32 kVariableWrites = Tag("SETV");
inline constexpr UINT32 kDebugTexts = Tag("DBUG");
inline constexpr UINT32 kPlatformCalls = Tag("CALL");

// The members of 'CALL' entries.
enum CallMember : UINT32 {
  kCpuInfoGetInfo = 1,     // a0 processor, a1 1 when a record was handed out
  kDataHubNextRecord = 2,  // a0 count passed (all bits set: none), a1 count answered, a2 the record's own count
  kDiskWhichIde = 3,       // a0 port, a1 channel, a2 device
  kDiskIdentify = 4,       // a0 port, a1 size passed, a2 size answered (all bits set: none)
  kDiskInquiry = 5,        // a0 port
  kDiskSenseData = 6,      // a0 port
};
inline constexpr UINT64 kNoValue = ~UINT64(0);

}  // namespace boot_dump
