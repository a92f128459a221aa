// Drive information: the SATA port page (class 4) and the main page's drive summary (class 1).
#pragma once

#include "setup/form_sets.h"

// StringInitTable function.
VOID SataPortPageInit(EFI_HII_HANDLE HiiHandle, PageClass Class);
// StringInitTable function.
VOID DriveSummaryInit(EFI_HII_HANDLE HiiHandle, PageClass Class);
