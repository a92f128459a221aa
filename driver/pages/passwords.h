// Setup passwords: slot states and the password callbacks (class 1).
#pragma once

#include "core/string_init.h"

// StringInitTable function.
VOID PasswordPageInit(EFI_HII_HANDLE HiiHandle, PageClass Class);
