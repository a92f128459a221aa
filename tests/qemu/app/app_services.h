// What the boot test's boots share beyond their result lines: status names,
// the files of the volume the application came from, and device paths that
// name them.
#pragma once

#include "report.h"

// The status's name (SUCCESS, NOT_FOUND, ...) or its number.
Text& AppendStatus(Text& T, EFI_STATUS Status);

// The volume this application was loaded from, or null.
EFI_HANDLE OwnVolume(EFI_BOOT_SERVICES* Bs, EFI_HANDLE Image);

// The volume's device path with a file node for Path (e.g. u"\\X.efi")
// appended, written into Room; null when the volume has no device path or
// it does not fit. An image loaded from a buffer with it names its device
// and file as one loaded from the volume does.
EFI_DEVICE_PATH_PROTOCOL* FileDevicePath(EFI_BOOT_SERVICES* Bs, EFI_HANDLE Volume, const CHAR16* Path,
                                         UINT8 (&Room)[512]);

// A whole file of the volume's root in a new pool block (EfiLoaderData; the
// caller frees it).
EFI_STATUS ReadVolumeFile(EFI_BOOT_SERVICES* Bs, EFI_HANDLE Volume, const CHAR16* Path, VOID** Buffer, UINTN* Size);

// Whether the volume's root holds the file.
bool HasVolumeFile(EFI_BOOT_SERVICES* Bs, EFI_HANDLE Volume, const CHAR16* Path);

// Loads and starts an image of the volume's root, as the application Image's
// child; reports the check Name (the load's status, the file's size, the
// entry point's status). True when its entry point returned success.
bool LoadAndStartImage(EFI_BOOT_SERVICES* Bs, EFI_HANDLE Image, EFI_HANDLE Volume, const char* Name,
                       const CHAR16* Path);

// ConnectController on every handle, recursively: the firmware's drivers
// take the disks, so that disk information exists as after a real boot's
// device connection. Returns the handles tried.
UINTN ConnectEverything(EFI_BOOT_SERVICES* Bs);

// Writes a new file of the volume's root (one of that name is replaced).
EFI_STATUS WriteVolumeFile(EFI_BOOT_SERVICES* Bs, EFI_HANDLE Volume, const CHAR16* Path, const VOID* Data,
                           UINTN Size);
