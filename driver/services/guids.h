// GUIDs of the firmware interfaces, variables and markers that the driver
// core uses. Page modules keep the GUIDs that only they use beside their code.
#pragma once

#include "services/guid_text.h"

// Variables
inline constexpr EFI_GUID kSetupVariableGuid = GuidFromText("EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9");
inline constexpr EFI_GUID kBootFlowVariableGuid = GuidFromText("EF152FB4-7B2F-427D-BDB4-7E0A05826E64");
inline constexpr EFI_GUID kGlobalVariableGuid = GuidFromText("8BE4DF61-93CA-11D2-AA0D-00E098032B8C");

// Firmware interfaces
inline constexpr EFI_GUID kHiiProtocolGuid = GuidFromText("EA816D2C-CEE5-4F02-99B5-D3905CBBD077");
inline constexpr EFI_GUID kFormCallbackProtocolGuid = GuidFromText("F3E4543D-CF35-6CEF-35C4-4FE6344DFC54");
inline constexpr EFI_GUID kStatusCodeProtocolGuid = GuidFromText("D2B2B828-0826-48A7-B3DF-983C006024F0");
inline constexpr EFI_GUID kHobListGuid = GuidFromText("7739F24C-93D7-11D4-9A3A-0090273FC14D");
inline constexpr EFI_GUID kLoadedImageProtocolGuid = GuidFromText("5B1B31A1-9562-11D2-8E3F-00A0C969723B");
inline constexpr EFI_GUID kFirmwareVolumeProtocolGuid = GuidFromText("389F751F-1838-4388-8390-CD8154BD27F8");
inline constexpr EFI_GUID kStatusCodeStringDataGuid = GuidFromText("92D11080-496F-4D95-BE7E-037488382B0A");

// Interfaces and markers the driver installs
inline constexpr EFI_GUID kSetupReadyMarkerGuid = GuidFromText("1AA5C7AD-CF55-4D4D-B2DB-8C464039F872");
inline constexpr EFI_GUID kFormRegistrationProtocolGuid = GuidFromText("6B24BEFC-DF67-408C-B16D-12F7DF555431");
inline constexpr EFI_GUID kHiiResourceSectionGuid = GuidFromText("97E409E6-4CC1-11D9-81F6-000000000000");

// Platform driver interfaces
inline constexpr EFI_GUID kSettingStoreProtocolGuid = GuidFromText("71DB7B7E-4165-48FA-AC9D-F9AF4CEFC534");
inline constexpr EFI_GUID kSettingNamespaceGuid = GuidFromText("417ACEE0-6FA9-4A82-99D7-F9B1DD271E48");
inline constexpr EFI_GUID kServiceDispatchProtocolGuid = GuidFromText("E492B063-E846-4810-A968-01BC24339774");
inline constexpr EFI_GUID kPlatformInfoProtocolGuid = GuidFromText("8BB59471-823C-4A11-B610-CE3985793EB1");

// Services behind the dispatcher
inline constexpr EFI_GUID kPasswordServiceGuid = GuidFromText("C45A22C5-55C4-4ADA-AA0B-478F9908CC8A");
inline constexpr EFI_GUID kInfoItemServiceGuid = GuidFromText("63FE4066-D249-428F-9341-C81A757B74A7");
inline constexpr EFI_GUID kVideoInfoServiceGuid = GuidFromText("61F8E86C-02D2-46A7-825D-12D55E7D6CD6");
inline constexpr EFI_GUID kExtraFormServiceGuid = GuidFromText("13230176-AEB4-4A15-8179-B02A64A8992E");
inline constexpr EFI_GUID kSettingRefreshServiceGuid = GuidFromText("2198BC91-8294-4008-9D7C-974E1F521E38");
