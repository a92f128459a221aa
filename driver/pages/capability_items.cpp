#include "pages/capability_items.h"

// The page's content is not built yet: the initialisers do nothing.

VOID CapabilityChoiceInit(EFI_HII_HANDLE HiiHandle, PageClass Class) {}
VOID FeatureTextInit(EFI_HII_HANDLE HiiHandle, PageClass Class) {}
