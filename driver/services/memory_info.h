// The platform's memory information interface. No member is called: its
// interface pointer is read as a block of data that the memory reference
// code fills.
#pragma once

#include "services/guid_text.h"

inline constexpr EFI_GUID kMemoryInfoProtocolGuid = GuidFromText("6F20F7C8-E5EF-4F21-8D19-EDC5F0C496AE");

inline constexpr UINTN kMemoryChannels = 2;
inline constexpr UINTN kModulesPerChannel = 2;

struct MemoryInfoProtocol {
  static constexpr const EFI_GUID& Guid = kMemoryInfoProtocolGuid;
  UINT8 Reserved[3];
  UINT8 ClockCode;  // 0: 800 MHz, 1: 1067, 2: 1333, 3: 1600; other values unknown
  UINT16 ModuleSize[kMemoryChannels][kModulesPerChannel];  // by channel, then module
};
static_assert(offsetof(MemoryInfoProtocol, ClockCode) == 3, "");
static_assert(offsetof(MemoryInfoProtocol, ModuleSize) == 4, "");
static_assert(sizeof(MemoryInfoProtocol) == 12, "");
