// The string-initialisation table: the functions run, in table order, for
// every registered form set of the driver, each called with the form set's
// HII handle and its page class; each decides from the class whether it
// acts.
#pragma once

#include "setup/form_sets.h"

inline constexpr UINTN kStringInitCount = 28;

// 28 functions, then null.
extern const StringInitFunction StringInitTable[kStringInitCount + 1];
