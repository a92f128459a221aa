// BridgeLoader.efi: the boot application of the browser test. From its own
// volume it loads and starts the HII bridge (HiiBridge.efi), the QEMU
// machine's platform driver (QemuPlatform.efi) and, when the volume has it,
// its platform services (QemuServices.efi); connects every controller;
// serves SetupDriver.ffs through the firmware-volume stand-in and starts the
// driver from it; signals the password-state group as the platform does;
// has the bridge publish; takes the stand-in away again
// (its interfaces are in this image's memory); reports on the serial console
// what it did and the variable "Setup" as it is now; and returns, so that
// the boot manager goes on as it does after any boot option that returns,
// towards the firmware's own setup screens.
//
//   RESULT browser <check> PASS|FAIL|INFO <detail>
//   RESULT browser setup INFO @<offset> <64 hex digits>   (32 bytes a line)
//   LOADER DONE
#include "app_services.h"
#include "firmware/fv_standin/fv_standin.h"
#include "firmware/hii_bridge/bridge_protocol.h"
#include "report.h"

namespace {

constexpr UINTN kSetupSize = 1956;

struct Loader {
  EFI_HANDLE Image;
  EFI_BOOT_SERVICES* Bs;
  EFI_RUNTIME_SERVICES* Rt;
  EFI_HANDLE Volume;
  fv_standin::StandIn Fv;
  VOID* FileBytes;  // SetupDriver.ffs, which the stand-in serves from
};
constinit Loader l{};
alignas(8) constinit UINT8 gSetup[kSetupSize + 64]{};

// Loads and starts an image of the volume (one that is Optional only when
// the volume has it); reports the check Name.
bool Start(const char* Name, const CHAR16* Path, bool Optional = false) {
  if (Optional && !HasVolumeFile(l.Bs, l.Volume, Path)) return false;
  return LoadAndStartImage(l.Bs, l.Image, l.Volume, Name, Path);
}

// The driver from its firmware file, through the stand-in, as the
// real-firmware boot starts it.
bool StartDriver() {
  VOID* File = nullptr;
  UINTN Size = 0;
  firmware_file::Problem Why = firmware_file::Problem::None;
  size_t At = 0;
  EFI_STATUS Status = ReadVolumeFile(l.Bs, l.Volume, u"\\SetupDriver.ffs", &File, &Size);
  if (!IsError(Status)) l.FileBytes = File;
  if (!IsError(Status)) Status = fv_standin::Init(&l.Fv, l.Bs, static_cast<const UINT8*>(File), Size, &Why, &At);
  firmware_file::SectionView Pe{};
  if (!IsError(Status) && !firmware_file::FindSection(l.Fv.File, firmware_file::kSectionPe32, 0, &Pe))
    Status = EFI_NOT_FOUND;
  if (!IsError(Status)) Status = fv_standin::Install(&l.Fv);
  EFI_HANDLE Driver = nullptr;
  if (!IsError(Status)) {
    fv_standin::FilePath Path = fv_standin::LoadPath(&l.Fv);
    Status = l.Bs->LoadImage(0, l.Image, &Path.Volume.Header, const_cast<UINT8*>(Pe.Data), Pe.Size, &Driver);
  }
  EFI_STATUS Entry = EFI_NOT_READY;
  if (!IsError(Status)) Entry = l.Bs->StartImage(Driver, nullptr, nullptr);
  Text D;
  AppendStatus(D.S("SetupDriver.ffs "), Status).S(", entry ");
  AppendStatus(D, Entry);
  D.S(", ").U(l.Fv.ReadSectionCalls).S(" ReadSection call(s)");
  Check("setup-driver", !IsError(Status) && !IsError(Entry), D);
  return !IsError(Status);
}

VOID EFIAPI Nothing(EFI_EVENT Event, VOID* Context) {}

// The platform's signal once the setup driver has started: the password
// states are known (QemuServices.efi's password service answers them).
VOID SignalPasswordState() {
  const EFI_GUID Group = GuidFromText("E52F58A2-52E2-44AF-BBED-2AB8AF157E6B");
  EFI_EVENT Event = nullptr;
  EFI_STATUS Status = l.Bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Nothing, nullptr, &Group, &Event);
  if (!IsError(Status)) {
    Status = l.Bs->SignalEvent(Event);
    (void)l.Bs->CloseEvent(Event);  // the group's other members have run
  }
  Text D;
  AppendStatus(D.S("signal "), Status);
  Check("password-state", !IsError(Status), D);
}

