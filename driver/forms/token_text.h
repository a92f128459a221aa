// Reading a token's text into a fixed buffer of the caller, for pages that
// compose texts themselves (WriteTokenText, forms/string_tokens.h, writes
// them back).
#pragma once

#include "services/hii.h"

// Reads Token's text with GetString, offering Room bytes. Buffer holds at
// least Room / 2 + 1 characters: it is cleared first, and its character at
// Room / 2 stays 0, so the text is terminated within the buffer whatever
// the database writes. On failure the buffer holds the empty text and the
// GetString status is returned.
EFI_STATUS ReadTokenText(EFI_HII_PROTOCOL* Hii, EFI_HII_HANDLE HiiHandle, STRING_REF Token,
                         BOOLEAN Raw, CHAR16* Buffer, UINTN Room);
