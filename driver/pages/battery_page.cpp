#include "pages/battery_page.h"

// The page's content is not built yet: the initialisers do nothing.

VOID BatteryPageInit(EFI_HII_HANDLE HiiHandle, PageClass Class) {}
