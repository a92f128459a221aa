// Host build only: the simulated processor the loader attaches to a driver
// image before it calls the entry point. All members use the firmware
// calling convention, like every other boundary between driver and firmware.
#pragma once

#include "services/efi.h"

struct HostCpuHooks {
  VOID(EFIAPI* Cpuid)(VOID* Context, UINT32 Leaf, UINT32 SubLeaf, UINT32 Out[4]);
  UINT64(EFIAPI* ReadMsr)(VOID* Context, UINT32 Index);
  UINT8(EFIAPI* IoRead8)(VOID* Context, UINT16 Port);
  VOID(EFIAPI* IoWrite8)(VOID* Context, UINT16 Port, UINT8 Value);
  UINT64(EFIAPI* MmioRead)(VOID* Context, UINT64 Address, UINT32 Width);  // Width in bytes: 1, 2 or 4
  VOID* Context;
};

extern "C" VOID HostCpuAttach(const HostCpuHooks* Hooks);
