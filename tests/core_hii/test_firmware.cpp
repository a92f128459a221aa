#include "test_firmware.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "services/guids.h"
#include "services/services.h"
#include "sim/fv/firmware_volume.h"

namespace core_hii_test {
namespace {

// Top of a stack linked through previous_: the constructor pushes, the destructor pops. Nested
// firmwares must therefore be destroyed in reverse order of construction, or this would point at a
// dead one.
TestFirmware* gCurrent = nullptr;

EFI_BOOT_SERVICES gBoot{};
EFI_RUNTIME_SERVICES gRuntime{};
EFI_SYSTEM_TABLE gSystem{};
EFI_HII_PROTOCOL gHii{};
EFI_FIRMWARE_VOLUME_PROTOCOL gVolume{};
EFI_LOADED_IMAGE_PROTOCOL gLoadedImage{};
sim::FvFileDevicePath gFilePath{};
// Only the addresses of these three chars are used, as distinct non-null handle values that stay
// the same for the whole process.
char gImageHandleStorage;
char gDeviceHandleStorage;
char gHiiHandleStorage;
// Owns the characters that gSystem.FirmwareVendor points at, so the pointer outlives the argument
// of SetFirmwareFields.
std::u16string gVendorText;

TestFirmware& Fw() {
  if (gCurrent == nullptr) {
    std::fprintf(stderr, "test firmware: a service was called with no firmware current\n");
    std::abort();
  }
  return *gCurrent;
}

// ---- Boot services -------------------------------------------------------

EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID** Buffer) {
  return Fw().pool.Allocate(Type, Size, Buffer);
}
// Goes through TestFirmware::FreePool and not straight to the pool, because a section buffer is a
// mapping the pool knows nothing about.
EFI_STATUS EFIAPI FreePool(VOID* Buffer) { return Fw().FreePool(Buffer); }
VOID EFIAPI CopyMem(VOID* Destination, const VOID* Source, UINTN Length) {
  // memmove keeps overlapping source and destination ranges correct, which memcpy would not.
  std::memmove(Destination, Source, Length);
}
VOID EFIAPI SetMem(VOID* Buffer, UINTN Size, UINT8 Value) { std::memset(Buffer, Value, Size); }

EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID* Protocol, VOID*, VOID** Interface) {
  // With several instances the earliest entry in the table wins. When there is none, *Interface is
  // left untouched.
  const auto Found = Fw().InstancesOf(*Protocol);
  if (Found.empty()) return EFI_NOT_FOUND;
  *Interface = Found.front().interface;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID** Interface) {
  for (const InstalledProtocol& p : Fw().protocols)
    if (p.handle == Handle && p.guid == *Protocol) {
      *Interface = p.interface;
      return EFI_SUCCESS;
    }
  return EFI_UNSUPPORTED;
}

std::vector<std::unique_ptr<char>> gCreatedHandles;  // addresses never reused in the process

// Shared by both install services, so injected failures, handle creation and the duplicate check
// work the same for each.
EFI_STATUS InstallOne(EFI_HANDLE* Handle, const EFI_GUID* Protocol, VOID* Interface) {
  TestFirmware& fw = Fw();
  // Checked before a handle is made, so an injected failure leaves both *Handle and the protocol
  // table as they were.
  if (auto f = fw.install_failures.find(GuidText(*Protocol)); f != fw.install_failures.end())
    return f->second;
  if (*Handle == nullptr) {
    // Each handle is the address of its own heap char, which stays put when the vector grows.
    // Writing it back to *Handle also makes the later pairs of one
    // InstallMultipleProtocolInterfaces call land on the same handle.
    gCreatedHandles.push_back(std::make_unique<char>());
    *Handle = gCreatedHandles.back().get();
  } else if (fw.Find(*Handle, *Protocol) != nullptr) {
    return EFI_INVALID_PARAMETER;  // already on this handle
  }
  fw.protocols.push_back({*Handle, *Protocol, Interface});
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE* Handle, const EFI_GUID* Protocol,
                                           EFI_INTERFACE_TYPE, VOID* Interface) {
  return InstallOne(Handle, Protocol, Interface);
}
EFI_STATUS EFIAPI InstallMultipleProtocolInterfaces(EFI_HANDLE* Handle, ...) {
  // EFIAPI functions take their arguments by the Microsoft convention, so the list needs the
  // matching ms_va type; an ordinary va_list would look for them in the wrong places.
  __builtin_ms_va_list Args;
  __builtin_ms_va_start(Args, Handle);
  EFI_STATUS Status = EFI_SUCCESS;
  for (;;) {
    auto* Guid = __builtin_va_arg(Args, const EFI_GUID*);
    // The arguments are GUID and interface pairs closed by a single null GUID. The interface may
    // be fetched only after this test, since the terminator has no partner.
    if (Guid == nullptr) break;
    auto* Interface = __builtin_va_arg(Args, VOID*);
    Status = InstallOne(Handle, Guid, Interface);
    if (IsError(Status)) break;
  }
  __builtin_ms_va_end(Args);
  return Status;
}

