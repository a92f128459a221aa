#include "pages/feature_probe.h"

// The page's content is not built yet: the initialisers do nothing.

VOID FeatureProbeInit(EFI_HII_HANDLE HiiHandle, PageClass Class) {}
