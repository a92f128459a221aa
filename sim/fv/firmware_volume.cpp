#include "sim/fv/firmware_volume.h"

#include <cstring>

#include "services/guids.h"

namespace sim {

// ---------------------------------------------------------------------------
// Device paths
// ---------------------------------------------------------------------------

FvFileDevicePath MakeFvFileDevicePath(const EFI_GUID& file) {
  FvFileDevicePath p{};
  p.file.Header.Type = MEDIA_DEVICE_PATH;
  p.file.Header.SubType = MEDIA_PIWG_FW_FILE_DP;
  // The length is two bytes, low byte first. The node is a 4-byte header plus a 16-byte GUID, 20
  // bytes, so the high byte is 0.
  p.file.Header.Length[0] = sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH);
  p.file.Header.Length[1] = 0;
  p.file.FvFileName = file;
  p.end.Type = END_DEVICE_PATH_TYPE;
  p.end.SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  p.end.Length[0] = sizeof(EFI_DEVICE_PATH_PROTOCOL);
  p.end.Length[1] = 0;
  return p;
}

std::optional<EFI_GUID> FvFileNameOf(const EFI_DEVICE_PATH_PROTOCOL* path) {
  if (!path || path->Type != MEDIA_DEVICE_PATH || path->SubType != MEDIA_PIWG_FW_FILE_DP)
    return std::nullopt;
  // Length bytes 0x14, 0x00 give 20. A node too short to hold the GUID is refused before the GUID
  // is read; a longer one is accepted.
  const size_t length = path->Length[0] | (path->Length[1] << 8);
  if (length < sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH)) return std::nullopt;
  EFI_GUID g;
  std::memcpy(&g, reinterpret_cast<const uint8_t*>(path) + sizeof(EFI_DEVICE_PATH_PROTOCOL), sizeof g);
  return g;
}

// ---------------------------------------------------------------------------
// Protocol entry points
// ---------------------------------------------------------------------------

