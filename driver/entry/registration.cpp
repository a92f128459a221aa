// Form-set registration. RegisterImageForms walks an image's HII resource
// section and registers each form pack together with the packs of other
// types collected before it and with the current string group (the group
// most recently passed, or before any group has been passed, the section's
// first group). A string group met while no form pack has been registered
// since the previous group is first registered on its own.
//
// Sections that break the layout are walked safely. The walk never reads
// outside the section, never appends more pointers than the package list
// has room for, and stops at the first pack that does not fit:
//   - a pack header, or a pack's Length, that runs past the section's end;
//   - a Length of 0 outside a string group, or a Length shorter than the
//     pack header (such a pack would never advance the walk);
//   - a string group without a closing pack that lies inside the section
//     (the HII database would read such a group past the end);
//   - a form pack too short to hold its FORM_SET op-code;
//   - a pack for which the package list has no room left (the section lists
//     fewer packs than it holds).
// Everything registered before that pack stays registered, packs collected
// for the next registration are still registered at the end, and nothing
// from that pack on is registered. A first string group that is broken, or
// that lies beyond a pack that does not fit, is not used for the form packs
// before it either: they are registered without strings.
#include "entry/registration.h"

#include "setup/defaults.h"
#include "setup/dispatch.h"
#include "pages/firmware_info.h"
#include "services/core_hii.h"
#include "services/ifr_opcodes.h"
#include "services/pool_buffer.h"
#include "setup/languages.h"
#include "services/services.h"
#include "entry/string_init.h"

namespace {

// Section layout.
constexpr UINTN kPackCountOffset = 16;
constexpr UINTN kFirstPackOffset = 20;
constexpr UINTN kPackHeaderSize = sizeof(EFI_HII_PACK_HEADER);
constexpr UINTN kClosingStringPackSize = sizeof(EFI_HII_STRING_PACK);
constexpr UINTN kFormSetLength = ifr::FindOp(ifr::FORM_SET)->Length;
constexpr UINTN kMinFormPackSize = kPackHeaderSize + kFormSetLength;

// FORM_SET fields, counted from the start of the form pack.
constexpr UINTN kPackFormSetGuid = kPackHeaderSize + ifr::kFormSetGuidOffset;
constexpr UINTN kPackFormSetCallbackHandle = kPackHeaderSize + ifr::kFormSetCallbackHandleOffset;
constexpr UINTN kPackFormSetClass = kPackHeaderSize + ifr::kFormSetClassOffset;
constexpr UINTN kPackFormSetSubClass = kPackHeaderSize + ifr::kFormSetSubClassOffset;

// The search for the resource section asks for at most this many sections
// of the file: a firmware file holds at most 2^24 bytes and a freeform
// section with its sub-type GUID takes at least 24, so no file holds more.
// A volume that answered every instance would otherwise keep the search
// going for ever.
constexpr UINTN kMostFileSections = (UINTN(1) << 24) / 24;

constinit FormRegistrationProtocol gFormRegistration{RegisterImageForms};

struct RegistrationState {
  BOOLEAN Done;           // RegisterSetupForms has run in this start
  EFI_HII_PROTOCOL* Hii;  // located by the first RegisterImageForms, then kept
};
constinit RegistrationState gRegistration{};

// Section fields may sit at any alignment: read and write byte by byte.
UINT32 ReadU32(const UINT8* At) {
  return UINT32(At[0]) | UINT32(At[1]) << 8 | UINT32(At[2]) << 16 | UINT32(At[3]) << 24;
}
UINT16 ReadU16(const UINT8* At) { return UINT16(At[0] | At[1] << 8); }
VOID WriteU64(UINT8* At, UINT64 Value) {
  for (int i = 0; i < 8; ++i) At[i] = UINT8(Value >> (8 * i));
}

// The GUID of the image's firmware file: the firmware-volume file-path node
// of its device path. False when the path has no such node.
BOOLEAN ImageFileGuid(const EFI_LOADED_IMAGE_PROTOCOL* LoadedImage, EFI_GUID* FileGuid) {
  auto* Node = reinterpret_cast<const UINT8*>(LoadedImage->FilePath);
  if (Node == nullptr) return kFalse;
  for (;;) {
    const UINT8 Type = Node[0];
    const UINT8 SubType = Node[1];
    const UINTN Length = ReadU16(Node + 2);
    if (Type == END_DEVICE_PATH_TYPE && SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) return kFalse;
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return kFalse;  // would never advance
    if (Type == MEDIA_DEVICE_PATH && SubType == MEDIA_PIWG_FW_FILE_DP &&
        Length >= sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH)) {
      BsCopyMem(FileGuid, Node + sizeof(EFI_DEVICE_PATH_PROTOCOL), sizeof(EFI_GUID));
      return kTrue;
    }
    Node += Length;
  }
}

