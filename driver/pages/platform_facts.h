// Main-page revision, tag lines and platform dates; attaches the key-range dispatcher (class 1).
#pragma once

#include "core/string_init.h"

// StringInitTable function.
VOID PlatformFactsInit(EFI_HII_HANDLE HiiHandle, PageClass Class);