// Events are not offered: whoever wants a notification goes without.
EFI_STATUS EFIAPI CreateEvent(UINT32, EFI_TPL, EFI_EVENT_NOTIFY, VOID*, EFI_EVENT*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI CreateEventEx(UINT32, EFI_TPL, EFI_EVENT_NOTIFY, const VOID*, const EFI_GUID*,
                                EFI_EVENT*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI RegisterProtocolNotify(const EFI_GUID*, EFI_EVENT, VOID**) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE, const EFI_GUID*, VOID*, UINTN* Count,
                                     EFI_HANDLE** Buffer) {
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI GetMemoryMap(UINTN*, EFI_MEMORY_DESCRIPTOR*, UINTN*, UINTN*, UINT32*) {
  return EFI_UNSUPPORTED;
}

// ---- Runtime services ----------------------------------------------------

EFI_STATUS EFIAPI GetVariable(const CHAR16* Name, const EFI_GUID* Guid, UINT32* Attributes,
                              UINTN* Size, VOID* Data) {
  return Fw().variables.Get(Name, Guid, Attributes, Size, Data);
}
EFI_STATUS EFIAPI SetVariable(const CHAR16* Name, const EFI_GUID* Guid, UINT32 Attributes,
                              UINTN Size, const VOID* Data) {
  return Fw().variables.Set(Name, Guid, Attributes, Size, Data);
}

// ---- HII protocol --------------------------------------------------------

TestFirmware& Calling(sim::HiiMember member) {
  // Notes the member before the work is done, so calls that fail are listed too. The HII stubs
  // that just return EFI_UNSUPPORTED do not pass through here and leave no entry.
  TestFirmware& fw = Fw();
  fw.hii_calls.push_back(member);
  return fw;
}

EFI_STATUS EFIAPI HiiNewPack(EFI_HII_PROTOCOL*, EFI_HII_PACKAGES* Packages, EFI_HII_HANDLE* Handle) {
  return Calling(sim::HiiMember::NewPack).NewPackCalled(Packages, Handle);
}
EFI_STATUS EFIAPI HiiNewString(EFI_HII_PROTOCOL*, const CHAR16* Language, EFI_HII_HANDLE Handle,
                               STRING_REF* Reference, const CHAR16* Text) {
  return Calling(sim::HiiMember::NewString).NewStringCalled(Language, Handle, Reference, Text);
}
EFI_STATUS EFIAPI HiiGetPrimaryLanguages(EFI_HII_PROTOCOL*, EFI_HII_HANDLE Handle, CHAR16** Text) {
  TestFirmware& fw = Calling(sim::HiiMember::GetPrimaryLanguages);
  if (fw.primary_languages) return fw.primary_languages(Handle, Text);
  return fw.hii.GetPrimaryLanguages(Handle, Text);
}
EFI_STATUS EFIAPI HiiGetSecondaryLanguages(EFI_HII_PROTOCOL*, EFI_HII_HANDLE Handle,
                                           const CHAR16* Primary, CHAR16** Text) {
  TestFirmware& fw = Calling(sim::HiiMember::GetSecondaryLanguages);
  // Stores the pointer and not the text, before the override is consulted, so a test can check
  // which buffer was passed in either case. The text behind it may be gone by then.
  fw.secondary_primary_args.push_back(Primary);
  if (fw.secondary_languages) return fw.secondary_languages(Handle, Primary, Text);
  return fw.hii.GetSecondaryLanguages(Handle, Primary, Text);
}
EFI_STATUS EFIAPI HiiGetString(EFI_HII_PROTOCOL*, EFI_HII_HANDLE Handle, STRING_REF Token,
                               BOOLEAN Raw, const CHAR16* Language, UINTN* Length, CHAR16* Buffer) {
  TestFirmware& fw = Calling(sim::HiiMember::GetString);
  // The override is not told Raw or Language; only the database sees them.
  if (fw.get_string) return fw.get_string(Handle, Token, Length, Buffer);
  return fw.hii.GetString(Handle, Token, Raw != 0, Language, Length, Buffer);
}
EFI_STATUS EFIAPI HiiGetDefaultImage(EFI_HII_PROTOCOL*, EFI_HII_HANDLE Handle, UINTN Mask,
                                     EFI_HII_VARIABLE_PACK_LIST** List) {
  TestFirmware& fw = Calling(sim::HiiMember::GetDefaultImage);
  if (fw.default_image) return fw.default_image(Handle, List);
  return fw.hii.GetDefaultImage(Handle, Mask, List);
}
EFI_STATUS EFIAPI HiiUpdateForm(EFI_HII_PROTOCOL*, EFI_HII_HANDLE Handle, EFI_FORM_LABEL Label,
                                BOOLEAN AddData, EFI_HII_UPDATE_DATA* Data) {
  return Calling(sim::HiiMember::UpdateForm).UpdateFormCalled(Handle, Label, AddData, Data);
}
EFI_STATUS EFIAPI HiiRemovePack(EFI_HII_PROTOCOL*, EFI_HII_HANDLE) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI HiiFindHandles(EFI_HII_PROTOCOL*, UINT16*, EFI_HII_HANDLE*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI HiiExportDatabase(EFI_HII_PROTOCOL*, EFI_HII_HANDLE, UINTN*, VOID*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI HiiTestString(EFI_HII_PROTOCOL*, CHAR16*, UINT32*, UINT32*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI HiiResetStrings(EFI_HII_PROTOCOL*, EFI_HII_HANDLE) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI HiiGetForms(EFI_HII_PROTOCOL*, EFI_HII_HANDLE, UINT16, UINTN*, UINT8*) {
  return EFI_UNSUPPORTED;
}

// ---- Firmware volume -----------------------------------------------------

EFI_STATUS EFIAPI ReadSection(EFI_FIRMWARE_VOLUME_PROTOCOL*, const EFI_GUID* NameGuid,
                              EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID** Buffer,
                              UINTN* BufferSize, UINT32* AuthenticationStatus) {
  // An optional output, cleared before the read and therefore also when the read fails.
  if (AuthenticationStatus != nullptr) *AuthenticationStatus = 0;
  return Fw().ReadSection(NameGuid, SectionType, SectionInstance, Buffer, BufferSize);
}

// Run once, by the first TestFirmware constructed. Entries not assigned here stay null from the
// static initialisation, so a service the driver newly needs must be added here before it can be
// called.
void BuildTables() {
  gBoot.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  gBoot.AllocatePool = AllocatePool;
  gBoot.FreePool = FreePool;
  gBoot.CopyMem = CopyMem;
  gBoot.SetMem = SetMem;
  gBoot.LocateProtocol = LocateProtocol;
  gBoot.HandleProtocol = HandleProtocol;
  gBoot.InstallProtocolInterface = InstallProtocolInterface;
  gBoot.InstallMultipleProtocolInterfaces = InstallMultipleProtocolInterfaces;
  gBoot.CreateEvent = CreateEvent;
  gBoot.CreateEventEx = CreateEventEx;
  gBoot.RegisterProtocolNotify = RegisterProtocolNotify;
  gBoot.LocateHandleBuffer = LocateHandleBuffer;
  gBoot.GetMemoryMap = GetMemoryMap;

  gRuntime.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  gRuntime.GetVariable = GetVariable;
  gRuntime.SetVariable = SetVariable;

  gSystem.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  gSystem.BootServices = &gBoot;
  gSystem.RuntimeServices = &gRuntime;

  gHii.NewPack = HiiNewPack;
  gHii.RemovePack = HiiRemovePack;
  gHii.FindHandles = HiiFindHandles;
  gHii.ExportDatabase = HiiExportDatabase;
  gHii.TestString = HiiTestString;
  gHii.NewString = HiiNewString;
  gHii.GetPrimaryLanguages = HiiGetPrimaryLanguages;
  gHii.GetSecondaryLanguages = HiiGetSecondaryLanguages;
  gHii.GetString = HiiGetString;
  gHii.ResetStrings = HiiResetStrings;
  gHii.GetForms = HiiGetForms;
  gHii.GetDefaultImage = HiiGetDefaultImage;
  gHii.UpdateForm = HiiUpdateForm;

  gVolume.ReadSection = ReadSection;

  gLoadedImage.SystemTable = &gSystem;
  // Ties the image to the handle on which the constructor installs gVolume, so code that goes from
  // the loaded image to its device finds the firmware volume there.
  gLoadedImage.DeviceHandle = &gDeviceHandleStorage;
}

// The database allocates what it hands out through the boot services, so
// it lands in the current firmware's pool.
sim::PoolHooks Hooks() { return sim::PoolHooks::FromBootServices(&gBoot); }

size_t PageSize() { return size_t(sysconf(_SC_PAGESIZE)); }

}  // namespace

EFI_HANDLE ImageHandle() { return &gImageHandleStorage; }
EFI_HANDLE DeviceHandle() { return &gDeviceHandleStorage; }
EFI_SYSTEM_TABLE* SystemTable() { return &gSystem; }
EFI_HII_PROTOCOL* Hii() { return &gHii; }

TestFirmware::TestFirmware() : hii(Hooks()) {
  static bool started = false;
  if (!started) {
    BuildTables();
    started = true;
  }
  // This firmware becomes current before InitServiceGlobals runs, so a service called from there
  // on finds one instead of aborting in Fw().
  previous_ = gCurrent;
  gCurrent = this;
  // Skipped once a system table is known, so later firmwares rely on the first one having passed
  // the same static gSystem.
  if (ServiceSystemTable() == nullptr) InitServiceGlobals(ImageHandle(), &gSystem);

  file_guid = GuidFromText("5AE3F37E-4EAE-41AE-8240-35465B5E81EB");
  // The path names the same GUID that ReadSection compares with. Changing file_guid later changes
  // only what ReadSection accepts, not this path.
  gFilePath = sim::MakeFvFileDevicePath(file_guid);
  gLoadedImage.FilePath = gFilePath.Get();
  // gSystem is shared by all firmwares, so values set by an earlier test have to be overwritten
  // here.
  SetFirmwareFields(u"Test Vendor", 0x00010000);

  protocols.push_back({ImageHandle(), kLoadedImageProtocolGuid, &gLoadedImage});
  protocols.push_back({DeviceHandle(), kFirmwareVolumeProtocolGuid, &gVolume});
  protocols.push_back({&gHiiHandleStorage, kHiiProtocolGuid, &gHii});
}

TestFirmware::~TestFirmware() {
  // guarded_ holds only sections not yet freed, so nothing is unmapped twice.
  for (auto& [pointer, buffer] : guarded_) munmap(buffer.mapping, buffer.mapping_size);
  // The members are destroyed after this body, when gCurrent no longer points here, so their
  // destructors cannot reach this firmware through the boot services.
  gCurrent = previous_;
}

TestFirmware& TestFirmware::Current() { return Fw(); }

size_t TestFirmware::OutstandingBlocks() const {
  // Section buffers are missing from the pool's statistics, so each live one is added as one
  // block.
  return size_t(pool.Stats().outstanding_blocks) + guarded_.size();
}

// Adds the entry unconditionally: neither the failures set by FailInstall nor the duplicate check
// of InstallOne applies. A second instance of a GUID ends up behind the first, which
// LocateProtocol keeps returning.
void TestFirmware::Install(EFI_HANDLE handle, const EFI_GUID& guid, void* interface) {
  protocols.push_back({handle, guid, interface});
}

void TestFirmware::Remove(const EFI_GUID& guid) {
  std::erase_if(protocols, [&](const InstalledProtocol& p) { return p.guid == guid; });
}

// Returns copies in table order, so the result stays valid while protocols is changed.
std::vector<InstalledProtocol> TestFirmware::InstancesOf(const EFI_GUID& guid) const {
  std::vector<InstalledProtocol> out;
  for (const InstalledProtocol& p : protocols)
    if (p.guid == guid) out.push_back(p);
  return out;
}

// Null means either that there is no such entry or that it was installed with a null interface;
// look in protocols to tell the two apart.
void* TestFirmware::Find(EFI_HANDLE handle, const EFI_GUID& guid) const {
  for (const InstalledProtocol& p : protocols)
    if (p.handle == handle && p.guid == guid) return p.interface;
  return nullptr;
}

// Stays in force for every later install of the GUID through the boot services, until its entry is
// erased from install_failures. A second call for the same GUID replaces the status.
void TestFirmware::FailInstall(const EFI_GUID& guid, EFI_STATUS status) {
  install_failures[GuidText(guid)] = status;
}

void TestFirmware::SetFirmwareFields(std::optional<std::u16string> vendor, uint32_t revision) {
  if (vendor) {
    gVendorText = *vendor;
    gSystem.FirmwareVendor = gVendorText.data();
  } else {
    gSystem.FirmwareVendor = nullptr;
  }
  gSystem.FirmwareRevision = revision;
}

// Sizes count two bytes per character plus the terminator: u"eng" takes (3 + 1) * 2 = 8 bytes. The
// block counts as outstanding until it is freed, and the allocation is subject to injected faults,
// in which case the result is null.
CHAR16* TestFirmware::PoolText(const std::u16string& text) {
  VOID* p = nullptr;
  if (IsError(pool.Allocate(EfiBootServicesData, (text.size() + 1) * 2, &p))) return nullptr;
  std::memcpy(p, text.c_str(), (text.size() + 1) * 2);
  return static_cast<CHAR16*>(p);
}

EFI_HII_HANDLE TestFirmware::RegisterPacks(std::vector<std::vector<uint8_t>> packs,
                                           const EFI_GUID* guid) {
  std::vector<sim::PackSource> sources;
  // The sources point into the packs parameter, so they are good only until this function returns.
  for (const auto& p : packs) sources.push_back({p.data(), p.size()});
  EFI_HII_HANDLE handle = 0;
  const EFI_STATUS status = hii.NewPack(guid, sources, &handle);
  EXPECT_EQ(status, EFI_SUCCESS) << "test packs refused by the HII database";
  return handle;
}

EFI_STATUS TestFirmware::ReadSection(const EFI_GUID* name, EFI_SECTION_TYPE type, UINTN instance,
                                     VOID** buffer, UINTN* size) {
  // Counted before any check, so refused reads are included.
  ++section_reads;
  if (name == nullptr || buffer == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
  if (*name != file_guid || type != EFI_SECTION_FREEFORM_SUBTYPE_GUID) return EFI_NOT_FOUND;
  // A caller stepping through the instances learns from this status that it has passed the last
  // section.
  if (instance >= sections.size()) return EFI_NOT_FOUND;
  if (*buffer != nullptr) return EFI_INVALID_PARAMETER;  // the driver always lets the volume allocate
  const std::vector<uint8_t>& data = sections[instance];
  // The section ends exactly where an inaccessible page begins.
  const size_t page = PageSize();
  // Rounds up to whole pages. With 4096-byte pages, 100 bytes need 1 page and 4097 need 2; an
  // empty section needs 0, leaving just the guard page.
  const size_t data_pages = (data.size() + page - 1) / page;
  const size_t mapping_size = (data_pages + 1) * page;
  void* mapping = mmap(nullptr, mapping_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return EFI_OUT_OF_RESOURCES;
  auto* base = static_cast<uint8_t*>(mapping);
  mprotect(base + data_pages * page, page, PROT_NONE);
  // Pushes the data against the guard page. For 100 bytes and 4096-byte pages it starts at base +
  // 3996, and base + 4096 is already inaccessible. The start therefore follows the section's size
  // and can have any alignment.
  uint8_t* start = base + data_pages * page - data.size();
  std::memcpy(start, data.data(), data.size());
  // Both maps use the pointer handed out as key and must change together: FreePool needs the
  // mapping, NewPackCalled the size.
  guarded_[start] = {mapping, mapping_size};
  guarded_sizes_[start] = data.size();
  last_section = start;
  last_section_size = data.size();
  *buffer = start;
  *size = data.size();
  return EFI_SUCCESS;
}

EFI_STATUS TestFirmware::FreePool(VOID* buffer) {
  // Matches only the exact pointer ReadSection returned. After the unmapping, a late access to the
  // section faults, and a second free of the same pointer falls through to the pool.
  if (auto g = guarded_.find(buffer); g != guarded_.end()) {
    munmap(g->second.mapping, g->second.mapping_size);
    guarded_.erase(g);
    guarded_sizes_.erase(buffer);
    return EFI_SUCCESS;
  }
  return pool.Free(buffer);
}

EFI_STATUS TestFirmware::NewPackCalled(EFI_HII_PACKAGES* packages, EFI_HII_HANDLE* handle) {
  NewPackCall call;
  // GuidId may point into a pack at any alignment.
  EFI_GUID guid{};
  if (packages->GuidId != nullptr) {
    std::memcpy(&guid, packages->GuidId, sizeof guid);
    call.guid = guid;
  }
  EFI_HII_PACK_HEADER** pointers = PackagePointers(packages);
  for (UINTN i = 0; i < packages->NumberOfPackages; ++i) {
    const auto* p = reinterpret_cast<const uint8_t*>(pointers[i]);
    call.packs.push_back(p);
    // Tested against the latest section only, even if it has been freed since; the pointers are
    // compared and not read. In a 100-byte section, a pack 24 bytes in gets offset 24, while one
    // at the very end or in an earlier section gets -1.
    const bool inside = last_section != nullptr && p >= last_section &&
                        p < last_section + last_section_size;
    call.offsets.push_back(inside ? int64_t(p - last_section) : -1);
  }
  // The database may read each pack only up to the end of its section.
  std::vector<sim::PackSource> sources;
  for (const void* p : call.packs) {
    size_t readable = sim::kUnknownExtent;
    for (const auto& [start, size] : guarded_sizes_) {
      const auto* s = static_cast<const uint8_t*>(start);
      // Leaves what remains of the section from the pack on: 24 bytes into a 100-byte section, 76
      // are readable. Packs outside every live section keep kUnknownExtent.
      if (p >= s && p < s + size) readable = size_t(s + size - static_cast<const uint8_t*>(p));
    }
    sources.push_back({p, readable});
  }
  // Passes the aligned copy, not GuidId itself, and keeps null as null.
  call.status = hii.NewPack(packages->GuidId ? &guid : nullptr, sources, handle);
  call.handle = *handle;
  new_packs.push_back(call);
  return call.status;
}

EFI_STATUS TestFirmware::NewStringCalled(const CHAR16* language, EFI_HII_HANDLE handle,
                                         STRING_REF* token, const CHAR16* text) {
  // The record is completed before the database runs, so its token is the value the caller passed
  // in, not one written back by the call.
  NewStringCall call;
  if (language) call.language = language;
  call.handle = handle;
  call.token = token ? *token : 0;
  if (text) call.text = text;
  call.text_block_size = pool.BlockSize(text);
  new_strings.push_back(call);
  return hii.NewString(language, handle, token, text);
}

EFI_STATUS TestFirmware::UpdateFormCalled(EFI_HII_HANDLE handle, EFI_FORM_LABEL label, BOOLEAN add,
                                          EFI_HII_UPDATE_DATA* data) {
  UpdateFormCall call;
  call.handle = handle;
  call.label = label;
  call.add_data = add != 0;
  call.block_size = data ? pool.BlockSize(data) : 0;
  if (data) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    // The length of data is known only for pool blocks; anywhere else, copying more than the fixed
    // header could read past the object.
    const size_t copied = call.block_size ? call.block_size : sizeof(EFI_HII_UPDATE_DATA);
    call.block.assign(bytes, bytes + copied);
  }
  EFI_STATUS status = hii.UpdateForm(handle, label, add != 0, data);
  // The database has already handled the call, so an override changes only the status reported.
  // This call is not in updates yet, so the size is its zero-based index: 0 for the first.
  if (update_form_status) status = update_form_status(updates.size());
  call.status = status;
  updates.push_back(call);
  return status;
}

std::string GuidText(const EFI_GUID& g) {
  char buf[40];
  // Yields 36 characters, which fit in buf with the terminator. The digits are upper case, so a
  // key written by hand for install_failures has to be as well.
  std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2,
                g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5],
                g.Data4[6], g.Data4[7]);
  return buf;
}

// Widens char by char without decoding, so it is right for ASCII only.
std::u16string U16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

void FirmwareTest::TearDown() {
  if (expect_no_leaks) {
    // Runs while fw is still alive, before its destructor unmaps leftover sections. Blocks the
    // test itself got from PoolText count too, unless they are freed or expect_no_leaks is
    // cleared.
    EXPECT_EQ(fw.OutstandingBlocks(), 0u) << "pool blocks the driver did not free";
  }
}

}  // namespace core_hii_test
