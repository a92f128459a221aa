// Memory information page: the memory summary and the memory detail (class 1).
#pragma once

#include "core/string_init.h"

// StringInitTable function.
VOID MemoryPageSummary(EFI_HII_HANDLE HiiHandle, PageClass Class);
// StringInitTable function.
VOID MemoryDetailInit(EFI_HII_HANDLE HiiHandle, PageClass Class);
