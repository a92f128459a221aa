// Interfaces and variables of the platform's device drivers that the device
// pages read: the management-engine record, the serial-port variables, the
// processor feature variable, the video, battery, feature and text
// interfaces. Written from the published layouts; the drivers behind them
// are outside this driver. Members are numbered from 0 in slot order, and
// unless a comment says otherwise a function is called without the
// interface pointer.
#pragma once

#include "services/guid_text.h"

// ---------------------------------------------------------------------------
// Variables written by platform drivers, read by the pages
// ---------------------------------------------------------------------------

// "MeInfoSetup": the management engine's firmware state and version.
inline constexpr EFI_GUID kMeInfoVariableGuid = GuidFromText("78259433-7B6D-4DB3-9AE8-36C4C2C3A17D");
inline constexpr CHAR16 kMeInfoVariableName[] = u"MeInfoSetup";

struct MeInfoRecord {
  UINT8 State;  // index of the state word
  UINT8 Reserved[3];
  UINT32 Version[4];  // the four version numbers, most significant first
};
static_assert(sizeof(MeInfoRecord) == 20, "");
static_assert(offsetof(MeInfoRecord, Version) == 4, "");

// "SerialPortsEnabledVar" (one byte per port, non-zero = enabled: the three
// legacy ports in list order, then the PCI serial port) and
// "PciSerialPortsLocationVar" (PCI device, then function, of the PCI port).
inline constexpr EFI_GUID kSerialPortsVariableGuid = GuidFromText("560BF58A-1E0D-4D7E-953F-2980A261E031");
inline constexpr CHAR16 kSerialPortsEnabledName[] = u"SerialPortsEnabledVar";
inline constexpr CHAR16 kPciSerialLocationName[] = u"PciSerialPortsLocationVar";
inline constexpr UINTN kSerialPortsEnabledSize = 4;
inline constexpr UINTN kPciSerialLocationSize = 2;
inline constexpr UINTN kLegacySerialPortCount = 3;

// "SetupCpuFeatures" (setup GUID): the processor's capabilities, 20 bytes;
// a non-zero byte at one of the offsets below means the capability is there.
inline constexpr CHAR16 kCpuFeaturesVariableName[] = u"SetupCpuFeatures";
inline constexpr UINTN kCpuFeaturesSize = 20;
inline constexpr UINTN kCpuFeatureAByte = 1;  // virtualization
inline constexpr UINTN kCpuFeatureBByte = 7;  // processor idle states
inline constexpr UINTN kCpuFeatureCByte = 8;  // performance boost

// ---------------------------------------------------------------------------
// Video: the information service's record, the ready marker, the feature
// ---------------------------------------------------------------------------

// What VideoInfoService writes into the caller's 128-byte buffer. The texts
// are 8-bit and terminated within their fields.
#pragma pack(push, 1)
struct VideoInfoRecord {
  UINT8 Header[30];     // not read by the pages
  CHAR8 Controller[30];  // at most 29 characters
  CHAR8 BiosVersion[32];  // at most 31 characters
  UINT16 MemoryMegabytes;
  UINT8 Reserved94;
  CHAR8 Panel[21];  // at most 20 characters
  UINT16 HorizontalResolution;
  UINT16 VerticalResolution;
  UINT8 Reserved120[8];
};
#pragma pack(pop)
static_assert(sizeof(VideoInfoRecord) == 128, "");
static_assert(offsetof(VideoInfoRecord, Controller) == 30, "");
static_assert(offsetof(VideoInfoRecord, BiosVersion) == 60, "");
static_assert(offsetof(VideoInfoRecord, MemoryMegabytes) == 92, "");
static_assert(offsetof(VideoInfoRecord, Panel) == 95, "");
static_assert(offsetof(VideoInfoRecord, HorizontalResolution) == 116, "");
static_assert(offsetof(VideoInfoRecord, VerticalResolution) == 118, "");

// Installed once the video information can be read; never called.
struct VideoInfoReadyProtocol {
  static constexpr EFI_GUID Guid = GuidFromText("CB9DFAA9-9CC5-449A-B383-C770F802B74E");
};

struct VideoFeatureProtocol {
  static constexpr EFI_GUID Guid = GuidFromText("8A14EB9F-9171-49BC-9A89-BE5E66A4F655");
  EFI_STATUS(EFIAPI* GetFlags)(UINT32* Flags);  // bit 0: the feature is there
};
static_assert(offsetof(VideoFeatureProtocol, GetFlags) == 0, "");
inline constexpr UINT32 kVideoFeatureBit = 0x1;

