// Platform-state refresh of the setup record (class 1): facts that other
// platform drivers publish are copied into bytes of SETUP_DATA, where the
// main form set's conditions test them; a few texts of the main page follow
// them; some values are mirrored into the setting store. Part of it runs
// again each time the platform installs InfoReadyProtocol.
#pragma once

#include "setup/dispatch.h"
#include "setup/form_sets.h"

// StringInitTable function.
VOID PlatformStateInit(EFI_HII_HANDLE HiiHandle, PageClass Class);

// Key 160: pushes the browser's byte 1922 to setting 1590. No answer packet.
EFI_STATUS EFIAPI LiveSettingCallback(EFI_FORM_CALLBACK_PROTOCOL* This, UINT16 KeyValue,
                                      EFI_IFR_DATA_ARRAY* Data, EFI_HII_CALLBACK_PACKET** Packet);

// Each InfoReadyProtocol installation: the mode texts, then setting 50718.
VOID EFIAPI InfoReadyNotify(EFI_EVENT Event, VOID* Context);
