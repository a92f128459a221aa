// Management-engine firmware version and state (every class).
#pragma once

#include "core/string_init.h"

// StringInitTable function.
VOID MeFirmwarePageInit(EFI_HII_HANDLE HiiHandle, PageClass Class);
