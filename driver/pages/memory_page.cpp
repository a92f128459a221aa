#include "pages/memory_page.h"

// The page's content is not built yet: the initialisers do nothing.

VOID MemoryPageSummary(EFI_HII_HANDLE HiiHandle, PageClass Class) {}
VOID MemoryDetailInit(EFI_HII_HANDLE HiiHandle, PageClass Class) {}
