#include "pages/cpu_features.h"

// The page's content is not built yet: the initialisers do nothing.

VOID FeatureLinkInit(EFI_HII_HANDLE HiiHandle, PageClass Class) {}
VOID FeatureFormsInit(EFI_HII_HANDLE HiiHandle, PageClass Class) {}
