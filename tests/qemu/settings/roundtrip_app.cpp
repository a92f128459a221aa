// SettingsRoundTrip.efi: the settings round trip on real firmware, as
// \EFI\BOOT\BOOTX64.EFI of a volume that holds the real-firmware stack and
// SetupSettings.efi. Each boot starts the stack as the real-firmware boot
// does (realfw_stack.h) and then runs SetupSettings.efi with command lines
// as the shell would pass them, checking its statuses and "Setup":
//
//   settings-export   (a new variable store) export \EXPORT1.TXT; a second
//                     export onto it is refused and leaves it as it was.
//   (the host edits the export into \CHANGED.TXT, \BAD.TXT and \BINARY.TXT)
//   settings-import   import \BINARY.TXT and \BAD.TXT: refused, "Setup"
//                     untouched; import --dry-run \CHANGED.TXT: untouched;
//                     import \CHANGED.TXT: "Setup" changed at the two
//                     settings' bytes and nowhere else; the same import
//                     again changes nothing. Then a cold reset.
//   settings-restart  the driver's normal start keeps the change; export
//                     \EXPORT2.TXT.
//
// The boot in progress is kept in a variable of the application's own
// across the shutdowns and the reset; result lines as report.h writes them.
#include "app_services.h"
#include "realfw_stack.h"
#include "report.h"
#include "uefi_app.h"

