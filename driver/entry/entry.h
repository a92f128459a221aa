// The driver's entry point, called once by the firmware.
#pragma once

#include "services/efi_tables.h"

extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI
SetupDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
