#include "pages/log_pages.h"

#include "services/pool_buffer.h"
#include "setup/form_sets.h"
#include "services/log_provider_protocol.h"
#include "services/platform_protocols.h"
#include "services/services.h"
#include "setup/setup_data.h"
#include "format/format.h"
#include "format/memory_helpers.h"
#include "format/text_helpers.h"
#include "forms/opcodes.h"
#include "forms/string_tokens.h"

namespace {

constexpr UINTN kLogTypeCount = 5;

// Set by LogPageInit for the callbacks of the rest of the boot.
struct LogPagesModule {
  EFI_HII_HANDLE HiiHandle;
  EFI_HII_PROTOCOL* Hii;
  LogProviderProtocol* Provider;
  // Lines inserted at each log's label since it was last emptied, by type - 1.
  UINTN Listed[kLogTypeCount];
};
constinit LogPagesModule gLogs{};

enum class DateForm : UINT8 {
  A,  // "07/08/2010  09:15:02   "
  B,  // "07/08/2010    09:15:02"
};

enum class SecondColumn : UINT8 {
  Description,
  Blank,  // " "
  Codes,  // the UINT16s at bytes 14, 12 and 10 as "0012  00ab:0001"
};

struct LogLayout {
  UINT32 Type;
  UINT16 RecordSize;
  UINT16 DescriptionOffset;  // UINT16 string token of the provider
  EFI_FORM_LABEL Label;
  DateForm Date;
  BOOLEAN DescriptionAfterDate;  // the first column is the date followed by the description
  SecondColumn Second;
  UINTN HasEntriesField;  // 0: the log has no has-entries byte
  BOOLEAN OnlyErrorsFail;  // a copy fails only with an error status (else with any status but success)
};

// The logs the browser can clear, with the gate byte of the working copy.
struct ClearKey {
  UINT16 Key;
  UINTN GateField;
  UINT32 Type;
  CHAR16 Letter;
};

extern const LogLayout kLogLayouts[kLogTypeCount];
extern const ClearKey kClearKeys[3];
// LogPageInit lists these in this order; type 2 follows when it exists.
constexpr UINT32 kInitialListOrder[] = {1, 3, 5, 4};
constexpr UINT32 kOptionalLogType = 2;

constexpr UINT16 kFirstClearKey = 208;
constexpr UINT16 kLastClearKey = 216;

constexpr STRING_REF kEmptyLogText = 1393;
constexpr STRING_REF kEmptyLogValue = 201;
constexpr CHAR16 kBlank[] = u" ";

constexpr CHAR16 kDateFormA[] = u"%02d/%02d/%d  %02d:%02d:%02d   ";
constexpr CHAR16 kDateFormB[] = u"%02d/%02d/%d    %02d:%02d:%02d";
constexpr CHAR16 kCodesFormat[] = u"%04x  %04x:%04x";

// The description is fetched with a length of 800 bytes: at most 399
// characters and the terminator.
constexpr UINTN kDescriptionBufferSize = 1600;
constexpr UINTN kDescriptionFetchBytes = 800;
constexpr UINTN kDescriptionFetchChars = kDescriptionFetchBytes / sizeof(CHAR16);
// The longest date text (a 5-digit year, 3-digit fields) is 29 characters;
// the first column is that date followed by the longest description.
constexpr UINTN kLongestDate = 29;
constexpr UINTN kLineChars = kLongestDate + kDescriptionFetchChars;

// A removal takes at most this many op-codes after the label.
constexpr UINT16 kRemovalCount = 255;

const LogLayout* LayoutOf(UINT32 Type) {
  for (const LogLayout& Log : kLogLayouts)
    if (Log.Type == Type) return &Log;
  return nullptr;
}

UINTN& ListedAt(const LogLayout& Log) { return gLogs.Listed[Log.Type - 1]; }

VOID LogListBuild(UINT32 Type);
VOID SetClearGates(SETUP_DATA& Record);

}  // namespace

VOID LogPageInit(EFI_HII_HANDLE HiiHandle, PageClass Class) {
  if (Class != kMainPageClass) return;
  gLogs.HiiHandle = HiiHandle;
  gLogs.Hii = Locate<EFI_HII_PROTOCOL>();
  if (gLogs.Hii == nullptr) return;
  if (Locate<SettingStoreProtocol>() == nullptr) return;  // a precondition; none of its members is called
  gLogs.Provider = Locate<LogProviderProtocol>();
  if (gLogs.Provider == nullptr) return;
  for (UINTN& Lines : gLogs.Listed) Lines = 0;

  // A shorter stored record reads as extended with zeros, and the copy goes
  // back to "Setup" only when it was read.
  ZeroBytes(&SharedSetupCopy, sizeof SharedSetupCopy);
  const BOOLEAN Read = !IsError(ReadSetupData(&SharedSetupCopy));

  for (UINT32 Type : kInitialListOrder) LogListBuild(Type);
  UINT16 Size = 0;
  UINT16 ProviderHandle = 0;
  if (gLogs.Provider->GetEntries(kOptionalLogType, nullptr, &Size, &ProviderHandle) == EFI_UNSUPPORTED) {
    SharedSetupCopy.Bytes[SetupField::LogType2Present] = 0;  // no log, not even the empty-log line
  } else {
    SharedSetupCopy.Bytes[SetupField::LogType2Present] = 1;
    LogListBuild(kOptionalLogType);
  }

  // The clear gates return to 1 at every start, so a "Clear" the user left
  // in a saved record does not empty a log again. The shared copy was read
  // before the reset, so it carries the reset too.
  (void)UpdateSetupData(SetClearGates);  // not examined
  if (Read) {
    SetClearGates(SharedSetupCopy);
    (void)WriteSetupData(SharedSetupCopy);  // not examined
  }
  RegisterKeyRange(LogClearCallback, kFirstClearKey, kLastClearKey);
}

