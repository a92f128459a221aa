#include "pages/me_firmware.h"

// The page's content is not built yet: the initialisers do nothing.

VOID MeFirmwarePageInit(EFI_HII_HANDLE HiiHandle, PageClass Class) {}
