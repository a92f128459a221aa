// Interfaces of the platform's processor drivers that the processor page
// and the revision page use: the processor information record, the setup
// value sink, the two protocols whose installation the pages wait for, and
// the capability record the pre-boot phase leaves in the hand-off blocks.
// Members are numbered from 0 in slot order.
#pragma once

#include "services/efi_tables.h"
#include "services/guid_text.h"

inline constexpr EFI_GUID kCpuInfoProtocolGuid = GuidFromText("F109F361-370C-4D9C-B1AB-7CA2D4C8B3FF");
inline constexpr EFI_GUID kSetupValueSinkProtocolGuid = GuidFromText("9851740C-22E0-440D-9090-EF2D71C251C9");
inline constexpr EFI_GUID kSetupPushTriggerProtocolGuid = GuidFromText("D84BEFF0-159A-4B60-9AB9-AC5C474BD3B1");
inline constexpr EFI_GUID kFrequencyEntriesGateProtocolGuid = GuidFromText("48511FFE-1F04-420A-A4FE-1DC48E47E45E");
inline constexpr EFI_GUID kCpuCapabilityHobGuid = GuidFromText("4D1BBC01-C483-4096-9D42-03052A4FBBC5");

// What GetInfo hands out; only the named fields are read.
struct CpuInfoRecord {
  UINT32 Identifier;        // processor signature, shown in hexadecimal
  UINT32 Reserved4;
  UINT64 Reserved8;
  const CHAR8* BrandText;   // 8-bit, terminated
  UINT8 CapabilityA;        // 0: not supported
  UINT8 CoreCount;
  UINT16 Reserved26;
  UINT32 BusClock;          // factor of the ratio frequencies
  UINT32 Speed;             // MHz
  UINT32 Reserved36;
  UINT32 Reserved40;
  UINT32 SecondIdentifier;  // shown when not 0
};
static_assert(offsetof(CpuInfoRecord, BrandText) == 16, "");
static_assert(offsetof(CpuInfoRecord, CapabilityA) == 24, "");
static_assert(offsetof(CpuInfoRecord, CoreCount) == 25, "");
static_assert(offsetof(CpuInfoRecord, BusClock) == 28, "");
static_assert(offsetof(CpuInfoRecord, Speed) == 32, "");
static_assert(offsetof(CpuInfoRecord, SecondIdentifier) == 44, "");
static_assert(sizeof(CpuInfoRecord) == 48, "");

// Processor information: GetInfo(This, processor index, &record).
struct CpuInfoProtocol {
  static constexpr const EFI_GUID& Guid = kCpuInfoProtocolGuid;
  EFI_STATUS(EFIAPI* GetInfo)(CpuInfoProtocol* This, UINTN ProcessorIndex, CpuInfoRecord** Record);
};
static_assert(offsetof(CpuInfoProtocol, GetInfo) == 0, "");

// Setup value sink: members 0 and 1 are not used by the driver.
struct SetupValueSinkProtocol {
  static constexpr const EFI_GUID& Guid = kSetupValueSinkProtocolGuid;
  VOID* Member0;
  VOID* Member1;
  EFI_STATUS(EFIAPI* Write)(SetupValueSinkProtocol* This, UINT16 Code, UINT8 Value);
};
static_assert(offsetof(SetupValueSinkProtocol, Write) == 16, "");

// The capability record: a GUID extension block whose first data byte
// (offset 24 from the block's start) is capability flag B.
inline constexpr UINTN kCpuCapabilityFlagOffset = sizeof(EFI_HOB_GUID_TYPE);