EFI_STATUS LoadedImageOf(EFI_HANDLE ImageHandle, EFI_LOADED_IMAGE_PROTOCOL** LoadedImage) {
  VOID* Interface = nullptr;
  const EFI_STATUS Status = HandleProtocol(ImageHandle, kLoadedImageProtocolGuid, &Interface);
  if (IsError(Status)) return Status;
  *LoadedImage = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(Interface);
  return EFI_SUCCESS;
}

// A pack header the walk looked at.
struct PackAt {
  UINT8* Start;
  UINT32 Length;
  UINT16 Type;
};

// Bounds-checked view of the section's packs.
class SectionView {
 public:
  SectionView(UINT8* Bytes, UINTN Size) : Bytes(Bytes), Size(Size) {}

  // False when fewer than a pack header's bytes are left at Offset.
  BOOLEAN HeaderAt(UINTN Offset, PackAt* Pack) const {
    if (Offset > Size || Size - Offset < kPackHeaderSize) return kFalse;
    Pack->Start = Bytes + Offset;
    Pack->Length = ReadU32(Pack->Start);
    Pack->Type = ReadU16(Pack->Start + 4);
    return kTrue;
  }

  // A pack that is at least its header long and ends inside the section.
  BOOLEAN Fits(UINTN Offset, const PackAt& Pack) const {
    return Pack.Length >= kPackHeaderSize && Pack.Length <= Size - Offset;
  }

  // The offset just past the closing pack of the string group at Offset;
  // false when the group has no closing pack inside the section.
  BOOLEAN StringGroupEnd(UINTN Offset, UINTN* End) const {
    PackAt Pack{};
    while (HeaderAt(Offset, &Pack)) {
      if (Pack.Length == 0) {
        if (Size - Offset < kClosingStringPackSize) return kFalse;
        *End = Offset + kClosingStringPackSize;
        return kTrue;
      }
      if (!Fits(Offset, Pack)) return kFalse;
      Offset += Pack.Length;
    }
    return kFalse;
  }

  // The first string pack, if its group is whole and every pack before it
  // fits; null otherwise.
  EFI_HII_PACK_HEADER* FirstStringGroup() const {
    PackAt Pack{};
    for (UINTN Offset = kFirstPackOffset; HeaderAt(Offset, &Pack); Offset += Pack.Length) {
      if (Pack.Length == 0 || !Fits(Offset, Pack)) return nullptr;
      if (Pack.Type == EFI_HII_STRING) {
        UINTN End = 0;
        if (!StringGroupEnd(Offset, &End)) return nullptr;
        return reinterpret_cast<EFI_HII_PACK_HEADER*>(Pack.Start);
      }
    }
    return nullptr;
  }

 private:
  UINT8* Bytes;
  UINTN Size;
};

// The package list handed to NewPack, allocated once per walk for Room
// pointers and reused for every registration.
class PackageList {
 public:
  explicit PackageList(UINTN Room)
      : Pool(sizeof(EFI_HII_PACKAGES) + Room * sizeof(EFI_HII_PACK_HEADER*)), Room(Room) {
    if (!Pool.IsNull()) {
      Packages()->NumberOfPackages = 0;
      Packages()->GuidId = nullptr;
    }
  }
  BOOLEAN IsNull() const { return Pool.IsNull(); }
  EFI_HII_PACKAGES* Packages() const { return Pool.Get<EFI_HII_PACKAGES>(); }
  UINTN Count() const { return Packages()->NumberOfPackages; }
  UINTN FreeSlots() const { return Room - Count(); }

  BOOLEAN Append(EFI_HII_PACK_HEADER* Pack) {
    if (FreeSlots() == 0) return kFalse;
    PackagePointers(Packages())[Packages()->NumberOfPackages++] = Pack;
    return kTrue;
  }
  VOID SetGuid(const EFI_GUID* Guid) { Packages()->GuidId = Guid; }
  const EFI_GUID* Guid() const { return Packages()->GuidId; }

  // NewPack with the packs collected so far; the count starts again at 0,
  // the GUID stays. NewPack's status is not examined: on failure the
  // handle stays 0.
  EFI_HII_HANDLE Register(EFI_HII_PROTOCOL* Hii) {
    EFI_HII_HANDLE Handle = 0;
    (void)Hii->NewPack(Hii, Packages(), &Handle);
    Packages()->NumberOfPackages = 0;
    return Handle;
  }

