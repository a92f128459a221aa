#include "firmware/fv_standin/fv_standin.h"

namespace fv_standin {

namespace {

constexpr UINT8 kHardwareDevicePath = 0x01;
constexpr UINT8 kHardwareVendor = 0x04;

StandIn* Of(EFI_FIRMWARE_VOLUME_PROTOCOL* This) { return reinterpret_cast<StandIn*>(This); }

EFI_STATUS Unsupported(EFI_FIRMWARE_VOLUME_PROTOCOL* This) {
  if (This != nullptr) ++Of(This)->UnsupportedCalls;
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI GetVolumeAttributes(EFI_FIRMWARE_VOLUME_PROTOCOL* This, UINT64*) { return Unsupported(This); }
EFI_STATUS EFIAPI SetVolumeAttributes(EFI_FIRMWARE_VOLUME_PROTOCOL* This, UINT64*) { return Unsupported(This); }
EFI_STATUS EFIAPI ReadFile(EFI_FIRMWARE_VOLUME_PROTOCOL* This, const EFI_GUID*, VOID**, UINTN*, UINT8*, UINT32*,
                           UINT32*) {
  return Unsupported(This);
}
// WriteFile (This, NumberOfFiles, WritePolicy, FileData).
EFI_STATUS EFIAPI WriteFile(EFI_FIRMWARE_VOLUME_PROTOCOL* This, UINT32, UINT32, VOID*) { return Unsupported(This); }
// GetNextFile (This, Key, FileType, NameGuid, Attributes, Size).
EFI_STATUS EFIAPI GetNextFile(EFI_FIRMWARE_VOLUME_PROTOCOL* This, VOID*, UINT8*, EFI_GUID*, UINT32*, UINTN*) {
  return Unsupported(This);
}

void* PoolBlock(void* Context, size_t Size) {
  VOID* Block = nullptr;
  return IsError(static_cast<EFI_BOOT_SERVICES*>(Context)->AllocatePool(EfiBootServicesData, Size, &Block)) ? nullptr
                                                                                                           : Block;
}

void SetNode(EFI_DEVICE_PATH_PROTOCOL& Node, UINT8 Type, UINT8 SubType, UINT16 Length) {
  Node.Type = Type;
  Node.SubType = SubType;
  Node.Length[0] = UINT8(Length);
  Node.Length[1] = UINT8(Length >> 8);
}

VendorNode Vendor() {
  VendorNode N;
  SetNode(N.Header, kHardwareDevicePath, kHardwareVendor, sizeof(VendorNode));
  N.Vendor = kStandInVendorGuid;
  return N;
}

}  // namespace

EFI_STATUS Init(StandIn* Fv, EFI_BOOT_SERVICES* Bs, const UINT8* Bytes, size_t Size, firmware_file::Problem* Why,
                size_t* At) {
  __builtin_memset(Fv, 0, sizeof *Fv);
  if (!firmware_file::CheckFile(Bytes, Size, Why, At) || !firmware_file::ReadFile(Bytes, Size, &Fv->File, Why))
    return EFI_INVALID_PARAMETER;
  Fv->Bs = Bs;
  EFI_FIRMWARE_VOLUME_PROTOCOL& P = Fv->Protocol;
  P.GetVolumeAttributes = GetVolumeAttributes;
  P.SetVolumeAttributes = SetVolumeAttributes;
  P.ReadFile = ReadFile;
  P.ReadSection = ReadSection;
  P.WriteFile = reinterpret_cast<VOID*>(&WriteFile);
  P.GetNextFile = reinterpret_cast<VOID*>(&GetNextFile);
  Fv->OwnPath.Volume = Vendor();
  SetNode(Fv->OwnPath.End, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, sizeof(EFI_DEVICE_PATH_PROTOCOL));
  return EFI_SUCCESS;
}

EFI_STATUS Install(StandIn* Fv) {
  return Fv->Bs->InstallMultipleProtocolInterfaces(&Fv->Handle, &::kDevicePathProtocolGuid, &Fv->OwnPath,
                                                   &kFirmwareVolumeProtocolGuid, &Fv->Protocol, nullptr);
}

EFI_STATUS Uninstall(StandIn* Fv) {
  const EFI_STATUS Status = Fv->Bs->UninstallMultipleProtocolInterfaces(
      Fv->Handle, &::kDevicePathProtocolGuid, &Fv->OwnPath, &kFirmwareVolumeProtocolGuid, &Fv->Protocol, nullptr);
  if (!IsError(Status)) Fv->Handle = nullptr;
  return Status;
}

FilePath LoadPath(const StandIn* Fv) {
  FilePath Path;
  Path.Volume = Vendor();
  SetNode(Path.File.Header, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH));
  Path.File.FvFileName = Fv->File.Name;
  SetNode(Path.End, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, sizeof(EFI_DEVICE_PATH_PROTOCOL));
  return Path;
}

EFI_STATUS EFIAPI ReadSection(EFI_FIRMWARE_VOLUME_PROTOCOL* This, const EFI_GUID* NameGuid,
                              EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID** Buffer, UINTN* BufferSize,
                              UINT32* AuthenticationStatus) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  StandIn* Fv = Of(This);
  ++Fv->ReadSectionCalls;
  if (NameGuid == nullptr || Buffer == nullptr || BufferSize == nullptr) return EFI_INVALID_PARAMETER;
  EFI_GUID Name;
  __builtin_memcpy(&Name, NameGuid, sizeof Name);  // the caller's GUID may sit at any alignment
  if (Name != Fv->File.Name) return EFI_NOT_FOUND;
  firmware_file::SectionView Section;
  if (!firmware_file::FindSection(Fv->File, SectionType, SectionInstance, &Section)) return EFI_NOT_FOUND;
  return firmware_file::DeliverSection(Section.Data, Section.Size, Buffer, BufferSize, AuthenticationStatus,
                                       PoolBlock, Fv->Bs);
}

}  // namespace fv_standin
