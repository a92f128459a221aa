#include "realfw_boot.h"

#include "app_services.h"
#include "firmware/fv_standin/fv_standin.h"
#include "firmware/shared/boot_dump.h"
#include "firmware/shared/hii/db_image.h"
#include "firmware/shared/hii/image_protocol.h"
#include "report.h"
#include "services/data_hub.h"
#include "services/hii.h"
#include "services/memory_info.h"
#include "services/processor_protocols.h"
#include "status_code_hook.h"

namespace {

constexpr CHAR16 kCompanionPath[] = u"\\HiiCompanion.efi";
constexpr CHAR16 kPlatformPath[] = u"\\QemuPlatform.efi";
// The dumps of the two starts.
constexpr CHAR16 kFirstStartDump[] = u"\\REALFW1.DAT";
constexpr CHAR16 kSecondStartDump[] = u"\\REALFW.DAT";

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
// What a load that never got to the entry point reports as its entry.
constexpr EFI_STATUS kNotStarted = EfiError(19);

struct RealFirmware {
  EFI_HANDLE Image;
  EFI_SYSTEM_TABLE* St;
  EFI_BOOT_SERVICES* Bs;
  EFI_RUNTIME_SERVICES* Rt;
  EFI_HANDLE Volume;
  fv_standin::StandIn Fv;
  EFI_STATUS Entry;
  bool SecondStart;
  // Carried over the reset: the first start's counts, for the closing line.
  struct Kept {
    UINT32 Stage;
    UINT32 Passed;
    UINT32 Failed;
  } State;
};
constinit RealFirmware r{};
alignas(8) constinit UINT8 gPath[512]{};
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

UINT32 Leaf1Eax() {
  UINT32 A = 1, B, C = 0, D;
  __asm__ volatile("cpuid" : "+a"(A), "=b"(B), "+c"(C), "=d"(D));
  return A;
}

// The brand string CPUID reports (leaves 0x80000002 to 0x80000004).
VOID CpuidBrand(char (&Brand)[49]) {
  for (char& C : Brand) C = 0;
  UINT32 A = 0x80000000, B, C = 0, D;
  __asm__ volatile("cpuid" : "+a"(A), "=b"(B), "+c"(C), "=d"(D));
  if (A < 0x80000004) return;
  for (UINT32 I = 0; I < 3; ++I) {
    UINT32 Words[4] = {0x80000002 + I, 0, 0, 0};
    __asm__ volatile("cpuid" : "+a"(Words[0]), "=b"(Words[1]), "+c"(Words[2]), "=d"(Words[3]));
    for (UINTN W = 0; W < 4; ++W)
      for (UINTN K = 0; K < 4; ++K) Brand[16 * I + 4 * W + K] = char(Words[W] >> (8 * K));
  }
}

// ---------------------------------------------------------------------------
// Images from the volume
// ---------------------------------------------------------------------------

// Loads and starts an image of the volume; reports the check Name.
bool LoadAndStart(const char* Name, const CHAR16* Path) {
  VOID* File = nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = ReadVolumeFile(r.Bs, r.Volume, Path, &File, &Size);
  EFI_HANDLE Loaded = nullptr;
  if (!IsError(Status)) {
    Status = r.Bs->LoadImage(0, r.Image, FileDevicePath(r.Bs, r.Volume, Path, gPath), File, Size, &Loaded);
    (void)r.Bs->FreePool(File);
  }
  EFI_STATUS Entry = kNotStarted;
  if (!IsError(Status)) Entry = r.Bs->StartImage(Loaded, nullptr, nullptr);
  Text D;
  AppendStatus(D.S("load "), Status).S(", ").U(Size).S(" bytes, entry ");
  AppendStatus(D, Entry);
  Check(Name, !IsError(Status) && Entry == EFI_SUCCESS, D);
  return !IsError(Status) && Entry == EFI_SUCCESS;
}

bool Located(const EFI_GUID& Guid, VOID** Interface = nullptr) {
  VOID* Found = nullptr;
  const bool Ok = !IsError(r.Bs->LocateProtocol(&Guid, nullptr, &Found));
  if (Interface != nullptr) *Interface = Ok ? Found : nullptr;
  return Ok;
}

UINTN HandlesWith(const EFI_GUID& Guid) {
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  if (IsError(r.Bs->LocateHandleBuffer(ByProtocol, &Guid, nullptr, &Count, &Handles))) return 0;
  (void)r.Bs->FreePool(Handles);
  return Count;
}

// ConnectController on every handle, recursively: the firmware's drivers
// take the disks, so that disk information exists as after a real boot's
// device connection. Returns the handles tried.
UINTN ConnectEverything() {
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  if (IsError(r.Bs->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles))) return 0;
  for (UINTN I = 0; I < Count; ++I)
    (void)r.Bs->ConnectController(Handles[I], nullptr, nullptr, 1);  // most handles have no driver to connect
  (void)r.Bs->FreePool(Handles);
  return Count;
}

