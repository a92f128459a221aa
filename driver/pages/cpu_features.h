// Processor feature settings: links to the capability forms and the capability A setting (class 1).
#pragma once

#include "core/string_init.h"

// StringInitTable function.
VOID FeatureLinkInit(EFI_HII_HANDLE HiiHandle, PageClass Class);
// StringInitTable function.
VOID FeatureFormsInit(EFI_HII_HANDLE HiiHandle, PageClass Class);
