// Identity tags: the two tags in the setup record and their edits (class 1).
#pragma once

#include "core/string_init.h"

// StringInitTable function.
VOID IdentityTagInit(EFI_HII_HANDLE HiiHandle, PageClass Class);
