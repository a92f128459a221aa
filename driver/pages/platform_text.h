// Platform-supplied texts of the main page (class 1).
#pragma once

#include "setup/form_sets.h"

// StringInitTable function.
VOID PlatformTextInit(EFI_HII_HANDLE HiiHandle, PageClass Class);
