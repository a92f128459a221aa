// Video information strings and the video items' callbacks (class 1).
#pragma once

#include "core/string_init.h"

// StringInitTable function.
VOID VideoPageInit(EFI_HII_HANDLE HiiHandle, PageClass Class);
