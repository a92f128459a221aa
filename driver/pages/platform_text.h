// Platform-supplied texts of the main page (class 1).
#pragma once

#include "core/string_init.h"

// StringInitTable function.
VOID PlatformTextInit(EFI_HII_HANDLE HiiHandle, PageClass Class);
