// The language variables: "LangCodes" and "LastLangCodes" list the main form
// set's languages as concatenated three-letter codes in 8-bit characters
// (no separator, no terminator), and "Lang" is created with the first code
// when it does not exist.
#pragma once

#include "services/hii.h"

// HiiHandle is the main (Class 1) form set's, 0 if it was not registered.
// Does nothing while the core's HII pointer is not set.
VOID PublishLanguageCodes(EFI_HII_HANDLE HiiHandle);
