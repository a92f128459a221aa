#include "realfw_boot.h"

#include "app_services.h"
#include "driver_variables.h"
#include "dump_writer.h"
#include "firmware/shared/boot_dump.h"
#include "firmware/shared/hii/db_image.h"
#include "firmware/shared/hii/image_protocol.h"
#include "machine_io.h"
#include "machine_probe.h"
#include "platform_call_log.h"
#include "realfw_stack.h"
#include "report.h"
#include "services/data_hub.h"
#include "services/hii.h"
#include "services/memory_info.h"
#include "services/processor_protocols.h"
#include "status_code_hook.h"
#include "variable_write_log.h"

namespace {

// The dumps of the two starts.
constexpr CHAR16 kFirstStartDump[] = u"\\REALFW1.DAT";
constexpr CHAR16 kSecondStartDump[] = u"\\REALFW.DAT";
// What the first start finds before the driver runs.
constexpr CHAR16 kProbePath[] = u"\\PROBE.DAT";

// The boot's own stage, kept over the reset between the two starts.
constexpr CHAR16 kStageName[] = u"SetupRealFirmwareStage";
enum RealFirmwareStage : UINT32 {
  kStageNone = 0,
  kStageFirstRunning = 1,
  kStageFirstDone = 2,
  kStageSecondRunning = 3,
  kStageFinished = 4,
};

constexpr UINTN kSetupSize = 1956;
constexpr UINT16 kClasses[] = {1, 2, 4, 8, 16, 32};
constexpr UINTN kMaxFormSets = 16;

// Tokens of the main form set the checks read.
constexpr STRING_REF kFirmwareVendorToken = 10;
constexpr STRING_REF kProcessorTypeToken = 892;
constexpr STRING_REF kProcessorDetailToken = 1453;
constexpr STRING_REF kTotalMemoryToken = 916;
constexpr STRING_REF kUsableMemoryToken = 1002;
constexpr CHAR16 kEnglish[3] = {u'e', u'n', u'g'};

struct RealFirmware {
  EFI_SYSTEM_TABLE* St;
  EFI_BOOT_SERVICES* Bs;
  EFI_RUNTIME_SERVICES* Rt;
  RealFirmwareStack Stack;
  bool SecondStart;
  // Carried over the reset: the first start's counts, for the closing line.
  struct Kept {
    UINT32 Stage;
    UINT32 Passed;
    UINT32 Failed;
  } State;
};
constinit RealFirmware r{};
alignas(8) constinit UINT8 gSetup[4096]{};
alignas(8) constinit UINT8 gDefaults[kSetupSize]{};

bool SaveStage(UINT32 Stage) {
  r.State.Stage = Stage;
  return !IsError(r.Rt->SetVariable(kStageName, &app_guids::kBootTestState, 3, sizeof r.State, &r.State));
}

[[noreturn]] VOID Finish() {
  (void)SaveStage(kStageFinished);
  ReportDone(r.SecondStart ? r.State.Passed : 0, r.SecondStart ? r.State.Failed : 0);
  r.Rt->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  for (;;) __asm__ volatile("hlt");
}

UINT32 Leaf1Eax() { return machine_io::Cpuid(1).A; }

// The brand string CPUID reports (leaves 0x80000002 to 0x80000004).
VOID CpuidBrand(char (&Brand)[49]) {
  for (char& C : Brand) C = 0;
  if (machine_io::Cpuid(0x80000000).A < 0x80000004) return;
  for (UINT32 I = 0; I < 3; ++I) {
    const machine_io::Regs R = machine_io::Cpuid(0x80000002 + I);
    const UINT32 Words[4] = {R.A, R.B, R.C, R.D};
    for (UINTN W = 0; W < 4; ++W)
      for (UINTN K = 0; K < 4; ++K) Brand[16 * I + 4 * W + K] = char(Words[W] >> (8 * K));
  }
}

// ---------------------------------------------------------------------------
// Reading the database image
// ---------------------------------------------------------------------------

struct FormSetEntry {
  hii_core::RecordView Record;
  UINT16 Class;
};

// Moves Body past the record's languages.
bool SkipLanguages(const hii_core::RecordView& Record, hii_core::ImageReader* Body) {
  for (UINT32 L = 0; L < Record.LanguageCount; ++L) {
    hii_core::LanguageView Language{};
    if (!hii_core::NextLanguage(Body, &Language)) return false;
    for (UINT32 T = 0; T < Record.TokenCount; ++T) {
      hii_core::TokenView Token{};
      if (!hii_core::NextToken(Body, &Token)) return false;
    }
  }
  return true;
}

// The form sets of the image, with their classes; false on a malformed image.
bool FormSetsOf(const UINT8* Image, UINTN Size, FormSetEntry (&Out)[kMaxFormSets], UINTN* Count) {
  hii_core::ImageHeader Header{};
  hii_core::ImageReader Records{};
  *Count = 0;
  if (!hii_core::OpenImage(Image, Size, &Header, &Records)) return false;
  hii_core::RecordView Record{};
  while (hii_core::NextRecord(&Records, &Record)) {
    if (!Record.HasFormSet) continue;
    hii_core::ImageReader Body = Record.Body;
    hii_core::FormSetView Form{};
    if (!SkipLanguages(Record, &Body) || !hii_core::ReadFormSet(&Body, &Form) || Form.Size < 36) return false;
    if (*Count < kMaxFormSets) Out[(*Count)++] = FormSetEntry{Record, hii_core::Le16(Form.Bytes + 30)};
  }
  return !Records.Failed;
}

// A token's text in a language of a record.
bool TokenOf(const hii_core::RecordView& Record, const CHAR16 (&Code)[3], STRING_REF Token,
             hii_core::TokenView* Out) {
  hii_core::ImageReader Body = Record.Body;
  for (UINT32 L = 0; L < Record.LanguageCount; ++L) {
    hii_core::LanguageView Language{};
    if (!hii_core::NextLanguage(&Body, &Language)) return false;
    const bool Wanted = Language.Code[0] == Code[0] && Language.Code[1] == Code[1] && Language.Code[2] == Code[2];
    for (UINT32 T = 0; T < Record.TokenCount; ++T) {
      hii_core::TokenView Text{};
      if (!hii_core::NextToken(&Body, &Text)) return false;
      if (Wanted && T == Token) {
        *Out = Text;
        return Text.Present;
      }
    }
  }
  return false;
}

// The token's text, as far as it is 8-bit, for a result line.
Text& AppendToken(Text& T, const hii_core::TokenView& Token) {
  T.C('"');
  for (UINT32 I = 0; I < Token.Length; ++I) {
    const CHAR16 C = hii_core::UnitAt(Token.Units, I);
    T.C(C >= 0x20 && C < 0x7F ? char(C) : '?');
  }
  return T.C('"');
}

bool TokenIs(const hii_core::TokenView& Token, const char* Expected) {
  UINT32 I = 0;
  for (; Expected[I] != 0; ++I)
    if (I >= Token.Length || hii_core::UnitAt(Token.Units, I) != CHAR16(UINT8(Expected[I]))) return false;
  return I == Token.Length;
}

bool TokenIsUcs(const hii_core::TokenView& Token, const CHAR16* Expected) {
  UINT32 I = 0;
  for (; Expected != nullptr && Expected[I] != 0; ++I)
    if (I >= Token.Length || hii_core::UnitAt(Token.Units, I) != Expected[I]) return false;
  return I == Token.Length;
}

// A number right-aligned in Width columns.
Text& AppendPadded(Text& T, UINT64 Value, UINTN Width) {
  UINTN Digits = 1;
  for (UINT64 V = Value; V >= 10; V /= 10) ++Digits;
  for (UINTN I = Digits; I < Width; ++I) T.C(' ');
  return T.U(Value);
}

// The usable memory as the driver's memory page takes it from the map:
// descriptors from 1 MiB on that are not reserved, unusable, ACPI NVS,
// memory-mapped I/O or firmware code; the highest end below 4 GiB plus
// what lies above it (bytes).
UINT64 UsableMemoryTop() {
  UINTN Size = 0, Key = 0, DescriptorSize = 0;
  UINT32 Version = 0;
  if (r.Bs->GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version) != EFI_BUFFER_TOO_SMALL) return 0;
  Size += 4 * DescriptorSize;
  VOID* Map = nullptr;
  if (IsError(r.Bs->AllocatePool(EfiLoaderData, Size, &Map))) return 0;
  UINT64 Low = 0, High = 0;
  bool HasHigh = false;
  if (!IsError(r.Bs->GetMemoryMap(&Size, static_cast<EFI_MEMORY_DESCRIPTOR*>(Map), &Key, &DescriptorSize, &Version)) &&
      DescriptorSize >= sizeof(EFI_MEMORY_DESCRIPTOR))
    for (UINTN I = 0; I < Size / DescriptorSize; ++I) {
      EFI_MEMORY_DESCRIPTOR D;
      __builtin_memcpy(&D, static_cast<UINT8*>(Map) + I * DescriptorSize, sizeof D);
      const bool Skipped = D.Type == EfiReservedMemoryType || D.Type == EfiUnusableMemory ||
                           D.Type == EfiACPIMemoryNVS || D.Type == EfiMemoryMappedIO ||
                           D.Type == EfiMemoryMappedIOPortSpace || D.Type == EfiPalCode;
      if (D.PhysicalStart < 0x100000 || Skipped) continue;
      const UINT64 End = D.PhysicalStart + D.NumberOfPages * 4096;
      if (D.PhysicalStart < 0x100000000ull) {
        if (End > Low) Low = End;
      } else {
        HasHigh = true;
        if (End > High) High = End;
      }
    }
  (void)r.Bs->FreePool(Map);
  return HasHigh ? Low + High - 0x100000000ull : Low;
}

