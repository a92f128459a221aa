// Platform feature probe recorded in the setup record (class 1).
#pragma once

#include "setup/form_sets.h"

// StringInitTable function.
VOID FeatureProbeInit(EFI_HII_HANDLE HiiHandle, PageClass Class);
