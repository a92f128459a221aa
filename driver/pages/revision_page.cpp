// Board, chipset and firmware revision strings. The revisions are variables
// that platform drivers leave under the global variable GUID; the video
// BIOS revision is asked of the video BIOS once per boot (interrupt 15h,
// function 5F01h) and kept in two volatile variables; the board's name and
// revision are bytes the platform keeps in "Setup".
#include "pages/revision_page.h"

#include "setup/setup_data.h"
#include "services/cpu.h"
#include "services/guids.h"
#include "services/legacy_bios.h"
#include "services/processor_protocols.h"
#include "services/protocol_events.h"
#include "services/services.h"
#include "format/memory_helpers.h"
#include "forms/string_tokens.h"

namespace {

struct RevisionPageState {
  // Set by the first run that finds the legacy BIOS: the video BIOS has
  // been asked in this boot.
  EFI_LEGACY_BIOS_PROTOCOL* LegacyBios;
};
constinit RevisionPageState gRevision{};

constexpr PageClass kMainClass = 1;

namespace token {
constexpr STRING_REF EmbeddedController = 733;
constexpr STRING_REF NorthBridge = 727;
constexpr STRING_REF NorthBridgeSecond = 739;
constexpr STRING_REF SouthBridge = 730;
constexpr STRING_REF VideoBios = 736;
constexpr STRING_REF BoardName = 882;
constexpr STRING_REF BoardRevision = 885;
}  // namespace token

constexpr CHAR16 kEcRev1Name[] = u"ECRev1";
constexpr CHAR16 kEcRev2Name[] = u"ECRev2";
constexpr CHAR16 kNbRevName[] = u"NBRev";
constexpr CHAR16 kSbRevName[] = u"SBRev";
constexpr CHAR16 kVideoRevHName[] = u"IgdVBIOSRevH";
constexpr CHAR16 kVideoRevLName[] = u"IgdVBIOSRevL";
constexpr UINT32 kVideoRevAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

constexpr UINT8 kVideoBiosInterrupt = 0x15;
constexpr UINT16 kVideoBiosRevisionFunction = 0x5F01;

// CPUID.1.EAX without the extended family; the second north bridge token
// ignores stepping and type as well.
constexpr UINT32 kSignatureMask = 0xFFFFF;
constexpr UINT32 kSecondTokenMask = 0x0FFF0FF0;
constexpr UINT32 kSecondTokenSignature = 0x106E0;

struct NbStepping {
  UINT32 Signature;
  UINT16 Revision;
  const CHAR8* Name;  // at most 17 characters
};

// Searched in this order; every matching row is written.
constexpr NbStepping NbSteppingTable[] = {
    {0x106F0, 0x00, "A0"}, {0x106F0, 0x01, "A3"},    {0x106F1, 0x01, "A4"}, {0x106F1, 0x08, "B0"},
    {0x20650, 0x08, "B0/B1"}, {0x20651, 0x10, "C0"}, {0x106E0, 0x00, "A0"}, {0x106E1, 0x01, "A1"},
    {0x106E1, 0x02, "A2"}, {0x106E3, 0x10, "B0"},    {0x106E5, 0x11, "B1"},
};

// Stepping words by revision; null where a revision has none. Revisions
// past the end have none either.
constexpr const CHAR16* kNbFallbackWords[] = {
    u"(A0 Stepping)", u"(A2 Stepping)", nullptr,          u"(A3 Stepping)",
    u"(B0 Stepping)", u"(B1 Stepping)", u"(B2 Stepping)", u"(B3 Stepping)",
};
constexpr const CHAR16* kSbWords[] = {
    u"(A0 Stepping)", nullptr,          u"(A1 Stepping)", u"(B0 Stepping)",
    u"(B1 Stepping)", u"(B2 Stepping)", u"(B3 Stepping)",
};

// Indexed by BoardId; an id past the end shows the name of id 0.
constexpr const CHAR8* BoardNameTable[] = {
    "Unknown",           "Red Fort",       "Paradise Hill",  "Leep Creek",      "Red Fort  STHI",
    "Paradise Hill STHI", "Leep Creek STHI", "Red Fort 4 SODIMM", "Electric Peak", "Buffalo Trail",
    "Oneonta Falls",     "Piketon",        "San Rafael",     "Whirlwind Peak",  "Red Fort S3 DOE",
};

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

// A revision variable read with the width of its destination; Default when
// the read fails (missing, or larger than the destination).
template <class T>
T ReadRevision(const CHAR16* Name, T Default) {
  T Value = Default;
  UINTN Size = sizeof(Value);
  if (IsError(GetVariable(Name, kGlobalVariableGuid, nullptr, &Size, &Value))) return Default;
  return Value;
}

template <UINTN N>
const CHAR16* WordOf(const CHAR16* const (&Words)[N], UINT16 Revision) {
  return Revision < N ? Words[Revision] : nullptr;
}

// The low four bits of the register's high byte become the high digit,
// those of its low byte the low digit: 0x3132 ("12") -> 0x12.
constexpr UINT8 PackedDigits(UINT16 Register) {
  return UINT8(((Register & 0x0F00) >> 4) | (Register & 0x000F));
}

// Once per boot: the first run that finds the legacy BIOS asks the video
// BIOS for its revision and publishes it in two volatile variables.
VOID QueryVideoBiosRevision() {
  if (gRevision.LegacyBios != nullptr) return;
  gRevision.LegacyBios = Locate<EFI_LEGACY_BIOS_PROTOCOL>();
  if (gRevision.LegacyBios == nullptr) return;
  EFI_IA32_REGISTER_SET Registers;
  ZeroBytes(&Registers, sizeof(Registers));
  Registers.X.AX = kVideoBiosRevisionFunction;
  (void)gRevision.LegacyBios->Int86(gRevision.LegacyBios, kVideoBiosInterrupt, &Registers);  // not tested
  const UINT8 RevH = PackedDigits(Registers.X.DX);
  const UINT8 RevL = PackedDigits(Registers.X.BX);
  (void)SetVariable(kVideoRevHName, kGlobalVariableGuid, kVideoRevAttributes, sizeof(RevH), &RevH);
  (void)SetVariable(kVideoRevLName, kGlobalVariableGuid, kVideoRevAttributes, sizeof(RevL), &RevL);
}

VOID WriteEmbeddedControllerRevision(EFI_HII_HANDLE HiiHandle) {
  const UINT8 Rev1 = ReadRevision<UINT8>(kEcRev1Name, 1);
  const UINT8 Rev2 = ReadRevision<UINT8>(kEcRev2Name, 0);
  PrintToToken(HiiHandle, token::EmbeddedController, u"%02X%a%02X", UINT64(Rev1), ".", UINT64(Rev2));
}

VOID WriteNorthBridgeRevision(EFI_HII_HANDLE HiiHandle) {
  const UINT16 Revision = ReadRevision<UINT16>(kNbRevName, 0);
  UINT32 Eax = 0, Ebx = 0, Ecx = 0, Edx = 0;
  Cpuid(1, &Eax, &Ebx, &Ecx, &Edx);
  const UINT32 Signature = Eax & kSignatureMask;

  BOOLEAN Matched = kFalse;
  for (const NbStepping& Row : NbSteppingTable) {
    if (Row.Signature != Signature || Row.Revision != Revision) continue;
    Matched = kTrue;
    PrintToToken(HiiHandle, token::NorthBridge, u"%02x [%S Stepping]", UINT64(Revision), Row.Name);
    if ((Signature & kSecondTokenMask) == kSecondTokenSignature)
      PrintToToken(HiiHandle, token::NorthBridgeSecond, u"%02x [%S Stepping]", UINT64(Revision), Row.Name);
  }
  if (Matched) return;
  if (const CHAR16* Word = WordOf(kNbFallbackWords, Revision)) {
    PrintToToken(HiiHandle, token::NorthBridge, u"%02x %s", UINT64(Revision), Word);
    return;
  }
  PrintToToken(HiiHandle, token::NorthBridge, u"%02x", UINT64(Revision));
  PrintToToken(HiiHandle, token::NorthBridgeSecond, u"%02x", UINT64(Revision));
}

VOID WriteSouthBridgeRevision(EFI_HII_HANDLE HiiHandle) {
  const UINT16 Revision = ReadRevision<UINT16>(kSbRevName, 0);
  if (const CHAR16* Word = WordOf(kSbWords, Revision))
    PrintToToken(HiiHandle, token::SouthBridge, u"%02x %s", UINT64(Revision), Word);
  else
    PrintToToken(HiiHandle, token::SouthBridge, u"%02x", UINT64(Revision));
}

VOID WriteVideoBiosRevision(EFI_HII_HANDLE HiiHandle) {
  const UINT8 RevL = ReadRevision<UINT8>(kVideoRevLName, 0);
  const UINT8 RevH = ReadRevision<UINT8>(kVideoRevHName, 0);
  PrintToToken(HiiHandle, token::VideoBios, u"%02X%02X", UINT64(RevH), UINT64(RevL));
}

// From the shared copy read again; a failed read leaves the copy as it was.
VOID WriteBoardTexts(EFI_HII_HANDLE HiiHandle) {
  (void)ReadSetupData(&SharedSetupCopy);  // not tested
  const UINT8 BoardId = SharedSetupCopy.Bytes[SetupField::BoardId];
  constexpr UINTN kBoardNames = sizeof(BoardNameTable) / sizeof(BoardNameTable[0]);
  PrintToToken(HiiHandle, token::BoardName, u"%S", BoardNameTable[BoardId < kBoardNames ? BoardId : 0]);
  // Hexadecimal, a blank before a single digit: fab 0 -> " 1", fab 9 -> " a".
  PrintToToken(HiiHandle, token::BoardRevision, u"%2x", UINT64(SharedSetupCopy.Bytes[SetupField::BoardFabId]) + 1);
}

}  // namespace

VOID RevisionPageInit(EFI_HII_HANDLE HiiHandle, PageClass Class) {
  if (Class != kMainClass) return;
  QueryVideoBiosRevision();
  WriteEmbeddedControllerRevision(HiiHandle);
  WriteNorthBridgeRevision(HiiHandle);
  WriteSouthBridgeRevision(HiiHandle);
  WriteVideoBiosRevision(HiiHandle);
  WriteBoardTexts(HiiHandle);
  (void)WaitForProtocol(kSetupPushTriggerProtocolGuid, SetupResyncNotify);  // not examined
}

VOID EFIAPI SetupResyncNotify(EFI_EVENT Event, VOID* Context) {
  (void)Event;
  (void)Context;
  (void)ReadSetupData(&SharedSetupCopy);  // not tested: a failed read keeps the copy
}
