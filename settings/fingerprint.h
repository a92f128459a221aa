// The fingerprint of a set of form packs: CRC-32 (the IEEE 802.3
// polynomial, reflected, 0xEDB88320, initial value and final XOR all ones:
// the checksum of zip, PNG and the UEFI CalculateCrc32 service) over the
// op-codes of every form set as registered, in the order of the views,
// each op-code whole, with the FORM_SET's CallbackHandle (the eight bytes
// at offset 22, which registration fills with a handle of the running
// firmware) counted as zeros. The op-codes a driver inserts at labels
// later are not covered: they follow the machine, not the build.
#pragma once

#include "services/efi.h"
#include "settings/form_view.h"

namespace settings {

UINT32 Crc32(UINT32 Crc, const UINT8* Bytes, UINTN Length);  // start with Crc 0
UINT32 FormPackFingerprint(const FormSetView* Sets, UINTN SetCount);
// "crc32:" and eight upper-case hexadecimal digits; Out holds 15 bytes
// and a terminator.
void FingerprintText(UINT32 Fingerprint, char Out[16]);

}  // namespace settings