// ---------------------------------------------------------------------------
// The checks of what the pages wrote
// ---------------------------------------------------------------------------

VOID CheckFormSets(const FormSetEntry* Sets, UINTN Count) {
  Text D;
  D.U(Count).S(" form set(s), classes");
  bool Ok = Count == sizeof kClasses / sizeof kClasses[0];
  for (UINTN I = 0; I < Count; ++I) {
    D.C(' ').U(Sets[I].Class);
    Ok = Ok && Sets[I].Class == kClasses[I];
  }
  Check("formsets", Ok, D);
}

VOID CheckMainPage(const hii_core::RecordView& Main) {
  hii_core::TokenView T{};
  {
    const bool Got = TokenOf(Main, kEnglish, kFirmwareVendorToken, &T);
    const bool Ok = Got && TokenIsUcs(T, r.St->FirmwareVendor);
    Text D;
    D.S("token 10 ");
    if (Got) AppendToken(D, T);
    D.S(Ok ? ", the firmware's vendor" : ", not the firmware's vendor");
    Check("firmware-vendor", Ok, D);
  }
  {
    // The summary (892) reads "Setup", which a first start creates only
    // after registration: there it keeps its form set's text, and only the
    // detail (1453, which needs no "Setup") shows the brand.
    char Brand[49];
    CpuidBrand(Brand);
    const bool Got = TokenOf(Main, kEnglish, kProcessorTypeToken, &T);
    const bool Ok = Got && (r.SecondStart ? TokenIs(T, Brand) : !T.Written);
    Text D;
    D.S("token 892 ");
    if (Got) AppendToken(D, T);
    if (r.SecondStart)
      D.S(Ok ? ", CPUID's brand string" : ", not CPUID's brand string");
    else
      D.S(Ok ? ", the form set's own (no \"Setup\" yet)" : ", written without \"Setup\"");
    hii_core::TokenView Detail{};
    Text Expected;
    Expected.S("= ").S(Brand);
    const bool DetailOk = TokenOf(Main, kEnglish, kProcessorDetailToken, &Detail) && TokenIs(Detail, Expected.Buf);
    D.S(DetailOk ? ", 1453 \"= \" and the brand" : ", 1453 differs");
    Check("processor-type", Ok && DetailOk, D);
  }
  {
    VOID* Interface = nullptr;
    Text Expected;
    if (Located(r.Bs, app_guids::kMemoryInfo, &Interface)) {
      // The memory page's summary of the block: module sizes doubled into
      // 32 MB units; the clock code unknown to it shows 0 MHz.
      const auto* Block = static_cast<const MemoryInfoProtocol*>(Interface);
      UINT64 Total = 0;
      for (const auto& Channel : Block->ModuleSize)
        for (UINT16 Module : Channel) Total += UINT16(Module * 2);
      constexpr UINT16 kClockMhz[4] = {800, 1067, 1333, 1600};
      AppendPadded(Expected, Total * 32, 4).S(" MB (DDR3:");
      AppendPadded(Expected, Block->ClockCode < 4 ? kClockMhz[Block->ClockCode] : 0, 4).S(" MHz)");
    }
    const bool Got = TokenOf(Main, kEnglish, kTotalMemoryToken, &T);
    const bool Ok = Interface != nullptr && Got && TokenIs(T, Expected.Buf);
    Text D;
    D.S("token 916 ");
    if (Got) AppendToken(D, T);
    D.S(Ok ? ", from the memory information" : ", expected \"").S(Ok ? "" : Expected.Buf).S(Ok ? "" : "\"");
    Check("total-memory", Ok, D);
  }
  {
    Text Expected;
    Expected.S("= ").U(UsableMemoryTop() >> 20).S(" MB");
    const bool Got = TokenOf(Main, kEnglish, kUsableMemoryToken, &T);
    const bool Ok = Got && TokenIs(T, Expected.Buf);
    Text D;
    D.S("token 1002 ");
    if (Got) AppendToken(D, T);
    D.S(Ok ? ", the memory map's" : ", the memory map says \"").S(Ok ? "" : Expected.Buf).S(Ok ? "" : "\"");
    Check("usable-memory", Ok, D);
  }
}

