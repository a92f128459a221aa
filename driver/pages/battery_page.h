// Battery and adapter strings and the battery keys' callback (class 1).
#pragma once

#include "core/string_init.h"

// StringInitTable function.
VOID BatteryPageInit(EFI_HII_HANDLE HiiHandle, PageClass Class);
