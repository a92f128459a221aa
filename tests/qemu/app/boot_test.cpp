// The boot test application: started by the firmware from \EFI\BOOT\BOOTX64.EFI,
// it loads SetupDriver.efi from its own volume, starts it and checks what the
// driver left behind, over two boots that share one variable store.
//
// Boot 1 (empty store): arms the CMOS diagnostic status, starts the driver
// and checks the first-start path: "Setup" created, processor fields, start
// flag, "BootFlow" = 4, ready marker, entry status, CMOS bits cleared. Then it
// changes bytes of "Setup" (a byte the driver does not own, plus the fields
// the driver rewrites at every start), saves "LastLangCodes" and resets.
// Boot 2 (same store, "BootFlow" gone with the reset): the normal start path.
//
// Its own non-volatile variable "SetupBootTestStage" carries the stage over
// the reset; a stage found half-done means the firmware restarted in the
// middle of a boot, which is reported as a failure and ends the test.
#include "app_services.h"
#include "machine_io.h"
#include "realfw_boot.h"
#include "report.h"
#include "status_code_hook.h"

namespace {

constexpr UINTN kSetupSize = 1956;
constexpr UINTN kCpuFamilyModel = 129;
constexpr UINTN kCpuExtFamilyModel = 131;
constexpr UINTN kStartClearedFlag = 1810;
constexpr UINTN kForeignByte = 500;  // answer of a form-set question: never touched by the driver
constexpr UINT32 kSetupAttributes = 7;
constexpr UINT32 kBootFlowAttributes = 2;

constexpr UINT8 kCmosDiagnostic = 0x0E;
// Lost power (bit 7), bad checksum (bit 6) and a low bit the clear must keep.
constexpr UINT8 kCmosArmBits = 0xC4;

// "LastLangCodes" for boot 2: a list no firmware publishes by itself.
constexpr char kLastLangCodes[] = "engdeu";
constexpr UINTN kLastLangCodesSize = 6;

constexpr CHAR16 kSetupName[] = u"Setup";
constexpr CHAR16 kBootFlowName[] = u"BootFlow";
constexpr CHAR16 kLangCodesName[] = u"LangCodes";
constexpr CHAR16 kLastLangCodesName[] = u"LastLangCodes";
constexpr CHAR16 kStateName[] = u"SetupBootTestStage";
constexpr CHAR16 kCopyName[] = u"SetupBootTestCopy";
constexpr CHAR16 kDriverPath[] = u"\\SetupDriver.efi";

enum Stage : UINT32 {
  kStageNone = 0,
  kStageFirstRunning = 1,
  kStageFirstDone = 2,
  kStageSecondRunning = 3,
  kStageFinished = 4,
};

struct AppState {
  UINT32 Stage;
  UINT32 CmosBefore;  // register 0x0E as the first boot found it
  UINT32 Passed;      // checks of the first boot, for the closing line
  UINT32 Failed;
};

struct Globals {
  EFI_HANDLE Image;
  EFI_SYSTEM_TABLE* St;
  EFI_BOOT_SERVICES* Bs;
  EFI_RUNTIME_SERVICES* Rt;
  AppState State;
  UINTN EarlierPassed;  // carried over from the first boot
  UINTN EarlierFailed;
};
constinit Globals g{};

// Large enough to notice a record longer than 1956 bytes.
constexpr UINTN kVarBufferSize = 4096;
alignas(8) constinit UINT8 gRecord[kVarBufferSize]{};
alignas(8) constinit UINT8 gCopy[kVarBufferSize]{};
alignas(8) constinit UINT8 gSmall[256]{};

// ---------------------------------------------------------------------------
// Processor and CMOS
// ---------------------------------------------------------------------------

UINT32 CpuSignature() { return machine_io::Cpuid(1).A; }
using machine_io::CmosRead;
using machine_io::CmosWrite;

// ---------------------------------------------------------------------------
// Status texts, variables and the marker
// ---------------------------------------------------------------------------

struct VarRead {
  EFI_STATUS Status;
  UINT32 Attributes;
  UINTN Size;
};

VarRead ReadVar(const CHAR16* Name, const EFI_GUID& Guid, VOID* Buffer, UINTN Capacity) {
  VarRead R{};
  R.Size = Capacity;
  R.Status = g.Rt->GetVariable(Name, &Guid, &R.Attributes, &R.Size, Buffer);
  return R;
}

// NOT_FOUND for a variable that is absent; BUFFER_TOO_SMALL for one that exists.
EFI_STATUS ProbeVar(const CHAR16* Name, const EFI_GUID& Guid) {
  UINTN Size = 0;
  return g.Rt->GetVariable(Name, &Guid, nullptr, &Size, nullptr);
}

UINTN MarkerCount() {
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  if (IsError(g.Bs->LocateHandleBuffer(ByProtocol, &app_guids::kSetupReadyMarker, nullptr, &Count,
                                       &Handles)))
    return 0;
  (void)g.Bs->FreePool(Handles);
  return Count;
}

bool SaveState(UINT32 Stage) {
  g.State.Stage = Stage;
  return !IsError(g.Rt->SetVariable(kStateName, &app_guids::kBootTestState, 3, sizeof(AppState),
                                    &g.State));
}

UINT16 U16At(const UINT8* Record, UINTN Offset) {
  return UINT16(Record[Offset] | (Record[Offset + 1] << 8));
}

bool SameBytes(const VOID* A, const VOID* B, UINTN Length) {
  auto* P = static_cast<const UINT8*>(A);
  auto* Q = static_cast<const UINT8*>(B);
  for (UINTN I = 0; I < Length; ++I)
    if (P[I] != Q[I]) return false;
  return true;
}

bool IsStartField(UINTN Offset) {
  return (Offset >= kCpuFamilyModel && Offset < kCpuExtFamilyModel + 2) || Offset == kStartClearedFlag;
}

[[noreturn]] VOID Finish() {
  (void)SaveState(kStageFinished);
  ReportDone(g.EarlierPassed, g.EarlierFailed);
  g.Rt->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  for (;;) __asm__ volatile("hlt");
}

// ---------------------------------------------------------------------------
// Loading and starting the driver
// ---------------------------------------------------------------------------

// The driver's device path: the volume's with a file node, so that the
// driver's loaded image names its device and file as on a real platform.
alignas(8) constinit UINT8 gDriverPath[512]{};

// Loads and starts the driver; false when it could not be started at all.
bool RunDriver(EFI_STATUS* EntryStatus) {
  const EFI_HANDLE Volume = OwnVolume(g.Bs, g.Image);
  VOID* File = nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = ReadVolumeFile(g.Bs, Volume, kDriverPath, &File, &Size);
  {
    Text D;
    AppendStatus(D.S("\\SetupDriver.efi "), Status).S(", ").U(Size).S(" bytes");
    Check("driver-file", !IsError(Status), D);
  }
  if (IsError(Status)) return false;

  EFI_HANDLE Driver = nullptr;
  // Loaded from the buffer; the path only names where it came from.
  Status = g.Bs->LoadImage(0, g.Image, FileDevicePath(g.Bs, Volume, kDriverPath, gDriverPath), File, Size, &Driver);
  (void)g.Bs->FreePool(File);
  EFI_LOADED_IMAGE_PROTOCOL* Loaded = nullptr;
  if (!IsError(Status))
    Status = g.Bs->HandleProtocol(Driver, &app_guids::kLoadedImage, reinterpret_cast<VOID**>(&Loaded));
  {
    Text D;
    AppendStatus(D, Status);
    bool Ok = !IsError(Status);
    if (Ok) {
      // A boot-service driver's code and data live in boot-services memory.
      Ok = Loaded->ImageCodeType == EfiBootServicesCode && Loaded->ImageDataType == EfiBootServicesData;
      D.S(", code type ").U(Loaded->ImageCodeType).S(" data type ").U(Loaded->ImageDataType)
          .S(", ").U(Loaded->ImageSize).S(" bytes at ").X(reinterpret_cast<UINT64>(Loaded->ImageBase))
          .S(Loaded->DeviceHandle == Volume ? ", device: this volume" : ", device: other");
    }
    Check("load-image", Ok, D);
    if (IsError(Status)) return false;
  }
  SetDriverImageRange(reinterpret_cast<UINT64>(Loaded->ImageBase), Loaded->ImageSize);
  ResetDriverRecords();

  UINTN ExitDataSize = 0;
  CHAR16* ExitData = nullptr;
  *EntryStatus = g.Bs->StartImage(Driver, &ExitDataSize, &ExitData);
  if (ExitData != nullptr) (void)g.Bs->FreePool(ExitData);
  return true;
}

// ---------------------------------------------------------------------------
// Checks shared by both boots
// ---------------------------------------------------------------------------

VOID CheckEntryStatus(EFI_STATUS Status, const char* Expectation) {
  Text D;
  AppendStatus(D.S("StartImage returned "), Status).S(Expectation);
  Check("entry-status", Status == EFI_SUCCESS, D);
}

// Reads "Setup" into gRecord; reports its size and attributes.
bool CheckSetupRecord() {
  const VarRead R = ReadVar(kSetupName, app_guids::kSetupVariable, gRecord, sizeof(gRecord));
  Text D;
  AppendStatus(D, R.Status).S(", ").U(R.Size).S(" bytes");
  const bool Present = !IsError(R.Status);
  Check("setup-size", Present && R.Size == kSetupSize, D);
  Text A;
  A.S("attributes ").U(R.Attributes);
  Check("setup-attributes", Present && R.Attributes == kSetupAttributes, A);
  return Present && R.Size == kSetupSize;
}

VOID CheckStartFields(bool Present) {
  const UINT32 Signature = CpuSignature();
  const UINT16 FamilyModel = UINT16(Signature & 0x3FF0);
  const UINT16 ExtFamilyModel = UINT16((Signature >> 16) & 0x0FFF);
  const UINT16 Got129 = Present ? U16At(gRecord, kCpuFamilyModel) : 0;
  const UINT16 Got131 = Present ? U16At(gRecord, kCpuExtFamilyModel) : 0;
  const UINT8 Got1810 = Present ? gRecord[kStartClearedFlag] : 0xFF;
  Text A, B, C;
  A.S("offset 129 = ").X(Got129, 4).S(", CPUID 1 EAX ").X(Signature, 8).S(" & 0x3FF0 = ").X(FamilyModel, 4);
  Check("cpu-family-model", Present && Got129 == FamilyModel, A);
  B.S("offset 131 = ").X(Got131, 4).S(", (EAX >> 16) & 0x0FFF = ").X(ExtFamilyModel, 4);
  Check("cpu-ext-family-model", Present && Got131 == ExtFamilyModel, B);
  C.S("offset 1810 = ").U(Got1810);
  Check("start-cleared-flag", Present && Got1810 == 0, C);
}

VOID CheckMarker() {
  const UINTN Count = MarkerCount();
  Text D;
  D.U(Count).S(" handle(s) with 1AA5C7AD-CF55-4D4D-B2DB-8C464039F872");
  Check("ready-marker", Count == 1, D);
}

// ---------------------------------------------------------------------------
// Boot 1: first start on an empty store
// ---------------------------------------------------------------------------

[[noreturn]] VOID FirstBoot() {
  ReportSetBoot("first-boot");
  if (!SaveState(kStageFirstRunning)) {
    Check("state-variable", false, Text().S("cannot write SetupBootTestStage"));
    Finish();
  }

  {
    const EFI_STATUS Setup = ProbeVar(kSetupName, app_guids::kSetupVariable);
    const EFI_STATUS BootFlow = ProbeVar(kBootFlowName, app_guids::kBootFlowVariable);
    const UINTN Markers = MarkerCount();
    Text D;
    AppendStatus(D.S("Setup "), Setup);
    AppendStatus(D.S(", BootFlow "), BootFlow).S(", markers ").U(Markers);
    Check("store-empty", Setup == EFI_NOT_FOUND && BootFlow == EFI_NOT_FOUND && Markers == 0, D);
  }

  // Arm the CMOS diagnostic status so that the driver's clear shows.
  const UINT8 CmosBefore = CmosRead(kCmosDiagnostic);
  g.State.CmosBefore = CmosBefore;
  (void)SaveState(kStageFirstRunning);
  CmosWrite(kCmosDiagnostic, UINT8(CmosBefore | kCmosArmBits));
  const UINT8 Armed = CmosRead(kCmosDiagnostic);
  const bool Writable = Armed == UINT8(CmosBefore | kCmosArmBits);
  {
    Text D;
    D.S("register 0x0E was ").X(CmosBefore, 2).S(", wrote ").X(UINT8(CmosBefore | kCmosArmBits), 2)
        .S(", reads ").X(Armed, 2).S(Writable ? ": writable" : ": NOT writable");
    Info("cmos-armed", D);
  }

  (void)InstallStatusCodeHook(g.Bs);

  EFI_STATUS Entry = EFI_SUCCESS;
  if (!RunDriver(&Entry)) Finish();
  const UINT8 CmosAfter = CmosRead(kCmosDiagnostic);

  CheckEntryStatus(Entry, " (status of the BootFlow write)");
  const bool Present = CheckSetupRecord();
  CheckStartFields(Present);
  {
    // No HII database here: no defaults merged, so every other byte is 0.
    UINTN NonZero = 0, First = 0;
    for (UINTN I = 0; Present && I < kSetupSize; ++I) {
      if (IsStartField(I) || gRecord[I] == 0) continue;
      if (NonZero++ == 0) First = I;
    }
    Text D;
    D.U(NonZero).S(" non-zero byte(s) outside 129-132/1810");
    if (NonZero != 0) D.S(", first at ").U(First).S(" = ").X(gRecord[First], 2);
    Check("setup-other-bytes-zero", Present && NonZero == 0, D);
  }
  {
    UINT32 Value = 0;
    const VarRead R = ReadVar(kBootFlowName, app_guids::kBootFlowVariable, gSmall, sizeof(gSmall));
    if (!IsError(R.Status) && R.Size == 4)
      Value = UINT32(gSmall[0] | (gSmall[1] << 8) | (gSmall[2] << 16) | (UINT32(gSmall[3]) << 24));
    Text D;
    AppendStatus(D, R.Status).S(", ").U(R.Size).S(" bytes, value ").U(Value).S(", attributes ").U(R.Attributes);
    Check("bootflow", !IsError(R.Status) && R.Size == 4 && Value == 4 && R.Attributes == kBootFlowAttributes, D);
  }
  CheckMarker();
  {
    Text D;
    D.S("register 0x0E = ").X(CmosAfter, 2).S(" (armed ").X(Armed, 2).C(')');
    bool Ok = (CmosAfter & 0xC0) == 0;
    if (Writable) {
      Ok = Ok && CmosAfter == UINT8(Armed & 0x3F);
      D.S(", expected ").X(UINT8(Armed & 0x3F), 2);
    } else {
      D.S(", bits could not be set: clear not proven");
    }
    Check("cmos-status", Ok, D);
  }
  {
    // Without an HII database no language list is published.
    const EFI_STATUS Last = ProbeVar(kLastLangCodesName, app_guids::kSetupVariable);
    Text D;
    AppendStatus(D.S("LastLangCodes "), Last);
    Check("lastlangcodes-absent", Last == EFI_NOT_FOUND, D);
  }
  ReportDriverRecords();

  // Prepare boot 2: change a byte the driver does not own and spoil the
  // fields it must rewrite at every start.
  if (!Present) {
    Check("prepare-second-boot", false, Text().S("no Setup record to carry over"));
    Finish();
  }
  gRecord[kForeignByte] = UINT8(gRecord[kForeignByte] ^ 0x5A);
  for (UINTN I = kCpuFamilyModel; I < kCpuExtFamilyModel + 2; ++I) gRecord[I] = 0xFF;
  gRecord[kStartClearedFlag] = 1;
  EFI_STATUS Status =
      g.Rt->SetVariable(kSetupName, &app_guids::kSetupVariable, kSetupAttributes, kSetupSize, gRecord);
  if (!IsError(Status))
    Status = g.Rt->SetVariable(kCopyName, &app_guids::kBootTestState, 3, kSetupSize, gRecord);
  if (!IsError(Status))
    Status = g.Rt->SetVariable(kLastLangCodesName, &app_guids::kSetupVariable, 3, kLastLangCodesSize,
                               kLastLangCodes);
  {
    Text D;
    D.S("byte 500 = ").X(gRecord[kForeignByte], 2).S(", 129-132 = 0xFF, 1810 = 1, LastLangCodes ")
        .S(kLastLangCodes).S(": ");
    AppendStatus(D, Status);
    if (IsError(Status)) {
      Check("prepare-second-boot", false, D);
      Finish();
    }
    Info("prepare-second-boot", D);
  }
  g.State.Passed = UINT32(ReportPassed());
  g.State.Failed = UINT32(ReportFailed());
  if (!SaveState(kStageFirstDone)) {
    Check("state-variable", false, Text().S("cannot write SetupBootTestStage"));
    Finish();
  }
  Info("reset", Text().S("cold reset into the second boot"));
  g.Rt->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
  Check("reset", false, Text().S("ResetSystem returned"));
  Finish();
}

// ---------------------------------------------------------------------------
// Boot 2: normal start with the record kept
// ---------------------------------------------------------------------------

[[noreturn]] VOID SecondBoot() {
  ReportSetBoot("second-boot");
  g.EarlierPassed = g.State.Passed;
  g.EarlierFailed = g.State.Failed;
  (void)SaveState(kStageSecondRunning);

  const VarRead Copy = ReadVar(kCopyName, app_guids::kBootTestState, gCopy, sizeof(gCopy));
  {
    const VarRead R = ReadVar(kSetupName, app_guids::kSetupVariable, gRecord, sizeof(gRecord));
    const bool Ok = !IsError(R.Status) && !IsError(Copy.Status) && R.Size == kSetupSize &&
                    Copy.Size == kSetupSize && SameBytes(gRecord, gCopy, kSetupSize);
    Text D;
    AppendStatus(D.S("Setup "), R.Status).S(", ").U(R.Size).S(" bytes, ");
    D.S(Ok ? "as written before the reset" : "differs from what was written");
    Check("store-kept-over-reset", Ok, D);
  }
  {
    // "BootFlow" is boot-service volatile: the reset dropped it.
    const EFI_STATUS BootFlow = ProbeVar(kBootFlowName, app_guids::kBootFlowVariable);
    Text D;
    AppendStatus(D.S("BootFlow "), BootFlow);
    Check("bootflow-gone-after-reset", BootFlow == EFI_NOT_FOUND, D);
  }
  const UINT8 CmosBefore = CmosRead(kCmosDiagnostic);
  {
    // The driver cleared the CMOS status in the first boot; a clean status
    // is what makes this the normal path.
    const UINTN Markers = MarkerCount();
    Text D;
    D.S("register 0x0E = ").X(CmosBefore, 2).S(", markers ").U(Markers);
    Check("clean-before-start", (CmosBefore & 0xC0) == 0 && Markers == 0, D);
  }
  UINTN FirmwareLangSize = 0;
  {
    const VarRead R = ReadVar(kLangCodesName, app_guids::kGlobalVariable, gSmall, sizeof(gSmall) - 1);
    FirmwareLangSize = IsError(R.Status) ? 0 : R.Size;
    gSmall[FirmwareLangSize] = 0;
    Text D;
    AppendStatus(D.S("firmware's LangCodes "), R.Status).S(" '").S(reinterpret_cast<char*>(gSmall))
        .S("' attributes ").U(R.Attributes);
    Info("langcodes-before", D);
  }

  (void)InstallStatusCodeHook(g.Bs);

  EFI_STATUS Entry = EFI_SUCCESS;
  if (!RunDriver(&Entry)) Finish();
  const UINT8 CmosAfter = CmosRead(kCmosDiagnostic);

  CheckEntryStatus(Entry, " (normal start)");
  const bool Present = CheckSetupRecord();
  {
    // Everything but the start fields comes back as written, byte 500 too.
    UINTN Differ = 0, First = 0;
    for (UINTN I = 0; Present && I < kSetupSize; ++I) {
      if (IsStartField(I) || gRecord[I] == gCopy[I]) continue;
      if (Differ++ == 0) First = I;
    }
    Text D;
    D.S("byte 500 = ").X(gRecord[kForeignByte], 2).S(" (written ").X(gCopy[kForeignByte], 2).S("), ")
        .U(Differ).S(" other byte(s) changed");
    if (Differ != 0) D.S(", first at ").U(First);
    Check("setup-kept", Present && Differ == 0 && gRecord[kForeignByte] == gCopy[kForeignByte], D);
  }
  CheckStartFields(Present);
  {
    const EFI_STATUS BootFlow = ProbeVar(kBootFlowName, app_guids::kBootFlowVariable);
    Text D;
    AppendStatus(D.S("BootFlow "), BootFlow);
    Check("bootflow-not-written", BootFlow == EFI_NOT_FOUND, D);
  }
  CheckMarker();
  {
    Text D;
    D.S("register 0x0E = ").X(CmosAfter, 2).S(", before start ").X(CmosBefore, 2);
    Check("cmos-status", CmosAfter == CmosBefore, D);
  }
  {
    // The driver copies "LastLangCodes" to "LangCodes". Firmware that keeps
    // "LangCodes" read-only refuses that write, and the driver does not look
    // at its status: then this is information, not a fault of the driver.
    const VarRead R = ReadVar(kLangCodesName, app_guids::kGlobalVariable, gSmall, sizeof(gSmall) - 1);
    const UINTN Size = IsError(R.Status) ? 0 : R.Size;
    gSmall[Size] = 0;
    const bool Copied = Size == kLastLangCodesSize && SameBytes(gSmall, kLastLangCodes, Size);
    Text D;
    AppendStatus(D.S("LangCodes "), R.Status).S(" '").S(reinterpret_cast<char*>(gSmall)).C('\'');
    if (Copied) {
      Check("langcodes-copied", true, D);
    } else {
      const EFI_STATUS Probe = g.Rt->SetVariable(kLangCodesName, &app_guids::kGlobalVariable, 6,
                                                 kLastLangCodesSize, kLastLangCodes);
      AppendStatus(D.S(", the same write by the test: "), Probe);
      if (IsError(Probe)) {
        D.S(" (the firmware refuses it)");
        Info("langcodes-copied", D);
      } else {
        Check("langcodes-copied", false, D);
      }
    }
  }
  ReportDriverRecords();

  CmosWrite(kCmosDiagnostic, UINT8(g.State.CmosBefore));
  Finish();
}

}  // namespace

extern "C" EFI_STATUS EFIAPI BootTestMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  g.Image = ImageHandle;
  g.St = SystemTable;
  g.Bs = SystemTable->BootServices;
  g.Rt = SystemTable->RuntimeServices;
  ReportInit(SystemTable);
  (void)g.Bs->SetWatchdogTimer(0, 0, 0, nullptr);

  const VarRead R = ReadVar(kStateName, app_guids::kBootTestState, &g.State, sizeof(g.State));
  if (IsError(R.Status) || R.Size != sizeof(g.State)) g.State = AppState{};

  // A volume that holds the driver's firmware file is the real-firmware
  // boot's, with a variable store of its own.
  if (HasVolumeFile(g.Bs, OwnVolume(g.Bs, g.Image), kRealFirmwareMarker)) RealFirmwareBoot(ImageHandle, SystemTable);

  switch (g.State.Stage) {
    case kStageNone:
      FirstBoot();
    case kStageFirstDone:
      SecondBoot();
    default: {
      Text D;
      D.S("started again at stage ").U(g.State.Stage).S(": the firmware restarted during a boot");
      Check("unexpected-restart", false, D);
      ReportDone(0, 0);
      g.Rt->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
      for (;;) __asm__ volatile("hlt");
    }
  }
}
