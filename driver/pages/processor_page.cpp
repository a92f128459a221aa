// The processor information page. Everything it shows comes from the
// platform: the processor information protocol's record, the capability
// record in the hand-off blocks, three model-specific registers and the
// code-name byte the platform keeps in "Setup". The page only formats.
#include "pages/processor_page.h"

#include "setup/setup_data.h"
#include "services/cpu.h"
#include "services/guids.h"
#include "services/protocol_events.h"
#include "services/services.h"
#include "forms/opcodes.h"
#include "forms/string_tokens.h"

namespace {

struct ProcessorPageState {
  // The form set the summary writes into: the one saved last.
  EFI_HII_HANDLE SummaryHandle;
  // The capability record found by the last initialiser run, or null.
  const UINT8* CapabilityHob;
  // Located by every detail run; needed for the inserted entries.
  EFI_HII_PROTOCOL* DetailHii;
};
constinit ProcessorPageState gPage{};

constexpr PageClass kMainClass = 1;
constexpr PageClass kAdvancedClass = 2;

namespace token {
constexpr STRING_REF CodeName = 888;
constexpr STRING_REF Brand = 892;
constexpr STRING_REF CapabilityA = 895;
constexpr STRING_REF Speed = 897;
constexpr STRING_REF Identifier = 900;
constexpr STRING_REF SecondIdentifier = 903;
constexpr STRING_REF CoreWord = 906;
constexpr STRING_REF CapabilityB = 909;
constexpr STRING_REF DetailBrand = 1453;
constexpr STRING_REF DetailCores = 1455;
constexpr STRING_REF DetailSpeed = 1458;
constexpr STRING_REF FrequencyHelp = 1112;
}  // namespace token

struct FrequencyEntry {
  EFI_FORM_LABEL Label;
  STRING_REF Prompt;
  STRING_REF Value;
};
constexpr FrequencyEntry kLowFrequencyEntry = {0x4001, 1459, 1460};
constexpr FrequencyEntry kHighFrequencyEntry = {0x4000, 1461, 1462};

constexpr UINT16 kPushCode14 = 0x8490;
constexpr UINT16 kPushCode13 = 0x8480;

constexpr UINT32 kPlatformIdMsr = 0x17;
constexpr UINT64 kRatiosUnreadableBit = UINT64(1) << 17;
constexpr UINT32 kRatioMsr = 0xCE;
constexpr UINT32 kPerformanceStatusMsr = 0x198;
constexpr UINT64 kHalfRatioBit = UINT64(1) << 46;

constexpr CHAR16 kNotSupported[] = u"Not Supported";

// Room for a brand text as AsciiToUcs copies it (at most 255 characters).
constexpr UINTN kBrandCharacters = kAsciiToUcsLimit + 1;

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

// The record of processor 0, or null when the protocol is missing or hands
// out no record. GetInfo's status is not examined: the pointer tells.
const CpuInfoRecord* ReadCpuInfoRecord() {
  CpuInfoProtocol* Cpu = Locate<CpuInfoProtocol>();
  if (Cpu == nullptr) return nullptr;
  CpuInfoRecord* Record = nullptr;
  (void)Cpu->GetInfo(Cpu, 0, &Record);
  return Record;
}

// The brand text widened to UCS-2; a null brand pointer leaves the
// processor's name unknown (false). At most 255 characters of the text are
// read, whether or not a terminator comes first.
BOOLEAN WidenBrand(const CpuInfoRecord& Record, CHAR16 (&Brand)[kBrandCharacters]) {
  if (Record.BrandText == nullptr) return kFalse;
  AsciiToUcs(Record.BrandText, Brand);
  return kTrue;
}

// The first GUID extension block naming the capability record. Blocks too
// short to hold the GUID and the flag byte are passed over unread.
const UINT8* FindCapabilityHob() {
  VOID* Cursor = FindConfigTable(ServiceSystemTable(), kHobListGuid);
  if (Cursor == nullptr) return nullptr;
  while (!IsError(NextHobOfType(EFI_HOB_TYPE_GUID_EXTENSION, &Cursor))) {
    const auto* Hob = static_cast<const EFI_HOB_GUID_TYPE*>(Cursor);
    if (Hob->Header.HobLength <= kCpuCapabilityFlagOffset) continue;
    if (CompareBytes(&Hob->Name, &kCpuCapabilityHobGuid, sizeof(EFI_GUID)) == 0)
      return static_cast<const UINT8*>(Cursor);
  }
  return nullptr;
}

const CHAR8* CodeNameText(UINT8 CodeName) {
  constexpr const CHAR8* kCodeNames[] = {"Unknown",   "Clarksfield", "Lynnfield", "Auburndale",
                                         "Havendale", "Arrandale",   "Clarkdale"};
  return CodeName < sizeof(kCodeNames) / sizeof(kCodeNames[0]) ? kCodeNames[CodeName] : kCodeNames[0];
}

// Null for a core count without a word.
const CHAR16* CoreCountWord(UINT8 Count) {
  struct CoreWord {
    UINT8 Count;
    const CHAR16* Word;
  };
  constexpr CoreWord kCoreWords[] = {{2, u"Dual"}, {4, u"Quad"}, {8, u"Octal"}, {0, nullptr}};
  const CoreWord* Entry = kCoreWords;
  while (Entry->Word != nullptr && Entry->Count != Count) ++Entry;
  return Entry->Word;
}

// "= 999 MHz" below 1000 MHz; from 1000 on the gigahertz with exactly three
// decimals, truncated: 1066 -> "= 1.066 GHz", 2000 -> "= 2.000 GHz".
VOID PrintSpeed(EFI_HII_HANDLE HiiHandle, STRING_REF Token, UINT32 Megahertz) {
  if (Megahertz < 1000) {
    PrintToToken(HiiHandle, Token, u"= %d MHz", UINT64(Megahertz));
    return;
  }
  PrintToToken(HiiHandle, Token, u"= %d.%03d GHz", UINT64(Megahertz / 1000), UINT64(Megahertz % 1000));
}

VOID InsertFrequencyEntry(const FrequencyEntry& Entry, UINT16 Megahertz, EFI_HII_HANDLE HiiHandle) {
  PrintSpeed(HiiHandle, Entry.Value, Megahertz);
  if (gPage.DetailHii == nullptr) return;
  (void)InsertTextAtLabel(Entry.Prompt, Entry.Value, token::FrequencyHelp, Entry.Label, HiiHandle,
                          gPage.DetailHii);  // not examined
}

}  // namespace

