// Firmware interfaces the boot test application uses beyond the driver's
// own definitions: serial output and system reset, and (from
// firmware/shared/efi_application.h) console output, the simple file system
// and the file protocol. Written from the published layouts.
#pragma once

#include "firmware/shared/efi_application.h"
#include "services/efi_protocols.h"
#include "services/guid_text.h"

struct EFI_SERIAL_IO_PROTOCOL {
  UINT32 Revision;
  VOID* Reset;
  VOID* SetAttributes;
  VOID* SetControl;
  VOID* GetControl;
  EFI_STATUS(EFIAPI* Write)(EFI_SERIAL_IO_PROTOCOL* This, UINTN* BufferSize, const VOID* Buffer);
  VOID* Read;
  VOID* Mode;
};
static_assert(offsetof(EFI_SERIAL_IO_PROTOCOL, Write) == 40, "");

// Media device path node naming a file: header then the UCS-2 path.
constexpr UINT8 MEDIA_FILEPATH_DP = 0x04;

enum EFI_RESET_TYPE : UINT32 { EfiResetCold = 0, EfiResetWarm = 1, EfiResetShutdown = 2 };

// Published GUIDs, written here independently of the driver's own table so
// that a wrong GUID on either side shows as a failed check.
namespace app_guids {
inline constexpr EFI_GUID kLoadedImage = GuidFromText("5B1B31A1-9562-11D2-8E3F-00A0C969723B");
inline constexpr EFI_GUID kDevicePath = GuidFromText("09576E91-6D3F-11D2-8E39-00A0C969723B");
inline constexpr EFI_GUID kSimpleFileSystem = GuidFromText("964E5B22-6459-11D2-8E39-00A0C969723B");
inline constexpr EFI_GUID kSerialIo = GuidFromText("BB25CF6F-F1D4-11D2-9A0C-0090273FC1FD");
inline constexpr EFI_GUID kStatusCode = GuidFromText("D2B2B828-0826-48A7-B3DF-983C006024F0");
inline constexpr EFI_GUID kStringData = GuidFromText("92D11080-496F-4D95-BE7E-037488382B0A");
inline constexpr EFI_GUID kGlobalVariable = GuidFromText("8BE4DF61-93CA-11D2-AA0D-00E098032B8C");
inline constexpr EFI_GUID kSetupVariable = GuidFromText("EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9");
inline constexpr EFI_GUID kBootFlowVariable = GuidFromText("EF152FB4-7B2F-427D-BDB4-7E0A05826E64");
inline constexpr EFI_GUID kSetupReadyMarker = GuidFromText("1AA5C7AD-CF55-4D4D-B2DB-8C464039F872");
// The application's own variables (its boot stage and its copy of "Setup").
inline constexpr EFI_GUID kBootTestState = GuidFromText("6F1C3B2A-84D5-4E97-A0B3-5C2E9D7F1A48");
// The real-firmware boot: the Framework HII protocol, the platform
// interfaces the QEMU machine's driver offers, disk information.
inline constexpr EFI_GUID kFrameworkHii = GuidFromText("EA816D2C-CEE5-4F02-99B5-D3905CBBD077");
inline constexpr EFI_GUID kFirmwareVolume = GuidFromText("389F751F-1838-4388-8390-CD8154BD27F8");
inline constexpr EFI_GUID kCpuInfo = GuidFromText("F109F361-370C-4D9C-B1AB-7CA2D4C8B3FF");
inline constexpr EFI_GUID kMemoryInfo = GuidFromText("6F20F7C8-E5EF-4F21-8D19-EDC5F0C496AE");
inline constexpr EFI_GUID kDataHub = GuidFromText("AE80D021-618E-11D4-BCD7-0080C73C8881");
inline constexpr EFI_GUID kDiskInfo = GuidFromText("D432A67F-14DC-484B-B3BB-3F0291849327");
}  // namespace app_guids