 private:
  PoolBuffer Pool;
  UINTN Room;
};

VOID Announce(FormSetRegisteredCallback Callback, EFI_HII_HANDLE Handle, FormSetInfo* Info) {
  if (Callback != nullptr) Callback(Handle, Info);
}

}  // namespace


VOID RegisterSetupForms() {
  if (gRegistration.Done) return;
  gRegistration.Done = kTrue;

  (void)RegisterImageForms(DriverImageHandle(), kSetupFormSetCount, SetupFormSetInfo,
                           OnFormSetRegistered);  // failures leave the form sets unregistered
  PublishLanguageCodes(SetupFormSetInfo[0].HiiHandle);

  EFI_HANDLE ImageHandle = DriverImageHandle();
  (void)InstallProtocol(&ImageHandle, FormRegistrationProtocol::Guid, &gFormRegistration);  // not examined
}

EFI_STATUS EFIAPI RegisterImageForms(EFI_HANDLE ImageHandle, UINTN Count, FormSetInfo* Infos,
                                     FormSetRegisteredCallback Callback) {
  if (gRegistration.Hii == nullptr) {
    VOID* Interface = nullptr;
    const EFI_STATUS Status = LocateProtocol(EFI_HII_PROTOCOL::Guid, &Interface);
    if (IsError(Status)) return Status;
    gRegistration.Hii = static_cast<EFI_HII_PROTOCOL*>(Interface);
  }
  EFI_HII_PROTOCOL* Hii = gRegistration.Hii;

  EFI_LOADED_IMAGE_PROTOCOL* LoadedImage = nullptr;
  EFI_STATUS Status = LoadedImageOf(ImageHandle, &LoadedImage);
  if (IsError(Status)) return Status;
  EFI_GUID FileGuid{};
  if (!ImageFileGuid(LoadedImage, &FileGuid)) return EFI_NOT_FOUND;

  VOID* SectionBytes = nullptr;
  UINTN SectionSize = 0;
  Status = ReadHiiResourceSection(ImageHandle, kHiiResourceSectionGuid, &SectionBytes, &SectionSize);
  if (IsError(Status)) return Status;
  const PoolBuffer SectionOwner(SectionBytes);
  if (SectionSize < kFirstPackOffset) return EFI_SUCCESS;  // no pack count, no packs

  auto* Bytes = static_cast<UINT8*>(SectionBytes);
  const SectionView Section(Bytes, SectionSize);

  // One registration never holds more pointers than packs fit the section.
  UINTN Room = ReadU32(Bytes + kPackCountOffset);
  const UINTN MostPacks = (SectionSize - kFirstPackOffset) / kPackHeaderSize;
  if (Room > MostPacks) Room = MostPacks;
  PackageList List(Room);
  if (List.IsNull()) return EFI_OUT_OF_RESOURCES;

  EFI_HII_PACK_HEADER* Strings = Section.FirstStringGroup();
  EFI_HII_PACK_HEADER* CurrentForm = nullptr;

  PackAt Pack{};
  for (UINTN Offset = kFirstPackOffset; Section.HeaderAt(Offset, &Pack);) {
    if (Pack.Length == 0 || !Section.Fits(Offset, Pack)) break;
    auto* Header = reinterpret_cast<EFI_HII_PACK_HEADER*>(Pack.Start);

    if (Pack.Type == EFI_HII_STRING) {
      UINTN GroupEnd = 0;
      if (!Section.StringGroupEnd(Offset, &GroupEnd)) break;
      if (Strings != nullptr && CurrentForm == nullptr) {
        // No form pack took the previous group: it is registered alone.
        if (!List.Append(Strings)) break;
        List.SetGuid(&FileGuid);
        Announce(Callback, List.Register(Hii), nullptr);
      }
      Strings = Header;
      CurrentForm = nullptr;
      Offset = GroupEnd;
      continue;
    }

    if (Pack.Type == EFI_HII_IFR) {
      if (Pack.Length < kMinFormPackSize) break;
      if (List.FreeSlots() < (Strings != nullptr ? 2u : 1u)) break;
      (void)List.Append(Header);
      CurrentForm = Header;
      FormSetInfo* Matched = nullptr;
      (void)MatchFormSetInfo(Header, Count, Infos, &Matched);  // no match: registered all the same
      if (Strings != nullptr) (void)List.Append(Strings);
      List.SetGuid(reinterpret_cast<const EFI_GUID*>(Pack.Start + kPackFormSetGuid));
      const EFI_HII_HANDLE Handle = List.Register(Hii);
      if (Matched != nullptr) Matched->HiiHandle = Handle;
      Announce(Callback, Handle, Matched);
      Offset += Pack.Length;
      continue;
    }

    // Any other pack goes with the next registration.
    if (!List.Append(Header)) break;
    Offset += Pack.Length;
  }

  if (List.Count() != 0) {
    if (List.Guid() == nullptr) List.SetGuid(&FileGuid);
    Announce(Callback, List.Register(Hii), nullptr);
  }
  return EFI_SUCCESS;
}

