// Video information strings and the video items' callbacks (class 1).
#pragma once

#include "services/hii.h"
#include "setup/form_sets.h"

// StringInitTable function.
VOID VideoPageInit(EFI_HII_HANDLE HiiHandle, PageClass Class);

// Writes the five video texts from the video information service; called
// directly or as the notify function for VideoInfoReadyProtocol.
VOID EFIAPI VideoInfoRefresh(EFI_EVENT Event, VOID* Context);
// Notify function for VideoFeatureProtocol: sets VideoFeatureFlag when the
// feature is reported.
VOID EFIAPI VideoFeatureNotify(EFI_EVENT Event, VOID* Context);

// Keys 128 and 129: hand the level that changed to the setting store.
EFI_STATUS EFIAPI VideoLevelCallback(EFI_FORM_CALLBACK_PROTOCOL* This, UINT16 KeyValue,
                                     EFI_IFR_DATA_ARRAY* Data, EFI_HII_CALLBACK_PACKET** Packet);
// Key 130: hands the video option to the setting store.
EFI_STATUS EFIAPI VideoOptionCallback(EFI_FORM_CALLBACK_PROTOCOL* This, UINT16 KeyValue,
                                      EFI_IFR_DATA_ARRAY* Data, EFI_HII_CALLBACK_PACKET** Packet);