// "Setup": 1956 bytes, the OR of every form set's default image (the first
// variable pack of id 0 whose data is 1956 bytes long), and the start
// fields.
VOID CheckSetupRecord(const FormSetEntry* Sets, UINTN Count) {
  EFI_HII_PROTOCOL* Hii = nullptr;
  UINTN Merged = 0;
  for (UINTN I = 0; I < kSetupSize; ++I) gDefaults[I] = 0;
  if (Located(r.Bs, app_guids::kFrameworkHii, reinterpret_cast<VOID**>(&Hii)))
    for (UINTN S = 0; S < Count; ++S) {
      EFI_HII_VARIABLE_PACK_LIST* List = nullptr;
      if (IsError(Hii->GetDefaultImage(Hii, Sets[S].Record.Handle, EFI_IFR_FLAG_DEFAULT_MASK, &List))) continue;
      for (const EFI_HII_VARIABLE_PACK_LIST* Node = List; Node != nullptr && Node->NextVariablePack != nullptr;
           Node = Node->NextVariablePack) {
        const auto* Pack = reinterpret_cast<const UINT8*>(Node->VariablePack);
        const UINT32 Length = hii_core::Le32(Pack);
        const UINT32 NameLength = hii_core::Le32(Pack + 22);
        if (hii_core::Le16(Pack + 26) != 0) continue;
        if (Length - 28 - NameLength == kSetupSize) {
          for (UINTN I = 0; I < kSetupSize; ++I) gDefaults[I] |= Pack[28 + NameLength + I];
          ++Merged;
        }
        break;
      }
      (void)r.Bs->FreePool(List);
    }
  const UINT32 Signature = Leaf1Eax();  // the start fields, rewritten at every start
  gDefaults[129] = UINT8(Signature & 0xF0);
  gDefaults[130] = UINT8((Signature & 0x3FF0) >> 8);
  gDefaults[131] = UINT8(Signature >> 16);
  gDefaults[132] = UINT8((Signature >> 24) & 0x0F);
  gDefaults[1810] = 0;

  UINT32 Attributes = 0;
  UINTN Size = sizeof gSetup;
  const EFI_STATUS Status = r.Rt->GetVariable(u"Setup", &app_guids::kSetupVariable, &Attributes, &Size, gSetup);
  UINTN Differ = 0, First = 0;
  for (UINTN I = 0; !IsError(Status) && I < kSetupSize; ++I)
    if (gSetup[I] != gDefaults[I] && Differ++ == 0) First = I;
  Text D;
  AppendStatus(D, Status).S(", ").U(Size).S(" bytes, attributes ").U(Attributes).S(", defaults of ").U(Merged)
      .S(" form set(s), ").U(Differ).S(" byte(s) differ");
  if (Differ != 0) D.S(", first at ").U(First).S(" = ").X(gSetup[First], 2).S(" for ").X(gDefaults[First], 2);
  Check("setup-record", !IsError(Status) && Size == kSetupSize && Attributes == 7 && Merged != 0 && Differ == 0, D);
}

