// Board, chipset and firmware revision strings of the main page (class 1):
// the embedded controller, north and south bridge revisions, the video
// BIOS revision (asked once per boot through the legacy BIOS and kept in
// two volatile variables), the board's name and revision.
#pragma once

#include "setup/form_sets.h"

// StringInitTable function.
VOID RevisionPageInit(EFI_HII_HANDLE HiiHandle, PageClass Class);

// Notify function for installations of the push trigger: reads "Setup"
// into the shared copy again; both arguments are ignored.
VOID EFIAPI SetupResyncNotify(EFI_EVENT Event, VOID* Context);
