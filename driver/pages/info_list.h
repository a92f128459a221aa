// Information list at label 0x6000 of the main page (class 1).
#pragma once

#include "core/string_init.h"

// StringInitTable function.
VOID InfoListInit(EFI_HII_HANDLE HiiHandle, PageClass Class);
