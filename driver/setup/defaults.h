// Composition of the setup record from the form sets' default images: each
// registered form set ORs the default data of its own variable (VariableId
// 0) into SetupBuffer.
#pragma once

#include "services/hii.h"

// Merges the defaults of the form set HiiHandle into SetupBuffer. Nothing is
// merged if GetDefaultImage fails, if the form set has no VariableId-0 pack,
// or if that pack's data is not exactly the record's 1956 bytes.
VOID MergeSetupDefaults(EFI_HII_PROTOCOL* Hii, EFI_HII_HANDLE HiiHandle);
