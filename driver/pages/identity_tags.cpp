#include "pages/identity_tags.h"

// The page's content is not built yet: the initialisers do nothing.

VOID IdentityTagInit(EFI_HII_HANDLE HiiHandle, PageClass Class) {}
