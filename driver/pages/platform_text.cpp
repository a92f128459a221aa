#include "pages/platform_text.h"

// The page's content is not built yet: the initialisers do nothing.

VOID PlatformTextInit(EFI_HII_HANDLE HiiHandle, PageClass Class) {}