// ---------------------------------------------------------------------------
// Batteries and the power adapter
// ---------------------------------------------------------------------------

// The records are the caller's; a member fills them on success.
struct BatteryStatusRecord {
  UINT8 Reserved0;
  UINT8 ChargePercent;
  UINT8 Reserved2[10];
  UINT8 StateFlags;  // bit 0 installed, bit 2 discharging, bit 3 charging
  UINT8 Reserved13[3];
};
static_assert(sizeof(BatteryStatusRecord) == 16, "");
static_assert(offsetof(BatteryStatusRecord, ChargePercent) == 1, "");
static_assert(offsetof(BatteryStatusRecord, StateFlags) == 12, "");

inline constexpr UINT8 kBatteryInstalled = 0x01;
inline constexpr UINT8 kBatteryDischarging = 0x04;
inline constexpr UINT8 kBatteryCharging = 0x08;

struct AdapterRecord {
  UINT16 RatingWatts;  // 0: no rating
  UINT16 Reserved2;
  UINT32 Reserved4;
};
static_assert(sizeof(AdapterRecord) == 8, "");

struct BatteryHealthRecord {
  UINT32 HealthCode;  // 0 unknown, 1 good, 2 fair, 3 poor, other: service required
  UINT32 Reserved4;
  UINT32 FaultCode;  // 0 none, 5 overheated, 6 cell failure, other: unknown
  UINT32 Reserved12;
};
static_assert(sizeof(BatteryHealthRecord) == 16, "");
static_assert(offsetof(BatteryHealthRecord, FaultCode) == 8, "");

struct BatteryInfoProtocol {
  static constexpr EFI_GUID Guid = GuidFromText("D34E0CC8-C83B-4B67-BD85-70F63AF59390");
  UINT8(EFIAPI* GetPresentMask)();  // bit 0 first battery, bit 1 second battery
  VOID* Member1;
  EFI_STATUS(EFIAPI* GetStatus)(UINT8 Battery, UINTN Zero, BatteryStatusRecord* Record);
  EFI_STATUS(EFIAPI* GetAdapter)(UINTN Zero, AdapterRecord* Record);
  VOID* Member4;
  VOID* Member5;
  EFI_STATUS(EFIAPI* GetHealth)(UINT8 Battery, BatteryHealthRecord* Record);
};
static_assert(offsetof(BatteryInfoProtocol, GetStatus) == 16, "");
static_assert(offsetof(BatteryInfoProtocol, GetAdapter) == 24, "");
static_assert(offsetof(BatteryInfoProtocol, GetHealth) == 48, "");

// ---------------------------------------------------------------------------
// The platform feature and the platform's texts
// ---------------------------------------------------------------------------

struct FeatureQueryProtocol {
  static constexpr EFI_GUID Guid = GuidFromText("D54F49F6-0DD4-4276-B09C-DFE1FD8085F0");
  VOID* Members[11];  // not used by the pages
  BOOLEAN(EFIAPI* QueryFeature)();
};
static_assert(offsetof(FeatureQueryProtocol, QueryFeature) == 88, "the twelfth member");

// Only located: its presence makes the query's answer count.
struct FeaturePresenceProtocol {
  static constexpr EFI_GUID Guid = GuidFromText("CFB33810-6E87-4284-B203-A66ABE07F6E8");
};

// Data and function fields. The functions write an 8-bit text of at most
// Size bytes, terminator included, into the caller's buffer.
struct PlatformTextProtocol {
  static constexpr EFI_GUID Guid = GuidFromText("303FFD0D-8503-4F63-AD81-3E4CC1800222");
  UINT8 Reserved0;
  UINT8 LengthLimit;  // at most 64 for the texts to be shown
  UINT8 Reserved2[6];
  UINT32 SecondTextFlag;  // not 0: a second text is available
  UINT32 Reserved12;
  EFI_STATUS(EFIAPI* GetFirstText)(CHAR8* Buffer, UINT8 Size);
  EFI_STATUS(EFIAPI* GetSecondText)(CHAR8* Buffer, UINT8 Size);
};
static_assert(offsetof(PlatformTextProtocol, LengthLimit) == 1, "");
static_assert(offsetof(PlatformTextProtocol, SecondTextFlag) == 8, "");
static_assert(offsetof(PlatformTextProtocol, GetFirstText) == 16, "");
static_assert(offsetof(PlatformTextProtocol, GetSecondText) == 24, "");
inline constexpr UINT8 kPlatformTextSize = 64;
