// Capability-dependent choice question and text of the main page (class 1).
#pragma once

#include "core/string_init.h"

// StringInitTable function.
VOID CapabilityChoiceInit(EFI_HII_HANDLE HiiHandle, PageClass Class);
// StringInitTable function.
VOID FeatureTextInit(EFI_HII_HANDLE HiiHandle, PageClass Class);
