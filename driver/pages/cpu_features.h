// Processor feature settings: links to the capability forms and the capability A setting (class 1).
#pragma once

#include "setup/form_sets.h"

// StringInitTable function: the link to capability A's form, or its
// setting switched off in "Setup" when the capability is absent.
VOID FeatureLinkInit(EFI_HII_HANDLE HiiHandle, PageClass Class);
// StringInitTable function: the links to capability B's and C's forms.
VOID FeatureFormsInit(EFI_HII_HANDLE HiiHandle, PageClass Class);

// TRUE when the setting store's setting 64 reads with bit 7 set; any
// failure counts as FALSE. Uses the store FeatureLinkInit located.
BOOLEAN FeatureSettingOn();
