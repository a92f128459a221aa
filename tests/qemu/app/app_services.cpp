#include "app_services.h"

Text& AppendStatus(Text& T, EFI_STATUS Status) {
  switch (Status) {
    case EFI_SUCCESS: return T.S("SUCCESS");
    case EFI_NOT_FOUND: return T.S("NOT_FOUND");
    case EFI_BUFFER_TOO_SMALL: return T.S("BUFFER_TOO_SMALL");
    case EFI_INVALID_PARAMETER: return T.S("INVALID_PARAMETER");
    case EFI_WRITE_PROTECTED: return T.S("WRITE_PROTECTED");
    case EFI_ACCESS_DENIED: return T.S("ACCESS_DENIED");
    case EFI_SECURITY_VIOLATION: return T.S("SECURITY_VIOLATION");
    case EFI_OUT_OF_RESOURCES: return T.S("OUT_OF_RESOURCES");
    case EFI_UNSUPPORTED: return T.S("UNSUPPORTED");
    case EFI_LOAD_ERROR: return T.S("LOAD_ERROR");
    case EFI_ALREADY_STARTED: return T.S("ALREADY_STARTED");
    case EFI_VOLUME_FULL: return T.S("VOLUME_FULL");
    default: return T.X(Status);
  }
}

EFI_HANDLE OwnVolume(EFI_BOOT_SERVICES* Bs, EFI_HANDLE Image) {
  EFI_LOADED_IMAGE_PROTOCOL* Self = nullptr;
  if (IsError(Bs->HandleProtocol(Image, &app_guids::kLoadedImage, reinterpret_cast<VOID**>(&Self)))) return nullptr;
  return Self->DeviceHandle;
}

