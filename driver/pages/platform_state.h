// Platform-state refresh of the setup record (class 1).
#pragma once

#include "core/string_init.h"

// StringInitTable function.
VOID PlatformStateInit(EFI_HII_HANDLE HiiHandle, PageClass Class);
