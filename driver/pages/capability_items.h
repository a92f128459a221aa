// Capability-dependent items of the main page (class 1): a choice question
// whose choices follow a capability bit, and the text of token 1303 picked
// from the feature word.
#pragma once

#include "setup/form_sets.h"

// StringInitTable function.
VOID CapabilityChoiceInit(EFI_HII_HANDLE HiiHandle, PageClass Class);
// StringInitTable function.
VOID FeatureTextInit(EFI_HII_HANDLE HiiHandle, PageClass Class);