EFI_DEVICE_PATH_PROTOCOL* FileDevicePath(EFI_BOOT_SERVICES* Bs, EFI_HANDLE Volume, const CHAR16* Path,
                                         UINT8 (&Room)[512]) {
  VOID* Interface = nullptr;
  if (Volume == nullptr || IsError(Bs->HandleProtocol(Volume, &app_guids::kDevicePath, &Interface))) return nullptr;
  const auto* Node = static_cast<const UINT8*>(Interface);
  UINTN Used = 0;
  for (;;) {
    const UINTN Length = UINTN(Node[Used + 2] | (Node[Used + 3] << 8));
    if (Node[Used] == END_DEVICE_PATH_TYPE && Node[Used + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) break;
    if (Length < 4 || Used + Length > 256) return nullptr;
    Used += Length;
  }
  for (UINTN I = 0; I < Used; ++I) Room[I] = Node[I];
  UINTN PathChars = 1;  // with the terminator
  while (Path[PathChars - 1] != 0) ++PathChars;
  const UINTN FileNodeLength = 4 + 2 * PathChars;
  if (Used + FileNodeLength + 4 > sizeof Room) return nullptr;
  UINT8* File = Room + Used;
  File[0] = MEDIA_DEVICE_PATH;
  File[1] = MEDIA_FILEPATH_DP;
  File[2] = UINT8(FileNodeLength);
  File[3] = UINT8(FileNodeLength >> 8);
  for (UINTN I = 0; I < PathChars; ++I) {
    File[4 + 2 * I] = UINT8(Path[I]);
    File[5 + 2 * I] = UINT8(Path[I] >> 8);
  }
  UINT8* End = File + FileNodeLength;
  End[0] = END_DEVICE_PATH_TYPE;
  End[1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  End[2] = 4;
  End[3] = 0;
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Room);
}

namespace {

EFI_STATUS OpenRoot(EFI_BOOT_SERVICES* Bs, EFI_HANDLE Volume, EFI_FILE_PROTOCOL** Root) {
  if (Volume == nullptr) return EFI_NOT_FOUND;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* Fs = nullptr;
  const EFI_STATUS Status =
      Bs->HandleProtocol(Volume, &app_guids::kSimpleFileSystem, reinterpret_cast<VOID**>(&Fs));
  if (IsError(Status)) return Status;
  return Fs->OpenVolume(Fs, Root);
}

}  // namespace

EFI_STATUS ReadVolumeFile(EFI_BOOT_SERVICES* Bs, EFI_HANDLE Volume, const CHAR16* Path, VOID** Buffer, UINTN* Size) {
  EFI_FILE_PROTOCOL* Root = nullptr;
  EFI_STATUS Status = OpenRoot(Bs, Volume, &Root);
  if (IsError(Status)) return Status;
  EFI_FILE_PROTOCOL* File = nullptr;
  Status = Root->Open(Root, &File, Path, EFI_FILE_MODE_READ, 0);
  if (!IsError(Status)) {
    UINT64 End = 0;
    Status = File->SetPosition(File, kFilePositionEnd);
    if (!IsError(Status)) Status = File->GetPosition(File, &End);
    if (!IsError(Status)) Status = File->SetPosition(File, 0);
    if (!IsError(Status)) Status = Bs->AllocatePool(EfiLoaderData, UINTN(End), Buffer);
    if (!IsError(Status)) {
      *Size = UINTN(End);
      Status = File->Read(File, Size, *Buffer);
      if (!IsError(Status) && *Size != End) Status = EFI_LOAD_ERROR;
    }
    (void)File->Close(File);
  }
  (void)Root->Close(Root);
  return Status;
}

bool HasVolumeFile(EFI_BOOT_SERVICES* Bs, EFI_HANDLE Volume, const CHAR16* Path) {
  EFI_FILE_PROTOCOL* Root = nullptr;
  if (IsError(OpenRoot(Bs, Volume, &Root))) return false;
  EFI_FILE_PROTOCOL* File = nullptr;
  const bool Found = !IsError(Root->Open(Root, &File, Path, EFI_FILE_MODE_READ, 0));
  if (Found) (void)File->Close(File);
  (void)Root->Close(Root);
  return Found;
}

EFI_STATUS WriteVolumeFile(EFI_BOOT_SERVICES* Bs, EFI_HANDLE Volume, const CHAR16* Path, const VOID* Data,
                           UINTN Size) {
  EFI_FILE_PROTOCOL* Root = nullptr;
  EFI_STATUS Status = OpenRoot(Bs, Volume, &Root);
  if (IsError(Status)) return Status;
  EFI_FILE_PROTOCOL* File = nullptr;
  // A file of that name goes first, so that the new one holds only Data.
  if (!IsError(Root->Open(Root, &File, Path, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0)) &&
      File->Delete(File) != EFI_SUCCESS) {  // a warning: the file stays
    (void)Root->Close(Root);
    return EFI_ACCESS_DENIED;
  }
  Status = Root->Open(Root, &File, Path, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0);
  if (!IsError(Status)) {
    UINTN Written = Size;
    Status = File->Write(File, &Written, Data);
    if (!IsError(Status) && Written != Size) Status = EFI_VOLUME_FULL;
    if (!IsError(Status)) Status = File->Flush(File);
    const EFI_STATUS Closed = File->Close(File);
    if (!IsError(Status)) Status = Closed;
  }
  (void)Root->Close(Root);
  return Status;
}

namespace {

// What a load that never got to the entry point reports as its entry.
constexpr EFI_STATUS kNotStarted = EfiError(19);
alignas(8) constinit UINT8 gLoadPath[512]{};

}  // namespace

bool LoadAndStartImage(EFI_BOOT_SERVICES* Bs, EFI_HANDLE Image, EFI_HANDLE Volume, const char* Name,
                       const CHAR16* Path) {
  VOID* File = nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = ReadVolumeFile(Bs, Volume, Path, &File, &Size);
  EFI_HANDLE Loaded = nullptr;
  if (!IsError(Status)) {
    Status = Bs->LoadImage(0, Image, FileDevicePath(Bs, Volume, Path, gLoadPath), File, Size, &Loaded);
    (void)Bs->FreePool(File);
  }
  EFI_STATUS Entry = kNotStarted;
  if (!IsError(Status)) Entry = Bs->StartImage(Loaded, nullptr, nullptr);
  Text D;
  AppendStatus(D.S("load "), Status).S(", ").U(Size).S(" bytes, entry ");
  AppendStatus(D, Entry);
  Check(Name, !IsError(Status) && Entry == EFI_SUCCESS, D);
  return !IsError(Status) && Entry == EFI_SUCCESS;
}

UINTN ConnectEverything(EFI_BOOT_SERVICES* Bs) {
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  if (IsError(Bs->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles))) return 0;
  for (UINTN I = 0; I < Count; ++I)
    (void)Bs->ConnectController(Handles[I], nullptr, nullptr, 1);  // most handles have no driver to connect
  (void)Bs->FreePool(Handles);
  return Count;
}
