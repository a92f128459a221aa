// The driver's calls of the platform interfaces on real firmware, as the
// simulator's export lists them (`platform_calls`): for the driver's start
// the members of the interfaces the QEMU machine offers (the platform
// driver's CpuInfoProtocol and data hub, the firmware's disk information)
// are replaced in place by members that pass every call on and record
// those made from the driver's image, with the arguments and answers the
// simulator records.
#pragma once

#include "dump_writer.h"
#include "uefi_app.h"

// Patches every instance found now; starts a new record of the calls from
// [Base, Base + Size).
VOID StartPlatformCallLog(EFI_BOOT_SERVICES* Bs, UINT64 Base, UINT64 Size);
// Puts the original members back.
VOID StopPlatformCallLog();

// The body of the dump's 'CALL' section (firmware/shared/boot_dump.h).
VOID WritePlatformCalls(DumpWriter& W);
