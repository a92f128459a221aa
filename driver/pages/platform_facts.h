// Main-page revision, tag lines and platform dates; attaches the key-range
// dispatcher (class 1).
//
// Six information lines of the main page: the revision "A04" (token 74),
// tag-store records 1 to 3 (tokens 76, 78, 80, or token 1111's text for an
// empty record) and the date source's two dates as MM/DD/YYYY (tokens 1110
// and 1108). The form set's HII handle goes to setting 50749; last, the
// main form set's callbacks are re-pointed to the key-range dispatcher, so
// that every registered key range answers the browser from then on.
#pragma once

#include "services/security_protocols.h"
#include "setup/form_sets.h"

// StringInitTable function.
VOID PlatformFactsInit(EFI_HII_HANDLE HiiHandle, PageClass Class);

// Writes "= " and tag record Index (or token 1111's text when the record is
// empty or there is no store) into Token.
VOID TagLineText(EFI_HII_HANDLE HiiHandle, EFI_HII_PROTOCOL* Hii, TagStoreProtocol* Store, STRING_REF Token,
                 UINT32 Index);

// Writes "= " and the date Member answers as MM/DD/YYYY (or a blank when the
// member fails) into Token; without a date source the token keeps its text.
VOID PlatformDateText(EFI_HII_HANDLE HiiHandle, EFI_HII_PROTOCOL* Hii, STRING_REF Token,
                      DateSourceMember DateSourceProtocol::*Member);
