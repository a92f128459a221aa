#include "pages/drive_info.h"

// The page's content is not built yet: the initialisers do nothing.

VOID SataPortPageInit(EFI_HII_HANDLE HiiHandle, PageClass Class) {}
VOID DriveSummaryInit(EFI_HII_HANDLE HiiHandle, PageClass Class) {}
