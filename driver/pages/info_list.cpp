#include "pages/info_list.h"

// The page's content is not built yet: the initialisers do nothing.

VOID InfoListInit(EFI_HII_HANDLE HiiHandle, PageClass Class) {}
