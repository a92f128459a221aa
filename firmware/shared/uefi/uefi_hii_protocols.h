// The UEFI HII protocols a bridge to the firmware's own setup browser uses:
// the HII database, the HII string protocol, configuration routing and
// configuration access, the form browser and the HII popup. Written from
// the published layouts (member slot order as published).
#pragma once

#include "firmware/shared/uefi/uefi_ifr.h"
#include "services/efi_protocols.h"

namespace uefi {

// A status the Framework side has no use for: what a browser's callback
// returns to end a dialogue without a message of the browser's own.
inline constexpr EFI_STATUS EFI_ABORTED = EfiError(21);

using EFI_HII_HANDLE = VOID*;
using EFI_STRING = CHAR16*;
using EFI_BROWSER_ACTION = UINTN;
using EFI_BROWSER_ACTION_REQUEST = UINTN;

inline constexpr EFI_GUID kHiiDatabaseProtocolGuid = GuidFromText("EF9FC172-A1B2-4693-B327-6D32FC416042");
inline constexpr EFI_GUID kHiiStringProtocolGuid = GuidFromText("0FD96974-23AA-4CDC-B9CB-98D17750322A");
inline constexpr EFI_GUID kHiiConfigRoutingProtocolGuid = GuidFromText("587E72D7-CC50-4F79-8209-CA291FC1A10F");
inline constexpr EFI_GUID kHiiConfigAccessProtocolGuid = GuidFromText("330D4706-F2A0-4E4F-A369-B66FA8D54385");
inline constexpr EFI_GUID kFormBrowser2ProtocolGuid = GuidFromText("B9D4C360-BCFB-4F9B-9298-53C136982258");
inline constexpr EFI_GUID kHiiPopupProtocolGuid = GuidFromText("4311EDC0-6054-46D4-9E40-893EA952FCCC");
inline constexpr EFI_GUID kDevicePathProtocolGuid = GuidFromText("09576E91-6D3F-11D2-8E39-00A0C969723B");
// Event groups: the end of the driver phase, and the boot manager about to
// start a boot option.
inline constexpr EFI_GUID kEndOfDxeEventGroupGuid = GuidFromText("02CE967A-DD7E-4FFC-9EE7-810CF0470880");
inline constexpr EFI_GUID kReadyToBootEventGroupGuid = GuidFromText("7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2B");

struct EFI_HII_DATABASE_PROTOCOL {
  EFI_STATUS(EFIAPI* NewPackageList)(const EFI_HII_DATABASE_PROTOCOL* This,
                                     const EFI_HII_PACKAGE_LIST_HEADER* PackageList, EFI_HANDLE DriverHandle,
                                     EFI_HII_HANDLE* Handle);
  EFI_STATUS(EFIAPI* RemovePackageList)(const EFI_HII_DATABASE_PROTOCOL* This, EFI_HII_HANDLE Handle);
  EFI_STATUS(EFIAPI* UpdatePackageList)(const EFI_HII_DATABASE_PROTOCOL* This, EFI_HII_HANDLE Handle,
                                        const EFI_HII_PACKAGE_LIST_HEADER* PackageList);
  EFI_STATUS(EFIAPI* ListPackageLists)(const EFI_HII_DATABASE_PROTOCOL* This, UINT8 PackageType,
                                       const EFI_GUID* PackageGuid, UINTN* HandleBufferLength,
                                       EFI_HII_HANDLE* Handle);
  EFI_STATUS(EFIAPI* ExportPackageLists)(const EFI_HII_DATABASE_PROTOCOL* This, EFI_HII_HANDLE Handle,
                                         UINTN* BufferSize, EFI_HII_PACKAGE_LIST_HEADER* Buffer);
  VOID* RegisterPackageNotify;
  VOID* UnregisterPackageNotify;
  VOID* FindKeyboardLayouts;
  VOID* GetKeyboardLayout;
  VOID* SetKeyboardLayout;
  EFI_STATUS(EFIAPI* GetPackageListHandle)(const EFI_HII_DATABASE_PROTOCOL* This, EFI_HII_HANDLE PackageListHandle,
                                           EFI_HANDLE* DriverHandle);
};
static_assert(offsetof(EFI_HII_DATABASE_PROTOCOL, GetPackageListHandle) == 80, "");

struct EFI_FONT_INFO;

struct EFI_HII_STRING_PROTOCOL {
  EFI_STATUS(EFIAPI* NewString)(const EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE PackageList,
                                EFI_STRING_ID* StringId, const CHAR8* Language, const CHAR16* LanguageName,
                                const CHAR16* String, const EFI_FONT_INFO* StringFontInfo);
  EFI_STATUS(EFIAPI* GetString)(const EFI_HII_STRING_PROTOCOL* This, const CHAR8* Language,
                                EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId, EFI_STRING String,
                                UINTN* StringSize, EFI_FONT_INFO** StringFontInfo);
  EFI_STATUS(EFIAPI* SetString)(const EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE PackageList,
                                EFI_STRING_ID StringId, const CHAR8* Language, const CHAR16* String,
                                const EFI_FONT_INFO* StringFontInfo);
  EFI_STATUS(EFIAPI* GetLanguages)(const EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE PackageList,
                                   CHAR8* Languages, UINTN* LanguagesSize);
  VOID* GetSecondaryLanguages;
};
static_assert(offsetof(EFI_HII_STRING_PROTOCOL, GetLanguages) == 24, "");

struct EFI_HII_CONFIG_ROUTING_PROTOCOL {
  EFI_STATUS(EFIAPI* ExtractConfig)(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This, const CHAR16* Request,
                                    EFI_STRING* Progress, EFI_STRING* Results);
  EFI_STATUS(EFIAPI* ExportConfig)(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This, EFI_STRING* Results);
  EFI_STATUS(EFIAPI* RouteConfig)(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This, const CHAR16* Configuration,
                                  EFI_STRING* Progress);
  // The values of a block for a request's OFFSET/WIDTH pairs: a new string
  // (the caller frees it) with the request's header.
  EFI_STATUS(EFIAPI* BlockToConfig)(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This, const CHAR16* ConfigRequest,
                                    const UINT8* Block, UINTN BlockSize, EFI_STRING* Config, EFI_STRING* Progress);
  // A response's values written into a block (the bytes it does not name
  // are left as they are).
  EFI_STATUS(EFIAPI* ConfigToBlock)(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This, const CHAR16* ConfigResp,
                                    UINT8* Block, UINTN* BlockSize, EFI_STRING* Progress);
  VOID* GetAltConfig;
};
static_assert(offsetof(EFI_HII_CONFIG_ROUTING_PROTOCOL, ConfigToBlock) == 32, "");

// The value a browser passes to a callback (the widest member is a
// reference: 22 bytes).
union EFI_IFR_TYPE_VALUE {
  UINT8 u8;
  UINT16 u16;
  UINT32 u32;
  UINT64 u64;
  BOOLEAN b;
  EFI_STRING_ID string;
  UINT8 bytes[22];
};

inline constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_CHANGING = 0;
inline constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_CHANGED = 1;
inline constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_RETRIEVE = 2;
inline constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_FORM_OPEN = 3;
inline constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_FORM_CLOSE = 4;
inline constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_SUBMITTED = 5;

inline constexpr EFI_BROWSER_ACTION_REQUEST EFI_BROWSER_ACTION_REQUEST_NONE = 0;

struct EFI_HII_CONFIG_ACCESS_PROTOCOL {
  EFI_STATUS(EFIAPI* ExtractConfig)(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, const CHAR16* Request,
                                    EFI_STRING* Progress, EFI_STRING* Results);
  EFI_STATUS(EFIAPI* RouteConfig)(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, const CHAR16* Configuration,
                                  EFI_STRING* Progress);
  EFI_STATUS(EFIAPI* Callback)(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, EFI_BROWSER_ACTION Action,
                               EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE* Value,
                               EFI_BROWSER_ACTION_REQUEST* ActionRequest);
};

struct EFI_FORM_BROWSER2_PROTOCOL {
  VOID* SendForm;
  // The browser's uncommitted values of a store of the form set being
  // shown (RetrieveData TRUE: into ResultsData, as OFFSET/WIDTH/VALUE
  // blocks without a header), or new values for them (FALSE).
  EFI_STATUS(EFIAPI* BrowserCallback)(const EFI_FORM_BROWSER2_PROTOCOL* This, UINTN* ResultsDataSize,
                                      EFI_STRING ResultsData, BOOLEAN RetrieveData, const EFI_GUID* VariableGuid,
                                      const CHAR16* VariableName);
};

enum EFI_HII_POPUP_STYLE : UINT32 { EfiHiiPopupStyleInfo = 0, EfiHiiPopupStyleWarning = 1, EfiHiiPopupStyleError = 2 };
enum EFI_HII_POPUP_TYPE : UINT32 { EfiHiiPopupTypeOk = 0 };
enum EFI_HII_POPUP_SELECTION : UINT32 { EfiHiiPopupSelectionOk = 0 };

struct EFI_HII_POPUP_PROTOCOL {
  UINT64 Revision;
  EFI_STATUS(EFIAPI* CreatePopup)(const EFI_HII_POPUP_PROTOCOL* This, EFI_HII_POPUP_STYLE PopupStyle,
                                  EFI_HII_POPUP_TYPE PopupType, EFI_HII_HANDLE HiiHandle, EFI_STRING_ID Message,
                                  EFI_HII_POPUP_SELECTION* UserSelection);
};

// A hardware vendor node with data of its own, and the end of a path.
inline constexpr UINT8 HARDWARE_DEVICE_PATH = 0x01;
inline constexpr UINT8 HW_VENDOR_DP = 0x04;
inline constexpr UINT8 END_DEVICE_PATH_TYPE = 0x7F;
inline constexpr UINT8 END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xFF;

}  // namespace uefi
