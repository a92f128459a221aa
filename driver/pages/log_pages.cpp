#include "pages/log_pages.h"

// The page's content is not built yet: the initialisers do nothing.

VOID LogPageInit(EFI_HII_HANDLE HiiHandle, PageClass Class) {}
