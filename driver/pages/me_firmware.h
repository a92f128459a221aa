// Management-engine firmware version and state (every class).
#pragma once

#include "setup/form_sets.h"

// StringInitTable function.
VOID MeFirmwarePageInit(EFI_HII_HANDLE HiiHandle, PageClass Class);
