// The pieces the real-firmware boot starts beside the driver, and the
// driver itself through the firmware-volume stand-in (steps 1 to 5 of
// docs/REALFW.md), each step reported as a check. Shared by the
// real-firmware boot (realfw_boot.h) and the settings round trip
// (tests/qemu/settings/), which start the same stack.
#pragma once

#include "firmware/fv_standin/fv_standin.h"
#include "report.h"

inline constexpr CHAR16 kCompanionPath[] = u"\\HiiCompanion.efi";
inline constexpr CHAR16 kPlatformPath[] = u"\\QemuPlatform.efi";

struct RealFirmwareStack {
  EFI_HANDLE Image;  // the application's own
  EFI_BOOT_SERVICES* Bs;
  EFI_HANDLE Volume;  // the volume the application came from
  fv_standin::StandIn Fv;  // serves the driver's file for the rest of the boot
  EFI_STATUS Entry;        // the driver's entry point's status
  // Optional: runs once the controllers are connected, before anything of
  // the driver's is set up (the real-firmware boot's machine probe).
  VOID (*BeforeDriver)(RealFirmwareStack& S);
  // Optional: runs with the driver's image loaded, just before its entry
  // point (the real-firmware boot's logs of the driver's calls).
  VOID (*DriverLoaded)(UINT64 ImageBase, UINT64 ImageSize);
};

bool Located(EFI_BOOT_SERVICES* Bs, const EFI_GUID& Guid, VOID** Interface = nullptr);

// Starts the HII companion and the platform driver, connects every
// controller, hooks the status codes, installs the stand-in and starts the
// driver from its file (kRealFirmwareMarker; checks hii-companion, hii-protocol, qemu-platform,
// platform-interfaces, status-code-hook, driver-file, fv-standin,
// load-image, entry-status, read-section). False when a step failed that
// the rest needs.
bool StartRealFirmwareStack(RealFirmwareStack& S);