// ---------------------------------------------------------------------------
// Initialisers
// ---------------------------------------------------------------------------

VOID ProcessorPageInit(EFI_HII_HANDLE HiiHandle, PageClass Class) {
  if (Class != kMainClass && Class != kAdvancedClass) return;
  gPage.SummaryHandle = HiiHandle;
  gPage.CapabilityHob = FindCapabilityHob();
  if (ProtocolPresent(kCpuInfoProtocolGuid))
    ProcessorSummary(nullptr, nullptr);
  else
    (void)WaitForProtocol(kCpuInfoProtocolGuid, ProcessorSummary);  // not examined
  (void)WaitForProtocol(kSetupPushTriggerProtocolGuid, ProcessorSetupPush);  // not examined
}

VOID ProcessorDetailInit(EFI_HII_HANDLE HiiHandle, PageClass Class) {
  if (Class != kMainClass) return;
  gPage.DetailHii = Locate<EFI_HII_PROTOCOL>();
  ProcessorDetail(HiiHandle);
}

// ---------------------------------------------------------------------------
// Summary and push (also notify functions)
// ---------------------------------------------------------------------------

VOID EFIAPI ProcessorSummary(EFI_EVENT Event, VOID* Context) {
  (void)Event;
  (void)Context;
  if (IsError(ReadSetupData(&SharedSetupCopy))) return;
  const CpuInfoRecord* Record = ReadCpuInfoRecord();
  if (Record == nullptr) return;
  const EFI_HII_HANDLE HiiHandle = gPage.SummaryHandle;

  // The brand as it stands, up to the 1023 characters a token text holds;
  // a null brand pointer leaves the processor's name unknown.
  if (Record->BrandText != nullptr) PrintToToken(HiiHandle, token::Brand, u"%a", Record->BrandText);
  if (Record->CapabilityA == 0) PrintToToken(HiiHandle, token::CapabilityA, kNotSupported);
  // The unsigned 32-bit speed printed whole ("%d" would show 2^31 MHz and more as negative).
  PrintToToken(HiiHandle, token::Speed, u"%ld MHz", UINT64(Record->Speed));
  PrintToToken(HiiHandle, token::Identifier, u"%x", UINT64(Record->Identifier));
  if (Record->SecondIdentifier != 0)
    PrintToToken(HiiHandle, token::SecondIdentifier, u"%x", UINT64(Record->SecondIdentifier));
  if (const CHAR16* Word = CoreCountWord(Record->CoreCount))
    PrintToToken(HiiHandle, token::CoreWord, u"%s", Word);
  if (gPage.CapabilityHob == nullptr || gPage.CapabilityHob[kCpuCapabilityFlagOffset] == 0)
    PrintToToken(HiiHandle, token::CapabilityB, kNotSupported);
  PrintToToken(HiiHandle, token::CodeName, u"%a",
               CodeNameText(SharedSetupCopy.Bytes[SetupField::ProcessorCodeName]));
}

