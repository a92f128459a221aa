// Configuration strings of the UEFI HII for one variable store: the header
// that names it ("GUID=...&NAME=...&PATH=..."), and the requests a bridge
// builds on it. Hex digits are written in lower case and compared without
// regard to case:
//
//   GUID=  the GUID's 16 bytes in memory order, two digits each
//   NAME=  each UCS-2 character of the name as four digits
//   PATH=  the device path's bytes (up to and including its end node), two
//          digits each
//
//   Header(Guid, u"Setup", Path)  ->  GUID=43d687eca4ebb54ba1e53f3e36b20da9&NAME=00530065007400750070&PATH=0104...
//
// Freestanding; storage through the core's Memory.
#pragma once

#include "firmware/shared/hii/core_memory.h"
#include "services/efi_tables.h"

namespace bridge {

using ConfigText = hii_core::Array<CHAR16>;  // terminated when complete

// The bytes of a device path up to and including its first end node; 0 for
// a path with a node shorter than its header or longer than Limit bytes.
size_t DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL* Path, size_t Limit);

// *Out = the header naming the store (terminated). False when the storage
// fails.
bool BuildHeader(const hii_core::Memory& M, const EFI_GUID& Guid, const CHAR16* Name,
                 const EFI_DEVICE_PATH_PROTOCOL* Path, size_t PathSize, ConfigText* Out);

// Whether Text begins with the header (its units, terminator left out),
// followed by its end or '&'.
bool NamesStore(const CHAR16* Text, const ConfigText& Header);

// Whether Text, a request naming the store, asks for any block
// ("&OFFSET=" after the header).
bool AsksForBlocks(const CHAR16* Text, const ConfigText& Header);

// Appends text (terminated in the end), or the block {Offset, Width} as
// "&OFFSET=<hex>&WIDTH=<hex>". False when the storage fails.
bool AppendText(const hii_core::Memory& M, ConfigText* Out, const CHAR16* Text);
bool AppendBlock(const hii_core::Memory& M, ConfigText* Out, size_t Offset, size_t Width);

// The units of a terminated text.
size_t TextUnits(const CHAR16* Text);

}  // namespace bridge
