// Battery and adapter strings and the battery keys' callback (class 1).
#pragma once

#include "services/hii.h"
#include "setup/form_sets.h"

// StringInitTable function.
VOID BatteryPageInit(EFI_HII_HANDLE HiiHandle, PageClass Class);

// Keys 1 to 21: writes the text the key names from the battery service.
// Ignores Data and Packet; always returns success.
EFI_STATUS EFIAPI BatteryKeyCallback(EFI_FORM_CALLBACK_PROTOCOL* This, UINT16 KeyValue,
                                     EFI_IFR_DATA_ARRAY* Data, EFI_HII_CALLBACK_PACKET** Packet);
