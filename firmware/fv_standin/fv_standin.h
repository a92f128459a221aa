// The firmware-volume stand-in: on UEFI firmware, which has no firmware
// volume of the Framework, one firmware file held in memory (the driver's
// SetupDriver.ffs) served through that protocol's ReadSection, on a handle
// of its own whose device path is VenHw(kStandInVendorGuid). An image
// loaded from memory with the path VenHw(kStandInVendorGuid)/FvFile(the
// file's name) gets that handle as its device and a file path beginning
// with the file's node, as an image loaded from a firmware volume does, so
// the driver finds its own file there unchanged.
//
// Only ReadSection works; the other members return UNSUPPORTED (counted).
// Freestanding; the file is read with the one firmware-file reader
// (firmware/shared/ffs).
#pragma once

#include "firmware/shared/ffs/ffs_reader.h"
#include "services/disk_info.h"
#include "services/guids.h"

namespace fv_standin {

inline constexpr EFI_GUID kStandInVendorGuid = GuidFromText("E3896670-1411-4E97-92A8-800E704F0C26");

#pragma pack(push, 1)
struct VendorNode {
  EFI_DEVICE_PATH_PROTOCOL Header;  // hardware (1), vendor (4), 20 bytes
  EFI_GUID Vendor;
};
// The stand-in's own path, and the path an image of its file is loaded with.
struct VolumePath {
  VendorNode Volume;
  EFI_DEVICE_PATH_PROTOCOL End;
};
struct FilePath {
  VendorNode Volume;
  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH File;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)
static_assert(sizeof(VolumePath) == 24 && sizeof(FilePath) == 44, "");

struct StandIn {
  EFI_FIRMWARE_VOLUME_PROTOCOL Protocol;  // first: the interface pointer is the stand-in's
  EFI_BOOT_SERVICES* Bs;
  firmware_file::FileView File;
  VolumePath OwnPath;
  EFI_HANDLE Handle;
  UINT64 ReadSectionCalls;
  UINT64 UnsupportedCalls;
};

// Takes the firmware file Bytes holds (which must stay in place): it must
// pass firmware_file::CheckFile, else INVALID_PARAMETER with *Why and *At.
EFI_STATUS Init(StandIn* Fv, EFI_BOOT_SERVICES* Bs, const UINT8* Bytes, size_t Size, firmware_file::Problem* Why,
                size_t* At);
// Installs the device path and the firmware-volume protocol on a new handle.
EFI_STATUS Install(StandIn* Fv);
// Takes both off again (and the handle goes): for an application that
// returns, whose memory holds the interfaces, once the driver has read its
// file.
EFI_STATUS Uninstall(StandIn* Fv);
// The path an image of the file is loaded with.
FilePath LoadPath(const StandIn* Fv);

// ReadSection over the one file: the data of the SectionInstance-th section
// of SectionType (0: any) without its header (firmware_file::DeliverSection
// for the buffer rules, boot-services pool for a new buffer). NOT_FOUND for
// another file or no such section, INVALID_PARAMETER for a null NameGuid,
// Buffer or BufferSize.
EFI_STATUS EFIAPI ReadSection(EFI_FIRMWARE_VOLUME_PROTOCOL* This, const EFI_GUID* NameGuid,
                              EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID** Buffer, UINTN* BufferSize,
                              UINT32* AuthenticationStatus);

}  // namespace fv_standin