VOID EFIAPI OnFormSetRegistered(EFI_HII_HANDLE HiiHandle, FormSetInfo* Info) {
  if (IsError(LocateCoreHii())) return;
  if (Info == nullptr || Info->HiiHandle == 0) return;  // unmatched form sets get no initialisation
  RunStringInit(HiiHandle, Info->Class);
  if (Info->Class == kMainPageClass) InitFirmwareInfo(HiiHandle);
  MergeSetupDefaults(CoreHii(), HiiHandle);
}

VOID RunStringInit(EFI_HII_HANDLE HiiHandle, PageClass Class) {
  for (const StringInitFunction* Function = StringInitTable; *Function != nullptr; ++Function)
    (*Function)(HiiHandle, Class);
}

EFI_STATUS ReadHiiResourceSection(EFI_HANDLE ImageHandle, const EFI_GUID& SubTypeGuid,
                                  VOID** Section, UINTN* Size) {
  EFI_LOADED_IMAGE_PROTOCOL* LoadedImage = nullptr;
  EFI_STATUS Status = LoadedImageOf(ImageHandle, &LoadedImage);
  if (IsError(Status)) return Status;
  VOID* Interface = nullptr;
  Status = HandleProtocol(LoadedImage->DeviceHandle, kFirmwareVolumeProtocolGuid, &Interface);
  if (IsError(Status)) return Status;
  auto* Volume = static_cast<EFI_FIRMWARE_VOLUME_PROTOCOL*>(Interface);
  EFI_GUID FileGuid{};
  if (!ImageFileGuid(LoadedImage, &FileGuid)) return EFI_NOT_FOUND;

  for (UINTN Instance = 0; Instance < kMostFileSections; ++Instance) {
    VOID* Buffer = nullptr;
    UINTN BufferSize = 0;
    UINT32 Authentication = 0;
    Status = Volume->ReadSection(Volume, &FileGuid, EFI_SECTION_FREEFORM_SUBTYPE_GUID, Instance,
                                 &Buffer, &BufferSize, &Authentication);
    if (IsError(Status)) return Status;
    if (Buffer != nullptr && BufferSize >= sizeof(EFI_GUID) &&
        CompareBytes(Buffer, &SubTypeGuid, sizeof(EFI_GUID)) == 0) {
      *Section = Buffer;
      *Size = BufferSize;
      return EFI_SUCCESS;
    }
    if (Buffer != nullptr) PoolFree(Buffer);
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS MatchFormSetInfo(EFI_HII_PACK_HEADER* FormPack, UINTN Count, FormSetInfo* Infos,
                            FormSetInfo** Matched) {
  auto* Pack = reinterpret_cast<UINT8*>(FormPack);
  const UINT16 Class = ReadU16(Pack + kPackFormSetClass);
  const UINT16 SubClass = ReadU16(Pack + kPackFormSetSubClass);
  *Matched = nullptr;
  for (UINTN i = 0; i < Count; ++i) {
    FormSetInfo& Info = Infos[i];
    if (Info.Class != Class || Info.SubClass != SubClass) continue;
    if (Info.FormSetGuid != nullptr &&
        CompareBytes(Info.FormSetGuid, Pack + kPackFormSetGuid, sizeof(EFI_GUID)) != 0)
      continue;
    if (Info.FormCallback != nullptr) {
      EFI_HANDLE CallbackHandle = nullptr;
      const EFI_STATUS Status =
          InstallProtocol(&CallbackHandle, EFI_FORM_CALLBACK_PROTOCOL::Guid, &Info.FormCallback->Interface);
      if (IsError(Status)) return Status;
      WriteU64(Pack + kPackFormSetCallbackHandle, UINT64(reinterpret_cast<UINTN>(CallbackHandle)));
    }
    *Matched = &Info;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}
