// The main page's firmware information (vendor, revision, build
// identification, build date and time) and the Class-2 page's version line.
#pragma once

#include "setup/form_sets.h"

// Tokens 10 to 13 of the main (Class 1) form set, in that order.
VOID InitFirmwareInfo(EFI_HII_HANDLE HiiHandle);

// StringInitTable function: token 1535 of the Class-2 form set.
VOID InitPageVersion(EFI_HII_HANDLE HiiHandle, PageClass Class);
