#include "realfw_stack.h"

#include "app_services.h"
#include "firmware/shared/hii/image_protocol.h"
#include "realfw_boot.h"
#include "status_code_hook.h"

bool Located(EFI_BOOT_SERVICES* Bs, const EFI_GUID& Guid, VOID** Interface) {
  VOID* Found = nullptr;
  const bool Ok = !IsError(Bs->LocateProtocol(&Guid, nullptr, &Found));
  if (Interface != nullptr) *Interface = Ok ? Found : nullptr;
  return Ok;
}

namespace {

UINTN HandlesWith(EFI_BOOT_SERVICES* Bs, const EFI_GUID& Guid) {
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  if (IsError(Bs->LocateHandleBuffer(ByProtocol, &Guid, nullptr, &Count, &Handles))) return 0;
  (void)Bs->FreePool(Handles);
  return Count;
}

bool StartDriver(RealFirmwareStack& S) {
  VOID* File = nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = ReadVolumeFile(S.Bs, S.Volume, kRealFirmwareMarker, &File, &Size);
  firmware_file::Problem Why = firmware_file::Problem::None;
  size_t At = 0;
  if (!IsError(Status)) Status = fv_standin::Init(&S.Fv, S.Bs, static_cast<const UINT8*>(File), Size, &Why, &At);
  firmware_file::SectionView Pe{};
  const bool HasPe = !IsError(Status) && firmware_file::FindSection(S.Fv.File, firmware_file::kSectionPe32, 0, &Pe);
  {
    Text D;
    AppendStatus(D.S("\\SetupDriver.ffs "), Status).S(", ").U(Size).S(" bytes");
    if (Why != firmware_file::Problem::None) D.S(": ").S(firmware_file::ProblemText(Why)).S(" at byte ").U(At);
    if (HasPe) D.S(", PE32 section ").U(Pe.Size).S(" bytes");
    Check("driver-file", HasPe, D);
  }
  if (!HasPe) return false;  // File stays: the stand-in serves from it for the rest of the boot
  Status = fv_standin::Install(&S.Fv);
  {
    Text D;
    AppendStatus(D.S("VenHw(E3896670-...) with the firmware volume: "), Status);
    Check("fv-standin", !IsError(Status), D);
  }
  if (IsError(Status)) return false;

  fv_standin::FilePath Path = fv_standin::LoadPath(&S.Fv);
  EFI_HANDLE Driver = nullptr;
  Status = S.Bs->LoadImage(0, S.Image, &Path.Volume.Header, const_cast<UINT8*>(Pe.Data), Pe.Size, &Driver);
  EFI_LOADED_IMAGE_PROTOCOL* Loaded = nullptr;
  if (!IsError(Status))
    Status = S.Bs->HandleProtocol(Driver, &app_guids::kLoadedImage, reinterpret_cast<VOID**>(&Loaded));
  {
    Text D;
    AppendStatus(D, Status);
    bool Ok = !IsError(Status);
    if (Ok) {
      const auto* Node = reinterpret_cast<const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH*>(Loaded->FilePath);
      const bool OwnDevice = Loaded->DeviceHandle == S.Fv.Handle;
      const bool FileNode = Node != nullptr && Node->Header.Type == MEDIA_DEVICE_PATH &&
                            Node->Header.SubType == MEDIA_PIWG_FW_FILE_DP && Node->FvFileName == S.Fv.File.Name;
      Ok = OwnDevice && FileNode && Loaded->ImageCodeType == EfiBootServicesCode;
      D.S(OwnDevice ? ", device: the stand-in" : ", device: other")
          .S(FileNode ? ", path: FvFile(3B6F1C52-...)" : ", path: not the file's node")
          .S(", ").U(Loaded->ImageSize).S(" bytes");
    }
    Check("load-image", Ok, D);
    if (!Ok) return false;
  }
  SetDriverImageRange(reinterpret_cast<UINT64>(Loaded->ImageBase), Loaded->ImageSize);
  ResetDriverRecords();
  if (S.DriverLoaded != nullptr) S.DriverLoaded(reinterpret_cast<UINT64>(Loaded->ImageBase), Loaded->ImageSize);
  S.Entry = S.Bs->StartImage(Driver, nullptr, nullptr);
  {
    Text D;
    AppendStatus(D.S("StartImage returned "), S.Entry).S(" (status of the BootFlow write)");
    Check("entry-status", S.Entry == EFI_SUCCESS, D);
  }
  {
    Text D;
    D.U(S.Fv.ReadSectionCalls).S(" ReadSection call(s), ").U(S.Fv.UnsupportedCalls).S(" of other members");
    Check("read-section", S.Fv.ReadSectionCalls != 0 && S.Fv.UnsupportedCalls == 0, D);
  }
  return true;
}

}  // namespace

bool StartRealFirmwareStack(RealFirmwareStack& S) {
  {
    const bool None = !Located(S.Bs, app_guids::kFrameworkHii) && !Located(S.Bs, app_guids::kFirmwareVolume);
    Text D;
    D.S(None ? "no Framework HII database, no Framework firmware volume" : "the firmware has a Framework part");
    Info("firmware", D);
  }
  if (!LoadAndStartImage(S.Bs, S.Image, S.Volume, "hii-companion", kCompanionPath)) return false;
  {
    const bool Hii = Located(S.Bs, app_guids::kFrameworkHii), Images = Located(S.Bs, kHiiDatabaseImageProtocolGuid);
    Text D;
    D.S(Hii ? "Framework HII located" : "no Framework HII").S(Images ? ", image interface located" : ", no image interface");
    Check("hii-protocol", Hii && Images, D);
  }
  if (!LoadAndStartImage(S.Bs, S.Image, S.Volume, "qemu-platform", kPlatformPath)) return false;
  {
    const bool Cpu = Located(S.Bs, app_guids::kCpuInfo), Memory = Located(S.Bs, app_guids::kMemoryInfo),
               Hub = Located(S.Bs, app_guids::kDataHub);
    Text D;
    D.S("CpuInfo ").S(Cpu ? "yes" : "no").S(", MemoryInfo ").S(Memory ? "yes" : "no").S(", data hub ")
        .S(Hub ? "yes" : "no");
    Check("platform-interfaces", Cpu && Memory && Hub, D);
  }
  {
    const UINTN Before = HandlesWith(S.Bs, app_guids::kDiskInfo);
    const UINTN Tried = ConnectEverything(S.Bs);
    Text D;
    D.U(Tried).S(" handles connected; disk information on ").U(Before).S(" handle(s) before, ")
        .U(HandlesWith(S.Bs, app_guids::kDiskInfo)).S(" after");
    Info("connect-controllers", D);
  }

  if (S.BeforeDriver != nullptr) S.BeforeDriver(S);
  (void)InstallStatusCodeHook(S.Bs);
  if (!StartDriver(S)) return false;
  return true;
}