namespace {

FirmwareVolume* Fv(const EFI_FIRMWARE_VOLUME_PROTOCOL* This) {
  return FirmwareVolume::FromProtocol(This);
}

// A null pointer or a table without the signature gets EFI_INVALID_PARAMETER and leaves no entry
// in the list of unsupported calls.
EFI_STATUS Unsupported(const EFI_FIRMWARE_VOLUME_PROTOCOL* This, const char* member) {
  FirmwareVolume* fv = Fv(This);
  return fv ? fv->RecordUnsupported(member) : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI FvGetVolumeAttributes(EFI_FIRMWARE_VOLUME_PROTOCOL* This, UINT64*) {
  return Unsupported(This, "GetVolumeAttributes");
}

EFI_STATUS EFIAPI FvSetVolumeAttributes(EFI_FIRMWARE_VOLUME_PROTOCOL* This, UINT64*) {
  return Unsupported(This, "SetVolumeAttributes");
}

EFI_STATUS EFIAPI FvReadFile(EFI_FIRMWARE_VOLUME_PROTOCOL* This, const EFI_GUID*, VOID**, UINTN*,
                             UINT8*, UINT32*, UINT32*) {
  return Unsupported(This, "ReadFile");
}

EFI_STATUS EFIAPI FvReadSection(EFI_FIRMWARE_VOLUME_PROTOCOL* This, const EFI_GUID* NameGuid,
                                EFI_SECTION_TYPE SectionType, UINTN SectionInstance,
                                VOID** Buffer, UINTN* BufferSize, UINT32* AuthenticationStatus) {
  FirmwareVolume* fv = Fv(This);
  if (!fv) return EFI_INVALID_PARAMETER;
  // Counted before the arguments are checked, so failed calls count too. C++ callers that use
  // ReadSection directly bypass this counter.
  fv->CountReadSection();
  return fv->ReadSection(NameGuid, SectionType, SectionInstance, Buffer, BufferSize,
                         AuthenticationStatus);
}

// WriteFile (This, NumberOfFiles, WritePolicy, FileData).
EFI_STATUS EFIAPI FvWriteFile(EFI_FIRMWARE_VOLUME_PROTOCOL* This, UINT32, UINT32, VOID*) {
  return Unsupported(This, "WriteFile");
}

// GetNextFile (This, Key, FileType, NameGuid, Attributes, Size).
EFI_STATUS EFIAPI FvGetNextFile(EFI_FIRMWARE_VOLUME_PROTOCOL* This, VOID*, UINT8*, EFI_GUID*,
                                UINT32*, UINTN*) {
  return Unsupported(This, "GetNextFile");
}

}  // namespace

namespace {
void* PoolAllocate(void* context, size_t size) { return static_cast<PoolHooks*>(context)->Allocate(size); }
}  // namespace

FirmwareVolume::FirmwareVolume(PoolHooks pool) : pool_(std::move(pool)), block_{} {
  EFI_FIRMWARE_VOLUME_PROTOCOL& p = block_.protocol;
  p.GetVolumeAttributes = FvGetVolumeAttributes;
  p.SetVolumeAttributes = FvSetVolumeAttributes;
  p.ReadFile = FvReadFile;
  p.ReadSection = FvReadSection;
  // The table types these two members as VOID*, so the function addresses need a cast.
  p.WriteFile = reinterpret_cast<VOID*>(&FvWriteFile);
  p.GetNextFile = reinterpret_cast<VOID*>(&FvGetNextFile);
  p.KeySize = 0;
  p.ParentHandle = nullptr;
  block_.signature = ProtocolBlock::kSignature;
  // The block points back at this object's address; a copied block would still lead to the
  // original.
  block_.owner = this;
}

FirmwareVolume::~FirmwareVolume() = default;

EFI_FIRMWARE_VOLUME_PROTOCOL* FirmwareVolume::Protocol() { return &block_.protocol; }

FirmwareVolume* FirmwareVolume::FromProtocol(const EFI_FIRMWARE_VOLUME_PROTOCOL* protocol) {
  if (!protocol) return nullptr;
  // The cast works because protocol is the first member of ProtocolBlock and so shares its
  // address. The signature lies after the protocol, so it must stay readable there for any pointer
  // passed in.
  const auto* block = reinterpret_cast<const ProtocolBlock*>(protocol);
  return block->signature == ProtocolBlock::kSignature ? block->owner : nullptr;
}

EFI_STATUS FirmwareVolume::Install(EFI_BOOT_SERVICES* bs, EFI_HANDLE* handle) {
  if (!bs || !bs->InstallProtocolInterface) return EFI_INVALID_PARAMETER;
  EFI_HANDLE local = nullptr;
  EFI_HANDLE* target = handle ? handle : &local;
  const EFI_STATUS s =
      bs->InstallProtocolInterface(target, &kFirmwareVolumeProtocolGuid, EFI_NATIVE_INTERFACE, Protocol());
  // A failed install leaves the previously remembered handle in place.
  if (!IsError(s)) handle_ = *target;
  return s;
}

EFI_STATUS FirmwareVolume::RecordUnsupported(const char* member) {
  unsupported_.emplace_back(member);
  return EFI_UNSUPPORTED;
}

// ---------------------------------------------------------------------------
// Contents
// ---------------------------------------------------------------------------

FfsFile* FirmwareVolume::FindFile(const EFI_GUID& name) {
  // The returned pointer goes into files_, so it is valid only until a file is added.
  for (FfsFile& f : files_)
    if (f.name == name) return &f;
  return nullptr;
}

const FfsFile* FirmwareVolume::File(const EFI_GUID& name) const {
  // The cast only shares the lookup; FindFile changes nothing.
  return const_cast<FirmwareVolume*>(this)->FindFile(name);
}

std::vector<EFI_GUID> FirmwareVolume::FileNames() const {
  std::vector<EFI_GUID> out;
  for (const FfsFile& f : files_) out.push_back(f.name);
  return out;
}

void FirmwareVolume::AddFile(FfsFile file) {
  // Replacement happens in place, so the file keeps its position in FileNames.
  if (FfsFile* existing = FindFile(file.name))
    *existing = std::move(file);
  else
    files_.push_back(std::move(file));
}

bool FirmwareVolume::AddFfsImage(std::span<const uint8_t> image, std::string* error) {
  std::vector<FfsFile> files;
  // Parsing fills a local list first, so a malformed run leaves the volume untouched. If a run
  // repeats a name, the later file wins.
  if (!ParseFfsImage(image, files, error)) return false;
  for (FfsFile& f : files) AddFile(std::move(f));
  return true;
}

void FirmwareVolume::AddSection(const EFI_GUID& file, EFI_SECTION_TYPE type,
                                std::span<const uint8_t> data) {
  FfsFile* f = FindFile(file);
  if (!f) {
    files_.push_back(FfsFile{file, kFvFileTypeDriver, 0, {}});
    f = &files_.back();
  }
  // Sections of the same type may repeat; the new one becomes the highest instance of its type.
  f->sections.push_back(FfsSection{type, {data.begin(), data.end()}});
}

EFI_STATUS FirmwareVolume::ReadSection(const EFI_GUID* name_guid, EFI_SECTION_TYPE section_type,
                                       UINTN section_instance, VOID** buffer, UINTN* buffer_size,
                                       UINT32* authentication_status) {
  if (!name_guid || !buffer || !buffer_size) return EFI_INVALID_PARAMETER;
  EFI_GUID name;
  std::memcpy(&name, name_guid, sizeof name);  // the caller's GUID may sit at any alignment
  const FfsFile* file = File(name);
  if (!file) return EFI_NOT_FOUND;
  const FfsSection* found = nullptr;
  UINTN seen = 0;
  for (const FfsSection& s : file->sections) {
    if (section_type != kSectionAll && s.type != section_type) continue;
    if (seen++ == section_instance) {
      found = &s;
      break;
    }
  }
  if (!found) return EFI_NOT_FOUND;

  return firmware_file::DeliverSection(found->data.data(), found->data.size(), buffer, buffer_size,
                                       authentication_status, &PoolAllocate, &pool_);
}

// ---------------------------------------------------------------------------
// Loaded images
// ---------------------------------------------------------------------------

EFI_DEVICE_PATH_PROTOCOL* FirmwareVolume::FilePath(const EFI_GUID& file) {
  // Each path is a separate heap object, so growth of paths_ moves only the owning pointers and
  // paths already handed out stay where they are. The file need not exist in the volume.
  for (auto& p : paths_)
    if (std::memcmp(&p->file.FvFileName, &file, sizeof file) == 0) return p->Get();
  paths_.push_back(std::make_unique<FvFileDevicePath>(MakeFvFileDevicePath(file)));
  return paths_.back()->Get();
}

void FirmwareVolume::DescribeLoadedImage(EFI_LOADED_IMAGE_PROTOCOL& image, const EFI_GUID& file) {
  // This is a snapshot: the handle is null before installation, and a later change does not reach
  // images already described.
  image.DeviceHandle = handle_;
  image.FilePath = FilePath(file);
}

}  // namespace sim
