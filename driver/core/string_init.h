// The string-initialisation table: the functions run, in table order, for
// every registered form set of the driver, each called with the form set's
// HII handle and its page class; each decides from the class whether it
// acts.
#pragma once

#include "services/hii.h"

// The Class of a registered form set: 1 (the main page), 2, 4, 8, 16 or 32.
using PageClass = UINT16;

using StringInitFunction = VOID (*)(EFI_HII_HANDLE HiiHandle, PageClass Class);

inline constexpr UINTN kStringInitCount = 28;

// 28 functions, then null.
extern const StringInitFunction StringInitTable[kStringInitCount + 1];
