#include "pages/revision_page.h"

// The page's content is not built yet: the initialisers do nothing.

VOID RevisionPageInit(EFI_HII_HANDLE HiiHandle, PageClass Class) {}
