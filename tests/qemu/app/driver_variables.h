// The variables the setup driver reads or writes, and the section of the
// real-firmware boot's files that holds those the store has (the dump's
// and the probe's 'VARS': u32 count; each: u32 name units with the
// terminator, the name (UCS-2), GUID, u32 attributes, u32 data bytes, the
// data), in the store's GetNextVariableName order.
#pragma once

#include "dump_writer.h"
#include "uefi_app.h"

// Writes the body of a 'VARS' section; *Count the variables written.
VOID WriteDriverVariables(DumpWriter& W, EFI_RUNTIME_SERVICES* Rt, UINTN* Count);

// Writes every one of them again, unchanged (what a store that takes the
// write keeps as it was), and the body of a section of what SetVariable
// answered: u32 count; each: the name and GUID as in 'VARS', u64 status.
// A store refuses only a variable it keeps read-only; of such a one that
// holds a text ending with a NUL, the text is written once more without
// its NUL, to see which refusal the store checks first: u64 that status
// (all bits set when it was not tried).
VOID WriteRewriteStatuses(DumpWriter& W, EFI_RUNTIME_SERVICES* Rt);
