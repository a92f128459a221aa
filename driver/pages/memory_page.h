// Memory information page: the memory summary (classes 1 and 4) and the
// memory detail (class 1).
#pragma once

#include "setup/form_sets.h"

// StringInitTable function: total size, DDR generation and clock (classes 1
// and 4), each module's size (class 1). Writes nothing when the platform
// offers neither the controller's registers nor its memory information.
VOID MemoryPageSummary(EFI_HII_HANDLE HiiHandle, PageClass Class);
// StringInitTable function: memory type, lowest speed, channel mode, device
// and array sizes and the usable memory (class 1).
VOID MemoryDetailInit(EFI_HII_HANDLE HiiHandle, PageClass Class);

// The usable memory in bytes: the highest end of the usable descriptors
// that start from 1 MB below 4 GB, plus what those from 4 GB up reach
// beyond 4 GB. 0 when the memory map cannot be read.
UINT64 MemoryMapTop();
