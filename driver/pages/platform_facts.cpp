#include "pages/platform_facts.h"

// The page's content is not built yet: the initialisers do nothing.

VOID PlatformFactsInit(EFI_HII_HANDLE HiiHandle, PageClass Class) {}