// ---------------------------------------------------------------------------
// The dump
// ---------------------------------------------------------------------------

VOID WriteDump(DumpWriter& W, const UINT8* Image, UINTN ImageSize, EFI_HANDLE* Handles, UINTN HandleCount,
               UINTN* Variables) {
  W.Bytes(boot_dump::kMagic, sizeof boot_dump::kMagic);
  W.Section(boot_dump::kDatabase, ImageSize);
  W.Bytes(Image, ImageSize);

  const UINTN VariablesAt = W.Open(boot_dump::kVariables);
  WriteDriverVariables(W, r.Rt, Variables);
  W.Close(VariablesAt);

  W.Section(boot_dump::kHandles, 4 + 8 * HandleCount);
  W.U32(UINT32(HandleCount));
  for (UINTN I = 0; I < HandleCount; ++I) W.U64(reinterpret_cast<UINT64>(Handles[I]));

  W.Section(boot_dump::kEntryStatus, 8);
  W.U64(r.Stack.Entry);

  W.Section(boot_dump::kBootNumber, 4);
  W.U32(r.SecondStart ? 2 : 1);

  const UINTN WritesAt = W.Open(boot_dump::kVariableWrites);
  WriteVariableWrites(W);
  W.Close(WritesAt);

  const UINTN CallsAt = W.Open(boot_dump::kPlatformCalls);
  WritePlatformCalls(W);
  W.Close(CallsAt);

  const UINTN TextsAt = W.Open(boot_dump::kDebugTexts);
  WriteDriverTexts(W);
  W.Close(TextsAt);

  UINTN Units = 0;
  while (r.St->FirmwareVendor != nullptr && r.St->FirmwareVendor[Units] != 0) ++Units;
  W.Section(boot_dump::kVendor, 4 + 2 * Units);
  W.U32(UINT32(Units));
  W.Bytes(r.St->FirmwareVendor, 2 * Units);
}

