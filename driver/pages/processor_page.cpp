#include "pages/processor_page.h"

// The page's content is not built yet: the initialisers do nothing.

VOID ProcessorPageInit(EFI_HII_HANDLE HiiHandle, PageClass Class) {}
VOID ProcessorDetailInit(EFI_HII_HANDLE HiiHandle, PageClass Class) {}
