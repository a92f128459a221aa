#include "pages/video_page.h"

// The page's content is not built yet: the initialisers do nothing.

VOID VideoPageInit(EFI_HII_HANDLE HiiHandle, PageClass Class) {}