VOID EFIAPI ProcessorSetupPush(EFI_EVENT Event, VOID* Context) {
  (void)Event;
  (void)Context;
  if (IsError(ReadSetupData(&SharedSetupCopy))) return;
  SetupValueSinkProtocol* Sink = Locate<SetupValueSinkProtocol>();
  if (Sink == nullptr) return;
  (void)Sink->Write(Sink, kPushCode14, SharedSetupCopy.Bytes[SetupField::SetupPushValue8490]);  // ignored
  (void)Sink->Write(Sink, kPushCode13, SharedSetupCopy.Bytes[SetupField::SetupPushValue8480]);  // ignored
}

// ---------------------------------------------------------------------------
// Detail
// ---------------------------------------------------------------------------

VOID ProcessorDetail(EFI_HII_HANDLE HiiHandle) {
  const CpuInfoRecord* Record = ReadCpuInfoRecord();
  if (Record == nullptr) return;
  CHAR16 Brand[kBrandCharacters];
  if (WidenBrand(*Record, Brand)) PrintToToken(HiiHandle, token::DetailBrand, u"= %s", Brand);
  PrintToToken(HiiHandle, token::DetailCores, u"= %d", UINT64(Record->CoreCount));
  PrintToToken(HiiHandle, token::Identifier, u"= %x", UINT64(Record->Identifier));
  PrintSpeed(HiiHandle, token::DetailSpeed, Record->Speed);
  ProcessorFrequencyEntries(*Record, HiiHandle);
}

// Both entries, or none: a frequency the registers could not give is not
// shown as "0 MHz".
VOID ProcessorFrequencyEntries(const CpuInfoRecord& Record, EFI_HII_HANDLE HiiHandle) {
  if (!ProtocolPresent(kFrequencyEntriesGateProtocolGuid)) return;
  UINT16 Low = 0;
  UINT16 High = 0;
  if (!ReadRatioFrequencies(&Low, &High, Record.BusClock)) return;
  InsertFrequencyEntry(kLowFrequencyEntry, Low, HiiHandle);
  InsertFrequencyEntry(kHighFrequencyEntry, High, HiiHandle);
}

// Low = 2L x B / 8 and high = (2H, plus 1 for a half ratio) x B / 8, in
// unsigned 32-bit arithmetic, stored as 16 bits: L 9, B 533 -> 1199.
BOOLEAN ReadRatioFrequencies(UINT16* Low, UINT16* High, UINT32 BusClock) {
  if ((ReadMsr(kPlatformIdMsr) & kRatiosUnreadableBit) != 0) return kFalse;
  const UINT64 Ratios = ReadMsr(kRatioMsr);
  const UINT32 LowRatio = UINT32(Ratios >> 40) & 0xFF;
  const UINT32 HighRatio = UINT32(Ratios >> 8) & 0xFF;
  const UINT32 HalfStep = (ReadMsr(kPerformanceStatusMsr) & kHalfRatioBit) != 0 ? 1 : 0;
  *Low = UINT16((2 * LowRatio * BusClock) / 8);
  *High = UINT16(((2 * HighRatio + HalfStep) * BusClock) / 8);
  return kTrue;
}
