#include "pages/platform_state.h"

// The page's content is not built yet: the initialisers do nothing.

VOID PlatformStateInit(EFI_HII_HANDLE HiiHandle, PageClass Class) {}