VOID WriteDumpFile(const CHAR16* Path, const UINT8* Image, UINTN ImageSize) {
  UINTN HandleCount = 0;
  EFI_HANDLE* Handles = nullptr;
  EFI_STATUS Status = r.Bs->LocateHandleBuffer(AllHandles, nullptr, nullptr, &HandleCount, &Handles);
  UINTN Variables = 0;
  DumpWriter Count{nullptr, 0};
  if (!IsError(Status)) WriteDump(Count, Image, ImageSize, Handles, HandleCount, &Variables);
  VOID* Block = nullptr;
  if (!IsError(Status)) Status = r.Bs->AllocatePool(EfiLoaderData, Count.At, &Block);
  if (!IsError(Status)) {
    DumpWriter W{static_cast<UINT8*>(Block), 0, Count.At};
    WriteDump(W, Image, ImageSize, Handles, HandleCount, &Variables);
    // The store grew in between: a dump cut short is not written.
    Status = W.Overflow ? EFI_BUFFER_TOO_SMALL : WriteVolumeFile(r.Bs, r.Stack.Volume, Path, Block, W.At);
    (void)r.Bs->FreePool(Block);
  }
  if (Handles != nullptr) (void)r.Bs->FreePool(Handles);
  Text D;
  AppendStatus(D.S(r.SecondStart ? "\\REALFW.DAT " : "\\REALFW1.DAT "), Status).S(", ").U(Count.At).S(" bytes: image ").U(ImageSize).S(", ")
      .U(Variables).S(" variable(s), ").U(HandleCount).S(" handles");
  Check("dump", !IsError(Status) && Variables != 0, D);
}

}  // namespace

