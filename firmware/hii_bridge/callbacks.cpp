// The browser's callbacks (filled in with the Framework form callbacks).
#include "firmware/hii_bridge/bridge.h"

namespace hii_bridge {

EFI_STATUS EFIAPI Callback(const uefi::EFI_HII_CONFIG_ACCESS_PROTOCOL* This, uefi::EFI_BROWSER_ACTION Action,
                           uefi::EFI_QUESTION_ID QuestionId, UINT8 Type, uefi::EFI_IFR_TYPE_VALUE* Value,
                           uefi::EFI_BROWSER_ACTION_REQUEST* ActionRequest) {
  return EFI_UNSUPPORTED;
}

}  // namespace hii_bridge
