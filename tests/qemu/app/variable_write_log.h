// The driver's SetVariable calls on real firmware, as the simulator's
// export lists them (`variable_writes`): the runtime services' SetVariable
// is replaced, for the driver's start, by one that passes every call on and
// records those made from the driver's image (name, GUID, attributes, size,
// the status the firmware answered).
#pragma once

#include "dump_writer.h"
#include "uefi_app.h"

// Puts the recorder in the runtime services table (its checksum made
// again) and starts a new record of the calls from [Base, Base + Size).
VOID StartVariableWriteLog(EFI_SYSTEM_TABLE* St, UINT64 Base, UINT64 Size);
// Puts the firmware's SetVariable back.
VOID StopVariableWriteLog();

// The body of the dump's 'SETV' section: u32 count, u32 calls past the
// record's room (not kept); each kept call: u32 name units with the
// terminator, the name (UCS-2), GUID, u32 attributes, u64 data size, u64
// status.
VOID WriteVariableWrites(DumpWriter& W);