namespace {

VOID SetClearGates(SETUP_DATA& Record) {
  for (const ClearKey& Clear : kClearKeys) Record.Bytes[Clear.GateField] = 1;
}

UINT16 RecordU16(const UINT8* Record, UINTN Offset) { return PlatformRecordU16(Record, Offset); }

// The empty-log line; it counts as a listed line.
VOID LogEmptyLine(const LogLayout& Log) {
  if (!IsError(InsertTextAtLabel(kEmptyLogText, kEmptyLogValue, kEmptyLogValue, Log.Label, gLogs.HiiHandle,
                                 gLogs.Hii)))
    ++ListedAt(Log);
}

// The raw text of a description token of the provider's string package; a
// failed fetch gives an empty text. The text always ends inside the fetch
// length, whatever the database wrote.
VOID FetchDescription(EFI_HII_HANDLE ProviderHandle, STRING_REF Token, CHAR16* Description) {
  UINTN Length = kDescriptionFetchBytes;
  if (IsError(gLogs.Hii->GetString(gLogs.Hii, ProviderHandle, Token, kTrue, nullptr, &Length, Description))) {
    Description[0] = 0;
    return;
  }
  Description[kDescriptionFetchChars - 1] = 0;
}

// A new token of the page's form set holding Text. Tokens are handed out in
// ascending order; a failed write, token 0 or a token not above the last
// one of this list (numbers that wrapped around) means the form set has no
// tokens left, and nothing may be written over another string.
BOOLEAN NewToken(const CHAR16* Text, STRING_REF* Last, STRING_REF* Token) {
  *Token = 0;
  if (IsError(gLogs.Hii->NewString(gLogs.Hii, kAllLanguages, gLogs.HiiHandle, Token, Text))) return kFalse;
  if (*Token == 0 || *Token <= *Last) return kFalse;
  *Last = *Token;
  return kTrue;
}

// One entry as one line: the first column, the second and a blank help
// text, each in a new token. False when the form set had no tokens left.
BOOLEAN ListEntry(const LogLayout& Log, const UINT8* Record, EFI_HII_HANDLE ProviderHandle, CHAR16* Line,
                  CHAR16* Description, STRING_REF* Last) {
  const UINTN DateLength = FormatUcsN(Line, kLineChars, Log.Date == DateForm::A ? kDateFormA : kDateFormB,
                                      UINT64(Record[LogRecordField::Month]), UINT64(Record[LogRecordField::Day]),
                                      UINT64(RecordU16(Record, LogRecordField::Year)),
                                      UINT64(Record[LogRecordField::Hour]), UINT64(Record[LogRecordField::Minute]),
                                      UINT64(Record[LogRecordField::Second]));
  FetchDescription(ProviderHandle, RecordU16(Record, Log.DescriptionOffset), Description);
  if (Log.DescriptionAfterDate)
    (void)FormatUcsN(Line + DateLength, kLineChars - DateLength, u"%s", Description);  // cut at the line's end
  switch (Log.Second) {
    case SecondColumn::Description:
      break;
    case SecondColumn::Blank:
      UcsCopy(Description, kBlank);
      break;
    case SecondColumn::Codes:
      (void)FormatUcsN(Description, kDescriptionFetchChars, kCodesFormat, UINT64(RecordU16(Record, 14)),
                       UINT64(RecordU16(Record, 12)), UINT64(RecordU16(Record, 10)));
      break;
  }
  STRING_REF Text = 0;
  STRING_REF TextTwo = 0;
  STRING_REF Help = 0;
  if (!NewToken(Line, Last, &Text) || !NewToken(Description, Last, &TextTwo) || !NewToken(kBlank, Last, &Help))
    return kFalse;
  if (!IsError(InsertTextAtLabel(Text, TextTwo, Help, Log.Label, gLogs.HiiHandle, gLogs.Hii))) ++ListedAt(Log);
  return kTrue;
}

// Lists one log at its label: a line per whole record, in the provider's
// order, or the empty-log line. A log whose records cannot be copied leaves
// its label empty and its has-entries byte at 1.
VOID LogListBuild(UINT32 Type) {
  const LogLayout* Log = LayoutOf(Type);
  if (Log == nullptr) return;
  if (Log->HasEntriesField != 0) SharedSetupCopy.Bytes[Log->HasEntriesField] = 1;

  UINT16 Size = 0;
  UINT16 ProviderHandle = 0;
  (void)gLogs.Provider->GetEntries(Type, nullptr, &Size, &ProviderHandle);  // the size tells
  UINTN Count = Size / Log->RecordSize;  // a part record at the end is not listed
  if (Count == 0) {
    LogEmptyLine(*Log);
    if (Log->HasEntriesField != 0) SharedSetupCopy.Bytes[Log->HasEntriesField] = 0;
    return;
  }

  const PoolBuffer Records(Size);
  const PoolBuffer Description(kDescriptionBufferSize);
  if (Records.IsNull() || Description.IsNull()) return;
  UINT16 Copied = Size;
  const EFI_STATUS Status = gLogs.Provider->GetEntries(Type, Records.Get(), &Copied, &ProviderHandle);
  if (Log->OnlyErrorsFail ? IsError(Status) : Status != EFI_SUCCESS) return;
  // Records the provider says it did not copy are not read.
  if (Copied < Size) Count = Copied / Log->RecordSize;

  CHAR16 Line[kLineChars];
  STRING_REF Last = 0;
  for (UINTN i = 0; i < Count; ++i) {
    const UINT8* Record = Records.Get<UINT8>() + i * Log->RecordSize;
    if (!ListEntry(*Log, Record, ProviderHandle, Line, Description.Get<CHAR16>(), &Last)) {
      (void)DebugMessage(kDebugInfo, "Log %d: %d of %d entries listed; the form set has no string tokens left\n",
                         UINT64(Type), UINT64(i), UINT64(Count));
      break;
    }
  }
}

// Removes every line listed at the log's label, as many removals of at most
// 255 op-codes as that takes (at least one), then empties the log.
VOID LogListClear(UINT32 Type, EFI_FORM_LABEL Label) {
  const LogLayout* Log = LayoutOf(Type);
  if (Log == nullptr) return;
  UINTN& Listed = ListedAt(*Log);
  do {
    (void)RemoveAtLabel(Label, kRemovalCount, gLogs.HiiHandle, gLogs.Hii);  // not examined
    Listed = Listed > kRemovalCount ? Listed - kRemovalCount : 0;
  } while (Listed > 0);
  (void)gLogs.Provider->Clear(Type);  // not examined: the rebuilt list shows what is left
}

}  // namespace

