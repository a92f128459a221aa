// Platform feature probe recorded in the setup record (class 1).
#pragma once

#include "core/string_init.h"

// StringInitTable function.
VOID FeatureProbeInit(EFI_HII_HANDLE HiiHandle, PageClass Class);
