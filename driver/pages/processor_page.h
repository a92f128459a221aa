// Processor information page: the processor summary (classes 1 and 2) and the processor detail (class 1).
#pragma once

#include "core/string_init.h"

// StringInitTable function.
VOID ProcessorPageInit(EFI_HII_HANDLE HiiHandle, PageClass Class);
// StringInitTable function.
VOID ProcessorDetailInit(EFI_HII_HANDLE HiiHandle, PageClass Class);
