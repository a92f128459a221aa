// Log pages (class 1): each of the platform's logs listed as lines of text
// at a label of the main form set, which logs have entries recorded in
// SETUP_DATA, and three of the logs cleared from the browser.
#pragma once

#include "setup/dispatch.h"
#include "setup/form_sets.h"

// StringInitTable function.
VOID LogPageInit(EFI_HII_HANDLE HiiHandle, PageClass Class);

// Keys 208 to 216. Key 211 clears log 1, 208 log 4 and 210 log 3, each only
// when its gate byte in the browser's working copy (1936, 1937, 1938) is 0,
// and lists the log again; the answer letters are "P", "B" and "T". Other
// keys, and a closed gate, write no letter. Always returns success.
EFI_STATUS EFIAPI LogClearCallback(EFI_FORM_CALLBACK_PROTOCOL* This, UINT16 Key, EFI_IFR_DATA_ARRAY* Data,
                                   EFI_HII_CALLBACK_PACKET** Packet);
