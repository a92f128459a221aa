// The machine probe: what the QEMU machine tells a driver that starts where
// the setup driver starts (after the HII companion, the platform driver and
// the connection of every controller), written to the volume as
// \PROBE.DAT on the machine's first start, before the setup driver runs.
// tools/realfw_profile.py makes the machine's platform profile of it
// (profiles/qemu-q35.json). Little-endian, no padding:
//
//   "RFWPROB1", then sections, each u32 tag, u32 bytes, the bytes:
//   'SYST'  u32 system table revision, u32 firmware revision, u32 vendor
//           units, the vendor (UCS-2, no terminator)
//   'CPUI'  per answer: u32 leaf, u32 sub-leaf, u32 EAX, EBX, ECX, EDX; the
//           standard and extended leaves up to their maxima (64 each at
//           most), sub-leaves 0 to 31 of the leaves that have sub-leaves,
//           sub-leaf 0 of the others
//   'MSRS'  per register: u32 index, u64 value (those the processor pages
//           read: 0x17, 0xCE, 0x198)
//   'CMOS'  the 128 bytes behind ports 0x70/0x71
//   'MMAP'  u32 descriptor size, u32 descriptor version, u32 count, the
//           descriptors as GetMemoryMap lays them out
//   'HOBS'  u32 boot mode of the hand-off block, u32 count; per GUID
//           extension block: GUID, u32 data bytes, the data
//   'VARS'  the variables of the setup driver the store holds already
//           (driver_variables.h)
//   'VWRT'  what SetVariable answers when each of them is written again
//           unchanged (driver_variables.h)
//   'DISK'  u32 count; per disk-information handle in LocateHandleBuffer
//           order: u32 device path bytes, the path (end node included),
//           the interface GUID, u64 WhichIde status, u32 channel, u32
//           device, u64 Identify status, u32 size, 512 bytes of IDENTIFY
//           data
//   'PCIE'  u32 PCIEXBAR (bus 0 device 0 offset 0x60) and the u32 above
//           it (0x64), through ports 0xCF8/0xCFC; u16 read at the SATA
//           address map register's fixed address 0xF80FA090; u16 read at
//           the same register in the window PCIEXBAR names (0xFFFF when it
//           names none)
#pragma once

#include "report.h"

// Writes the probe as Path on the volume; reports the check "probe".
bool WriteMachineProbe(EFI_SYSTEM_TABLE* St, EFI_HANDLE Volume, const CHAR16* Path);
