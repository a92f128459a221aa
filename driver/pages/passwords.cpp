#include "pages/passwords.h"

// The page's content is not built yet: the initialisers do nothing.

VOID PasswordPageInit(EFI_HII_HANDLE HiiHandle, PageClass Class) {}