EFI_STATUS EFIAPI LogClearCallback(EFI_FORM_CALLBACK_PROTOCOL* This, UINT16 Key, EFI_IFR_DATA_ARRAY* Data,
                                   EFI_HII_CALLBACK_PACKET** Packet) {
  // Cleared, so that a key that writes no letter hands back none.
  CHAR16* Answer = nullptr;
  if (Packet != nullptr) {
    Answer = static_cast<CHAR16*>(PoolAllocZero(kAnswerPacketSize));
    *Packet = reinterpret_cast<EFI_HII_CALLBACK_PACKET*>(Answer);
  }
  if (Data == nullptr || Data->NvRamMap == nullptr) return EFI_SUCCESS;
  const auto* Working = static_cast<const UINT8*>(Data->NvRamMap);
  for (const ClearKey& Clear : kClearKeys) {
    if (Clear.Key != Key || Working[Clear.GateField] != 0) continue;
    const LogLayout* Log = LayoutOf(Clear.Type);
    LogListClear(Clear.Type, Log->Label);
    LogListBuild(Clear.Type);
    if (Answer != nullptr) Answer[0] = Clear.Letter;
  }
  return EFI_SUCCESS;
}

namespace {

constexpr LogLayout kLogLayouts[kLogTypeCount] = {
    // Type, record size, description at, label, date, description after the date, second column, has-entries byte
    {1, 12, 10, 0x5000, DateForm::B, kFalse, SecondColumn::Description, SetupField::LogHasEntries1, kFalse},
    {2, 84, 14, 0x5400, DateForm::A, kTrue, SecondColumn::Blank, 0, kFalse},
    {3, 76, 74, 0x5200, DateForm::B, kFalse, SecondColumn::Description, SetupField::LogHasEntries3, kFalse},
    {4, 16, 12, 0x5100, DateForm::A, kFalse, SecondColumn::Description, SetupField::LogHasEntries4, kTrue},
    {5, 48, 16, 0x5300, DateForm::A, kTrue, SecondColumn::Codes, 0, kFalse},
};

constexpr ClearKey kClearKeys[3] = {
    {211, SetupField::LogClearGate1, 1, u'P'},
    {208, SetupField::LogClearGate4, 4, u'B'},
    {210, SetupField::LogClearGate3, 3, u'T'},
};

}  // namespace
