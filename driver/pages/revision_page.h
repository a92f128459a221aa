// Board, chipset and firmware revision strings of the main page (class 1).
#pragma once

#include "core/string_init.h"

// StringInitTable function.
VOID RevisionPageInit(EFI_HII_HANDLE HiiHandle, PageClass Class);
