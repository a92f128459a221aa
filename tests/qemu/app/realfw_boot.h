// The real-firmware boot: the driver's whole behaviour on UEFI firmware
// without a Framework HII database. The application loads the HII
// companion (HiiCompanion.efi) and the QEMU machine's platform driver
// (QemuPlatform.efi) from its volume, connects every controller, serves
// SetupDriver.ffs through the firmware-volume stand-in, loads the driver
// from memory with a path ending in the file's node, starts it, checks what
// the pages wrote, and writes the database's content and the driver's
// variables to \REALFW.DAT (firmware/shared/boot_dump.h). It runs on a
// variable store of its own: the volume holding SetupDriver.ffs selects it.
#pragma once

#include "uefi_app.h"

inline constexpr CHAR16 kRealFirmwareMarker[] = u"\\SetupDriver.ffs";

[[noreturn]] VOID RealFirmwareBoot(EFI_HANDLE Image, EFI_SYSTEM_TABLE* SystemTable);