// ---------------------------------------------------------------------------
// The driver through the stand-in
// ---------------------------------------------------------------------------

bool StartDriver() {
  VOID* File = nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = ReadVolumeFile(r.Bs, r.Volume, kRealFirmwareMarker, &File, &Size);
  firmware_file::Problem Why = firmware_file::Problem::None;
  size_t At = 0;
  if (!IsError(Status)) Status = fv_standin::Init(&r.Fv, r.Bs, static_cast<const UINT8*>(File), Size, &Why, &At);
  firmware_file::SectionView Pe{};
  const bool HasPe = !IsError(Status) && firmware_file::FindSection(r.Fv.File, firmware_file::kSectionPe32, 0, &Pe);
  {
    Text D;
    AppendStatus(D.S("\\SetupDriver.ffs "), Status).S(", ").U(Size).S(" bytes");
    if (Why != firmware_file::Problem::None) D.S(": ").S(firmware_file::ProblemText(Why)).S(" at byte ").U(At);
    if (HasPe) D.S(", PE32 section ").U(Pe.Size).S(" bytes");
    Check("driver-file", HasPe, D);
  }
  if (!HasPe) return false;  // File stays: the stand-in serves from it for the rest of the boot
  Status = fv_standin::Install(&r.Fv);
  {
    Text D;
    AppendStatus(D.S("VenHw(E3896670-...) with the firmware volume: "), Status);
    Check("fv-standin", !IsError(Status), D);
  }
  if (IsError(Status)) return false;

  fv_standin::FilePath Path = fv_standin::LoadPath(&r.Fv);
  EFI_HANDLE Driver = nullptr;
  Status = r.Bs->LoadImage(0, r.Image, &Path.Volume.Header, const_cast<UINT8*>(Pe.Data), Pe.Size, &Driver);
  EFI_LOADED_IMAGE_PROTOCOL* Loaded = nullptr;
  if (!IsError(Status))
    Status = r.Bs->HandleProtocol(Driver, &app_guids::kLoadedImage, reinterpret_cast<VOID**>(&Loaded));
  {
    Text D;
    AppendStatus(D, Status);
    bool Ok = !IsError(Status);
    if (Ok) {
      const auto* Node = reinterpret_cast<const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH*>(Loaded->FilePath);
      const bool OwnDevice = Loaded->DeviceHandle == r.Fv.Handle;
      const bool FileNode = Node != nullptr && Node->Header.Type == MEDIA_DEVICE_PATH &&
                            Node->Header.SubType == MEDIA_PIWG_FW_FILE_DP && Node->FvFileName == r.Fv.File.Name;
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
  r.Entry = r.Bs->StartImage(Driver, nullptr, nullptr);
  {
    Text D;
    AppendStatus(D.S("StartImage returned "), r.Entry).S(" (status of the BootFlow write)");
    Check("entry-status", r.Entry == EFI_SUCCESS, D);
  }
  {
    Text D;
    D.U(r.Fv.ReadSectionCalls).S(" ReadSection call(s), ").U(r.Fv.UnsupportedCalls).S(" of other members");
    Check("read-section", r.Fv.ReadSectionCalls != 0 && r.Fv.UnsupportedCalls == 0, D);
  }
  return true;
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
    if (Located(app_guids::kMemoryInfo, &Interface)) {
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
  if (Located(app_guids::kFrameworkHii, reinterpret_cast<VOID**>(&Hii)))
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

// Bytes of the dump, written or only counted.
struct DumpWriter {
  UINT8* Out;
  UINTN At;

  VOID Bytes(const VOID* From, UINTN N) {
    if (Out != nullptr) __builtin_memcpy(Out + At, From, N);
    At += N;
  }
  VOID U32(UINT32 V) { Bytes(&V, 4); }
  VOID U64(UINT64 V) { Bytes(&V, 8); }
  VOID Section(UINT32 Tag, UINTN Size) {
    U32(Tag);
    U32(UINT32(Size));
  }
};

// The variables of the driver, as the store holds them, in its order.
struct DriverVariable {
  const CHAR16* Name;
  const EFI_GUID* Guid;
};
constexpr DriverVariable kDriverVariables[] = {
    {u"Setup", &app_guids::kSetupVariable},         {u"BootFlow", &app_guids::kBootFlowVariable},
    {u"LangCodes", &app_guids::kGlobalVariable},    {u"Lang", &app_guids::kGlobalVariable},
    {u"LastLangCodes", &app_guids::kSetupVariable},
};

bool SameName(const CHAR16* A, const CHAR16* B) {
  for (UINTN I = 0;; ++I) {
    if (A[I] != B[I]) return false;
    if (A[I] == 0) return true;
  }
}

alignas(8) constinit CHAR16 gName[256]{};
alignas(8) constinit UINT8 gValue[8192]{};

// The variables section's body: every driver variable the store holds.
VOID WriteVariables(DumpWriter& W, UINTN* Count) {
  *Count = 0;
  const UINTN CountAt = W.At;
  W.U32(0);
  gName[0] = 0;
  EFI_GUID Guid{};
  for (;;) {
    UINTN NameSize = sizeof gName;
    if (IsError(r.Rt->GetNextVariableName(&NameSize, gName, &Guid))) break;
    for (const DriverVariable& V : kDriverVariables) {
      if (!SameName(gName, V.Name) || !(Guid == *V.Guid)) continue;
      UINT32 Attributes = 0;
      UINTN Size = sizeof gValue;
      if (IsError(r.Rt->GetVariable(gName, &Guid, &Attributes, &Size, gValue))) break;
      UINTN Units = 1;
      while (gName[Units - 1] != 0) ++Units;
      W.U32(UINT32(Units));
      W.Bytes(gName, 2 * Units);
      W.Bytes(&Guid, sizeof Guid);
      W.U32(Attributes);
      W.U32(UINT32(Size));
      W.Bytes(gValue, Size);
      ++*Count;
    }
  }
  if (W.Out != nullptr) __builtin_memcpy(W.Out + CountAt, Count, 4);
}

VOID WriteDump(DumpWriter& W, const UINT8* Image, UINTN ImageSize, EFI_HANDLE* Handles, UINTN HandleCount,
               UINTN* Variables) {
  W.Bytes(boot_dump::kMagic, sizeof boot_dump::kMagic);
  W.Section(boot_dump::kDatabase, ImageSize);
  W.Bytes(Image, ImageSize);

  const UINTN VariablesAt = W.At;
  W.Section(boot_dump::kVariables, 0);
  WriteVariables(W, Variables);
  if (W.Out != nullptr) {
    const UINT32 Size = UINT32(W.At - VariablesAt - 8);
    __builtin_memcpy(W.Out + VariablesAt + 4, &Size, 4);
  }

  W.Section(boot_dump::kHandles, 4 + 8 * HandleCount);
  W.U32(UINT32(HandleCount));
  for (UINTN I = 0; I < HandleCount; ++I) W.U64(reinterpret_cast<UINT64>(Handles[I]));

  W.Section(boot_dump::kEntryStatus, 8);
  W.U64(r.Entry);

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
    DumpWriter W{static_cast<UINT8*>(Block), 0};
    WriteDump(W, Image, ImageSize, Handles, HandleCount, &Variables);
    Status = WriteVolumeFile(r.Bs, r.Volume, Path, Block, W.At);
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
  {
    const bool None = !Located(app_guids::kFrameworkHii) && !Located(app_guids::kFirmwareVolume);
    Text D;
    D.S(None ? "no Framework HII database, no Framework firmware volume" : "the firmware has a Framework part");
    Info("firmware", D);
  }
  if (!LoadAndStart("hii-companion", kCompanionPath)) Finish();
  {
    const bool Hii = Located(app_guids::kFrameworkHii), Images = Located(kHiiDatabaseImageProtocolGuid);
    Text D;
    D.S(Hii ? "Framework HII located" : "no Framework HII").S(Images ? ", image interface located" : ", no image interface");
    Check("hii-protocol", Hii && Images, D);
  }
  if (!LoadAndStart("qemu-platform", kPlatformPath)) Finish();
  {
    const bool Cpu = Located(app_guids::kCpuInfo), Memory = Located(app_guids::kMemoryInfo),
               Hub = Located(app_guids::kDataHub);
    Text D;
    D.S("CpuInfo ").S(Cpu ? "yes" : "no").S(", MemoryInfo ").S(Memory ? "yes" : "no").S(", data hub ")
        .S(Hub ? "yes" : "no");
    Check("platform-interfaces", Cpu && Memory && Hub, D);
  }
  {
    const UINTN Before = HandlesWith(app_guids::kDiskInfo);
    const UINTN Tried = ConnectEverything();
    Text D;
    D.U(Tried).S(" handles connected; disk information on ").U(Before).S(" handle(s) before, ")
        .U(HandlesWith(app_guids::kDiskInfo)).S(" after");
    Info("connect-controllers", D);
  }

  (void)InstallStatusCodeHook(r.Bs);
  if (!StartDriver()) Finish();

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
  (void)r.Bs->FreePool(DbImage);
}

}  // namespace

VOID RealFirmwareBoot(EFI_HANDLE Image, EFI_SYSTEM_TABLE* SystemTable) {
  r.Image = Image;
  r.St = SystemTable;
  r.Bs = SystemTable->BootServices;
  r.Rt = SystemTable->RuntimeServices;
  r.Volume = OwnVolume(r.Bs, Image);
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