namespace {

constexpr CHAR16 kStageName[] = u"SetupSettingsRoundTripStage";
constexpr EFI_GUID kStageGuid = GuidFromText("0B6E3A55-2C71-4D7A-9E3B-6A1F8C2D5E94");
constexpr CHAR16 kSettingsApp[] = u"\\SetupSettings.efi";

// Each boot marks itself running first, so that a restart in the middle of
// one shows.
enum Stage : UINT32 {
  kNone = 0,
  kExportRunning = 1,
  kExported = 2,
  kImportRunning = 3,
  kImported = 4,
  kRestartRunning = 5,
  kFinished = 6,
};

// The two settings the host changes, as the test's file gives them.
constexpr UINTN kStartUpLogo = 561;     // one byte: Disabled is 0
constexpr UINTN kBootMenuTimeout = 563; // two bytes: 10
constexpr UINTN kSetupSize = 1956;

constexpr EFI_STATUS kAborted = EfiError(21);

struct RoundTrip {
  EFI_SYSTEM_TABLE* St;
  EFI_BOOT_SERVICES* Bs;
  EFI_RUNTIME_SERVICES* Rt;
  RealFirmwareStack Stack;
  VOID* App;  // SetupSettings.efi as read from the volume
  UINTN AppSize;
  struct Kept {
    UINT32 Stage;
    UINT32 Passed;
    UINT32 Failed;
  } State;
};
constinit RoundTrip g{};
alignas(8) constinit UINT8 gPath[512]{};
alignas(8) constinit UINT8 gBefore[4096]{};
alignas(8) constinit UINT8 gAfter[4096]{};
alignas(8) constinit CHAR16 gLine[256]{};

bool SaveStage(UINT32 Stage) {
  g.State.Stage = Stage;
  return !IsError(g.Rt->SetVariable(kStageName, &kStageGuid, 3, sizeof g.State, &g.State));
}

[[noreturn]] VOID Finish(UINT32 Stage) {
  (void)SaveStage(Stage);
  ReportDone(g.State.Passed, g.State.Failed);
  g.Rt->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  for (;;) __asm__ volatile("hlt");
}

// "Setup" into Into; its size, or 0 when it cannot be read.
UINTN ReadSetup(UINT8 (&Into)[4096]) {
  UINTN Size = sizeof Into;
  UINT32 Attributes = 0;
  return IsError(g.Rt->GetVariable(u"Setup", &app_guids::kSetupVariable, &Attributes, &Size, Into)) ? 0 : Size;
}

// Runs SetupSettings.efi with the command line "SetupSettings.efi <Words>"
// (8-bit text) and returns its status.
EFI_STATUS RunSettings(const char* Words) {
  if (g.App == nullptr &&
      IsError(ReadVolumeFile(g.Bs, g.Stack.Volume, kSettingsApp, &g.App, &g.AppSize)))
    return EFI_NOT_FOUND;
  UINTN N = 0;
  for (const char* P = "SetupSettings.efi "; *P; ++P) gLine[N++] = CHAR16(*P);
  for (; *Words && N + 1 < sizeof gLine / sizeof gLine[0]; ++Words) gLine[N++] = CHAR16(UINT8(*Words));
  gLine[N++] = 0;
  EFI_HANDLE Child = nullptr;
  EFI_STATUS Status = g.Bs->LoadImage(0, g.Stack.Image, FileDevicePath(g.Bs, g.Stack.Volume, kSettingsApp, gPath),
                                      g.App, g.AppSize, &Child);
  if (IsError(Status)) return Status;
  EFI_LOADED_IMAGE_PROTOCOL* Loaded = nullptr;
  Status = g.Bs->HandleProtocol(Child, &app_guids::kLoadedImage, reinterpret_cast<VOID**>(&Loaded));
  if (IsError(Status)) return Status;
  Loaded->LoadOptions = gLine;
  Loaded->LoadOptionsSize = UINT32(2 * N);
  return g.Bs->StartImage(Child, nullptr, nullptr);
}

// Runs a command and checks its status.
Text& AddStatus(Text& D, EFI_STATUS Status) { return Status == kAborted ? D.S("ABORTED") : AppendStatus(D, Status); }

VOID Expect(const char* Name, const char* Words, EFI_STATUS Expected) {
  const EFI_STATUS Status = RunSettings(Words);
  Text D;
  AddStatus(D.S(Words).S(": "), Status);
  if (Status != Expected) AddStatus(D.S(", expected "), Expected);
  Check(Name, Status == Expected, D);
}

// The bytes of "Setup" that differ between two reads, as "561 01->00".
UINTN Differences(UINTN SizeA, UINTN SizeB, Text& D) {
  UINTN Count = 0;
  for (UINTN I = 0; I < SizeA && I < SizeB; ++I)
    if (gBefore[I] != gAfter[I]) {
      if (Count++ < 6) D.C(' ').U(I).C(' ').X(gBefore[I], 2).S("->").X(gAfter[I], 2);
    }
  return Count + (SizeA != SizeB ? 1 : 0);
}

VOID CheckUntouched(const char* Name, UINTN Before) {
  const UINTN After = ReadSetup(gAfter);
  Text D;
  D.S("\"Setup\" ").U(After).S(" bytes,");
  const UINTN Differ = Differences(Before, After, D);
  if (Differ == 0) D.S(" as before");
  Check(Name, After == Before && Differ == 0, D);
}

bool HasTheChange(const UINT8 (&Setup)[4096], UINTN Size) {
  return Size == kSetupSize && Setup[kStartUpLogo] == 0 && Setup[kBootMenuTimeout] == 10 &&
         Setup[kBootMenuTimeout + 1] == 0;
}

VOID ExportBoot() {
  ReportSetBoot("settings-export");
  if (!SaveStage(kExportRunning) || !StartRealFirmwareStack(g.Stack)) Finish(kFinished);
  Expect("export", "export \\EXPORT1.TXT", EFI_SUCCESS);
  VOID* First = nullptr;
  UINTN FirstSize = 0;
  const bool Read = !IsError(ReadVolumeFile(g.Bs, g.Stack.Volume, u"\\EXPORT1.TXT", &First, &FirstSize));
  Expect("export-onto-a-file", "export \\EXPORT1.TXT", EFI_ACCESS_DENIED);
  VOID* Again = nullptr;
  UINTN AgainSize = 0;
  bool Same = Read && !IsError(ReadVolumeFile(g.Bs, g.Stack.Volume, u"\\EXPORT1.TXT", &Again, &AgainSize)) &&
              AgainSize == FirstSize;
  for (UINTN I = 0; Same && I < FirstSize; ++I)
    Same = static_cast<UINT8*>(First)[I] == static_cast<UINT8*>(Again)[I];
  Text D;
  D.S("\\EXPORT1.TXT ").U(FirstSize).S(Same ? " bytes, as the first export wrote it" : " bytes, changed");
  Check("export-kept", Same && FirstSize != 0, D);
  Finish(kExported);
}

VOID ImportBoot() {
  ReportSetBoot("settings-import");
  g.State.Passed = g.State.Failed = 0;  // a new run: its closing line counts its own boots
  if (!SaveStage(kImportRunning) || !StartRealFirmwareStack(g.Stack)) Finish(kFinished);
  const UINTN Before = ReadSetup(gBefore);
  Expect("import-binary", "import \\BINARY.TXT", kAborted);
  CheckUntouched("binary-refused", Before);
  Expect("import-bad", "import \\BAD.TXT", kAborted);
  CheckUntouched("bad-refused", Before);
  Expect("import-dry-run", "import --dry-run \\CHANGED.TXT", EFI_SUCCESS);
  CheckUntouched("dry-run-saves-nothing", Before);
  Expect("import", "import \\CHANGED.TXT", EFI_SUCCESS);
  const UINTN After = ReadSetup(gAfter);
  {
    // Nothing else changed: the record before, with the two settings' bytes.
    bool Rest = After == Before;
    for (UINTN I = 0; Rest && I < After; ++I)
      Rest = gBefore[I] == gAfter[I] || I == kStartUpLogo || I == kBootMenuTimeout || I == kBootMenuTimeout + 1;
    Text D;
    D.S("\"Setup\" ").U(After).S(" bytes, differing at");
    (void)Differences(Before, After, D);
    Check("setup-changed", HasTheChange(gAfter, After) && Rest, D);
  }
  Expect("import-again", "import \\CHANGED.TXT", EFI_SUCCESS);
  {
    const UINTN Now = ReadSetup(gBefore);
    bool Same = Now == After && HasTheChange(gBefore, Now);
    for (UINTN I = 0; Same && I < Now; ++I) Same = gBefore[I] == gAfter[I];
    Check("import-again-changes-nothing", Same, Text().S(Same ? "\"Setup\" as after the import" : "\"Setup\" changed"));
  }
  g.State.Passed += UINT32(ReportPassed());
  g.State.Failed += UINT32(ReportFailed());
  if (!SaveStage(kImported)) Finish(kFinished);
  Info("reset", Text().S("cold reset: the driver starts again on the saved record"));
  g.Rt->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
  Check("reset", false, Text().S("ResetSystem returned"));
  Finish(kFinished);
}

VOID RestartBoot() {
  ReportSetBoot("settings-restart");
  if (!SaveStage(kRestartRunning) || !StartRealFirmwareStack(g.Stack)) Finish(kFinished);
  const UINTN Size = ReadSetup(gAfter);
  Text D;
  D.S("\"Setup\" ").U(Size).S(" bytes, Start-up Logo ").U(gAfter[kStartUpLogo]).S(", Boot Menu Timeout ")
      .U(gAfter[kBootMenuTimeout] | (gAfter[kBootMenuTimeout + 1] << 8));
  Check("setup-kept", HasTheChange(gAfter, Size), D);
  Expect("export-after-restart", "export \\EXPORT2.TXT", EFI_SUCCESS);
  Finish(kFinished);
}

}  // namespace

extern "C" EFI_STATUS EFIAPI SettingsRoundTripMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  g.St = SystemTable;
  g.Bs = SystemTable->BootServices;
  g.Rt = SystemTable->RuntimeServices;
  g.Stack.Image = ImageHandle;
  g.Stack.Bs = g.Bs;
  g.Stack.Volume = OwnVolume(g.Bs, ImageHandle);
  ReportInit(SystemTable);
  (void)g.Bs->SetWatchdogTimer(0, 0, 0, nullptr);
  UINTN Size = sizeof g.State;
  if (IsError(g.Rt->GetVariable(kStageName, &kStageGuid, nullptr, &Size, &g.State)) || Size != sizeof g.State)
    g.State = RoundTrip::Kept{};
  switch (g.State.Stage) {
    case kNone: ExportBoot();
    case kExported: ImportBoot();
    case kImported: RestartBoot();
    default: {
      ReportSetBoot("settings");
      Text D;
      D.S("started again at stage ").U(g.State.Stage).S(": the firmware restarted during a boot");
      Check("unexpected-restart", false, D);
      Finish(kFinished);
    }
  }
}
