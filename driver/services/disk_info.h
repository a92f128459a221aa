// Disk information and device paths: how the drive pages find the drives
// of the SATA controllers and read their IDENTIFY data.
#pragma once

#include "services/efi_tables.h"
#include "services/guid_text.h"

inline constexpr EFI_GUID kDiskInfoProtocolGuid = GuidFromText("D432A67F-14DC-484B-B3BB-3F0291849327");
inline constexpr EFI_GUID kDevicePathProtocolGuid = GuidFromText("09576E91-6D3F-11D2-8E39-00A0C969723B");
// The Interface member names the kind of controller.
inline constexpr EFI_GUID kDiskInfoIdeInterfaceGuid = GuidFromText("5E948FE3-26D3-42B5-AF17-610287188DEC");
inline constexpr EFI_GUID kDiskInfoAhciInterfaceGuid = GuidFromText("9E498932-4ABC-45AF-A34D-0247787BE7C6");

struct EFI_DISK_INFO_PROTOCOL {
  static constexpr const EFI_GUID& Guid = kDiskInfoProtocolGuid;
  EFI_GUID Interface;
  EFI_STATUS(EFIAPI* Inquiry)(EFI_DISK_INFO_PROTOCOL* This, VOID* InquiryData, UINT32* InquiryDataSize);
  // *IdentifyDataSize: in, the room; out, the size of the data.
  EFI_STATUS(EFIAPI* Identify)(EFI_DISK_INFO_PROTOCOL* This, VOID* IdentifyData,
                               UINT32* IdentifyDataSize);
  EFI_STATUS(EFIAPI* SenseData)(EFI_DISK_INFO_PROTOCOL* This, VOID* SenseData, UINT32* SenseDataSize,
                                UINT8* SenseDataNumber);
  // IDE mode: channel 0 or 1 and device 0 (master) or 1 (slave); AHCI and
  // RAID mode: the port in IdeChannel.
  EFI_STATUS(EFIAPI* WhichIde)(EFI_DISK_INFO_PROTOCOL* This, UINT32* IdeChannel, UINT32* IdeDevice);
};
static_assert(offsetof(EFI_DISK_INFO_PROTOCOL, Identify) == 24, "");
static_assert(offsetof(EFI_DISK_INFO_PROTOCOL, WhichIde) == 40, "");

// Device path nodes: {Type, SubType, Length (UINT16, the whole node)}.
inline constexpr UINT8 HARDWARE_DEVICE_PATH = 0x01;
inline constexpr UINT8 HW_PCI_DP = 0x01;
inline constexpr UINT8 ACPI_DEVICE_PATH = 0x02;
inline constexpr UINT8 ACPI_DP = 0x01;
inline constexpr UINT8 MESSAGING_DEVICE_PATH = 0x03;
inline constexpr UINT8 MSG_ATAPI_DP = 0x01;
inline constexpr UINT8 MSG_SATA_DP = 0x12;
inline constexpr UINT8 kPciNodeFunction = 4;  // byte offsets in a PCI node
inline constexpr UINT8 kPciNodeDevice = 5;
inline constexpr UINTN kPciNodeLength = 6;
inline constexpr UINTN kDevicePathNodeHeader = 4;

inline UINT16 DevicePathNodeLength(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return UINT16(Node->Length[0] | Node->Length[1] << 8);
}

// ATA and ATAPI IDENTIFY data: 256 little-endian words.
inline constexpr UINT32 kIdentifyDataSize = 512;
namespace IdentifyWord {
inline constexpr UINTN General = 0;         // bit 15: packet (ATAPI) device
inline constexpr UINTN Model = 27;          // 27 to 46: 40 characters, pairs exchanged
inline constexpr UINTN Sectors28 = 60;      // 60 and 61: UINT32
inline constexpr UINTN SataCapabilities = 76;  // 0xFFFF: not reported
inline constexpr UINTN SataFeatures = 78;   // bit 6: software settings preservation
inline constexpr UINTN CommandSet2 = 83;    // bit 10: 48-bit addressing
inline constexpr UINTN Sectors48 = 100;     // 100 to 103: UINT64
}  // namespace IdentifyWord
inline constexpr UINTN kIdentifyModelLength = 40;
inline constexpr UINT16 kIdentifyPacketDevice = 0x8000;
inline constexpr UINT16 kIdentifyAddress48 = 0x0400;
inline constexpr UINT16 kIdentifySettingsPreservation = 0x0040;