// The stand-in's interfaces live in this application, whose memory the
// firmware frees when it returns: they go first (the driver read its file
// at its entry).
VOID RemoveStandIn() {
  if (l.Fv.Handle == nullptr) return;
  const EFI_STATUS Status = fv_standin::Uninstall(&l.Fv);
  if (!IsError(Status) && l.FileBytes != nullptr) {
    (void)l.Bs->FreePool(l.FileBytes);  // ours, and nothing serves from it now
    l.FileBytes = nullptr;
  }
  Text D;
  AppendStatus(D.S("uninstall "), Status);
  Check("standin-removed", !IsError(Status), D);
}

VOID Publish() {
  VOID* Found = nullptr;
  HII_BRIDGE_COUNTS Counts{};
  EFI_STATUS Status = l.Bs->LocateProtocol(&kHiiBridgeProtocolGuid, nullptr, &Found);
  if (!IsError(Status)) {
    auto* Bridge = static_cast<HII_BRIDGE_PROTOCOL*>(Found);
    Status = Bridge->Publish(Bridge, &Counts);
  }
  Text D;
  AppendStatus(D.S("publish "), Status)
      .S(": ")
      .U(Counts.Published)
      .S(" of ")
      .U(Counts.FormSets)
      .S(" form sets, ")
      .U(Counts.Publishes)
      .S(" lists, ")
      .U(Counts.Failures)
      .S(" failed, ")
      .U(Counts.Problems)
      .S(" problems");
  if (Counts.Failures != 0) AppendStatus(D.S(", last "), Counts.LastFailure);
  Check("published", !IsError(Status) && Counts.Published == 6 && Counts.Failures == 0 && Counts.Problems == 0, D);
}

VOID ReportSetup() {
  UINTN Size = sizeof gSetup;
  UINT32 Attributes = 0;
  const EFI_GUID Guid = GuidFromText("EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9");
  const EFI_STATUS Status = l.Rt->GetVariable(u"Setup", &Guid, &Attributes, &Size, gSetup);
  {
    Text D;
    AppendStatus(D, Status).S(", ").U(IsError(Status) ? 0 : Size).S(" bytes, attributes ").U(Attributes);
    Check("setup-variable", !IsError(Status) && Size == kSetupSize, D);
  }
  if (IsError(Status)) return;
  for (UINTN At = 0; At < Size; At += 32) {
    Text D;
    D.C('@').U(At).C(' ');
    for (UINTN I = At; I < At + 32 && I < Size; ++I) {
      constexpr char kHex[] = "0123456789abcdef";
      D.C(kHex[gSetup[I] >> 4]).C(kHex[gSetup[I] & 0xF]);
    }
    Info("setup", D);
  }
}

}  // namespace

extern "C" EFI_STATUS EFIAPI BridgeLoaderMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  l.Image = ImageHandle;
  l.Bs = SystemTable->BootServices;
  l.Rt = SystemTable->RuntimeServices;
  ReportInit(SystemTable);
  ReportSetBoot("browser");
  l.Volume = OwnVolume(l.Bs, ImageHandle);
  if (Start("hii-bridge", u"\\HiiBridge.efi") && Start("qemu-platform", u"\\QemuPlatform.efi")) {
    (void)Start("qemu-services", u"\\QemuServices.efi", true);
    (void)ConnectEverything(l.Bs);  // the handles tried are not reported here
    if (StartDriver()) {
      SignalPasswordState();
      Publish();
    }
    RemoveStandIn();
  }
  ReportSetup();
  Text Done;
  Done.S("LOADER DONE");
  ReportLine(Done);
  return EFI_SUCCESS;
}
