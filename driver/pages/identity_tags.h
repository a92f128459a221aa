// Identity tags: the two tags in the setup record and their edits (class 1).
//
// At registration the tags of tag-store records 1 and 2 are copied into
// SETUP_DATA (IdentityTag1/2 and their presence flags), a status line per
// tag says whether it is set, and keys 144 and 145 write a typed tag back
// to the store. The store is optional: without it the tags read as empty
// and edits are refused.
#pragma once

#include "services/security_protocols.h"
#include "setup/form_sets.h"

// StringInitTable function.
VOID IdentityTagInit(EFI_HII_HANDLE HiiHandle, PageClass Class);

// Recomputes the two status lines (tokens 1118 and 1114) from the store.
VOID IdentityTagRefresh();

// KeyRangeRegistry callback of keys 144 (record 1) and 145 (record 2):
// writes the typed tag to the store. Letters: "V" written, "D" not written
// (no store, no HII protocol, a Write that failed, ACCESS_DENIED or any
// other error, or a tag that does not fit: more than 15 characters, or a
// character beyond 8 bits). Always returns success.
EFI_STATUS EFIAPI IdentityTagCallback(EFI_FORM_CALLBACK_PROTOCOL* This, UINT16 Key,
                                      EFI_IFR_DATA_ARRAY* Data, EFI_HII_CALLBACK_PACKET** Packet);

// Reads a tag record into Buffer (Room bytes, zero-filled by the caller):
// Read with FirstSize; when that answers BUFFER_TOO_SMALL with a need of at
// most Room in Buffer[0], Read again with that need, in every other case
// Read again with Room. Returns the status of that last Read; the main
// page's tag lines, which also use it, do not examine it and take whatever
// Buffer then holds, up to its first zero byte or its end, as the tag.
EFI_STATUS FetchTagRecord(TagStoreProtocol* Store, UINT32 Index, CHAR8* Buffer, UINT8 FirstSize, UINT8 Room);
