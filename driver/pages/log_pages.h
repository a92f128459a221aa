// Log pages: the platform's logs listed and cleared (class 1).
#pragma once

#include "core/string_init.h"

// StringInitTable function.
VOID LogPageInit(EFI_HII_HANDLE HiiHandle, PageClass Class);