namespace {

// "BootFlow": 4 written by the first start (the record was created), none
// after the reset.
VOID CheckBootFlow() {
  UINT32 Value = 0, Attributes = 0;
  UINTN Size = sizeof Value;
  const EFI_STATUS Status = r.Rt->GetVariable(u"BootFlow", &app_guids::kBootFlowVariable, &Attributes, &Size, &Value);
  Text D;
  AppendStatus(D.S("BootFlow "), Status);
  if (!IsError(Status)) D.S(", value ").U(Value).S(", attributes ").U(Attributes);
  if (r.SecondStart)
    Check("bootflow-not-written", Status == EFI_NOT_FOUND, D);
  else
    Check("bootflow", !IsError(Status) && Size == 4 && Value == 4 && Attributes == 2, D);
}

// One start of the driver with the companion and the platform driver, the
// checks of what it left, and its dump.
VOID RunStart() {
  r.Stack.BeforeDriver = [](RealFirmwareStack& S) {
    if (!r.SecondStart) (void)WriteMachineProbe(r.St, S.Volume, kProbePath);  // reported as "probe"
  };
  // Until the dump is written: the driver's notify functions may still write.
  r.Stack.DriverLoaded = [](UINT64 Base, UINT64 Size) {
    StartVariableWriteLog(r.St, Base, Size);
    StartPlatformCallLog(r.Bs, Base, Size);
  };
  if (!StartRealFirmwareStack(r.Stack)) Finish();

  HII_DATABASE_IMAGE_PROTOCOL* Images = nullptr;
  VOID* DbImage = nullptr;
  UINTN DbSize = 0;
  EFI_STATUS Status = r.Bs->LocateProtocol(&kHiiDatabaseImageProtocolGuid, nullptr, reinterpret_cast<VOID**>(&Images));
  if (!IsError(Status)) Status = Images->WriteImage(Images, &DbImage, &DbSize);
  {
    Text D;
    AppendStatus(D.S("WriteImage "), Status).S(", ").U(DbSize).S(" bytes");
    Check("database-image", !IsError(Status), D);
  }
  if (IsError(Status)) Finish();

  FormSetEntry Sets[kMaxFormSets];
  UINTN Count = 0;
  if (!FormSetsOf(static_cast<const UINT8*>(DbImage), DbSize, Sets, &Count))
    Check("formsets", false, Text().S("the database image is malformed"));
  else
    CheckFormSets(Sets, Count);
  for (UINTN I = 0; I < Count; ++I)
    if (Sets[I].Class == 1) CheckMainPage(Sets[I].Record);
  CheckSetupRecord(Sets, Count);
  CheckBootFlow();
  ReportDriverRecords();
  WriteDumpFile(r.SecondStart ? kSecondStartDump : kFirstStartDump, static_cast<const UINT8*>(DbImage), DbSize);
  StopVariableWriteLog();
  StopPlatformCallLog();
  (void)r.Bs->FreePool(DbImage);
}

}  // namespace

VOID RealFirmwareBoot(EFI_HANDLE Image, EFI_SYSTEM_TABLE* SystemTable) {
  r.St = SystemTable;
  r.Bs = SystemTable->BootServices;
  r.Rt = SystemTable->RuntimeServices;
  r.Stack.Image = Image;
  r.Stack.Bs = r.Bs;
  r.Stack.Volume = OwnVolume(r.Bs, Image);
  UINTN Size = sizeof r.State;
  if (IsError(r.Rt->GetVariable(kStageName, &app_guids::kBootTestState, nullptr, &Size, &r.State)) ||
      Size != sizeof r.State)
    r.State = RealFirmware::Kept{};

  switch (r.State.Stage) {
    case kStageNone:
      // The machine's first start: "Setup" is created from the defaults.
      ReportSetBoot("real-firmware-first");
      if (!SaveStage(kStageFirstRunning)) {
        Check("state-variable", false, Text().S("cannot write SetupRealFirmwareStage"));
        Finish();
      }
      RunStart();
      r.State.Passed = UINT32(ReportPassed());
      r.State.Failed = UINT32(ReportFailed());
      if (!SaveStage(kStageFirstDone)) {
        Check("state-variable", false, Text().S("cannot write SetupRealFirmwareStage"));
        Finish();
      }
      Info("reset", Text().S("cold reset into the second start"));
      r.Rt->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
      Check("reset", false, Text().S("ResetSystem returned"));
      Finish();
    case kStageFirstDone:
      // A normal start over the record the first one made: every page that
      // has its interfaces is filled.
      ReportSetBoot("real-firmware");
      r.SecondStart = true;
      (void)SaveStage(kStageSecondRunning);
      RunStart();
      Finish();
    default: {
      ReportSetBoot("real-firmware");
      Text D;
      D.S("started again at stage ").U(r.State.Stage).S(": the firmware restarted during a start");
      Check("unexpected-restart", false, D);
      Finish();
    }
  }
}
