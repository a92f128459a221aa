// Setup passwords: slot states and the password callbacks (class 1).
//
// Six passwords belong to the platform's password service, reached through
// the service dispatcher; the driver never stores or compares one. It keeps
// each slot's state in SETUP_DATA (bytes 1733 to 1750 and 1800) so that the
// forms can show, hide or grey the slot's items, composes the status line
// (token 1015), and hands typed texts, converted to 8-bit text, to the
// service: keys 33 to 114 (current, new, confirm and verify texts) once the
// password-state event group has been signalled, key 115 (the option pushed
// to setting 9284) from registration on.
//
// A typed password is kept only for the exchange that needs it: the three
// text buffers are wiped after every confirm key, and every 8-bit copy
// right after its request. A text that does not fit (more than 31
// characters, or a character beyond 8 bits) is refused, never cut.
#pragma once

#include "services/security_protocols.h"
#include "setup/form_sets.h"

// StringInitTable function.
VOID PasswordPageInit(EFI_HII_HANDLE HiiHandle, PageClass Class);

// Notify function of the PasswordStateEvent group: the slot bytes from
// the defaults and the service's listing, then the 33 to 114 key range.
VOID EFIAPI PasswordStateRefresh(EFI_EVENT Event, VOID* Context);

// Recomposes token 1015 from token 1016 and token 1018 (A1 installed, or
// none of A1, A0 and B0) or 1017 (A0 or B0 installed).
VOID PasswordStatusText();

// KeyRangeRegistry callback of keys 33 to 114. Letters at a confirm key:
// "S" changed, "I" not sent (the confirmation differs from the new text, or
// a text of the exchange was refused) or refused by the service as an
// invalid parameter, "F" any other failure. At the verify key 36: "U"
// accepted, "A" not. Other keys answer with a packet without a letter.
// Always returns success.
EFI_STATUS EFIAPI PasswordKeyCallback(EFI_FORM_CALLBACK_PROTOCOL* This, UINT16 Key,
                                      EFI_IFR_DATA_ARRAY* Data, EFI_HII_CALLBACK_PACKET** Packet);

// KeyRangeRegistry callback of key 115: byte 1765 of the browser's working
// copy to setting 9284. No packet. Always returns success.
EFI_STATUS EFIAPI MirrorOptionCallback(EFI_FORM_CALLBACK_PROTOCOL* This, UINT16 Key,
                                       EFI_IFR_DATA_ARRAY* Data, EFI_HII_CALLBACK_PACKET** Packet);

// The service operations. Each locates the dispatcher afresh and returns
// the locate failure when it is missing; otherwise the Status the service
// left in its request (NOT_FOUND when it did not answer).
EFI_STATUS PasswordEntryCount(UINT64* Count);                                           // function 1
EFI_STATUS PasswordEntryInformation(UINT64 Index, EFI_GUID* Class, UINT64* Position);  // function 2
EFI_STATUS PasswordState(UINT64 Index, UINT64* State);                                  // function 3
// Function 5. SUCCESS when the service accepts the text as entry Index's
// password, else ACCESS_DENIED (also for a text that does not fit, which
// is not sent).
EFI_STATUS PasswordVerify(UINT64 Index, const CHAR16* TypedText);
// Function 7. INVALID_PARAMETER, with nothing sent, for a text that does
// not fit.
EFI_STATUS PasswordChange(UINT64 Index, const CHAR16* CurrentText, const CHAR16* NewText);
