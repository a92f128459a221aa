#include "status_code_hook.h"

namespace {

// Layout of a debug string record: the 20-byte status-code data header
// {UINT16 HeaderSize, UINT16 Size, GUID Type}, the UINT32 string type at 20,
// the text pointer at 24 and the text itself from offset 32.
constexpr UINTN kRecordTextOffset = 32;
// Upper bound for the text scan: at most 2048 - 32 = 2016 bytes are read, so a missing terminator
// cannot make it run on.
constexpr UINTN kRecordSize = 2048;

// One bit per deviation, so a single record can carry several. A new bit also needs an entry in
// kFaultNames, or the report would count the record as malformed without saying why.
enum RecordFault : UINT32 {
  kFaultType = 1u << 0,
  kFaultValue = 1u << 1,
  kFaultInstance = 1u << 2,
  kFaultCallerId = 1u << 3,
  kFaultNoData = 1u << 4,
  kFaultHeaderSize = 1u << 5,
  kFaultDataSize = 1u << 6,
  kFaultGuid = 1u << 7,
  kFaultStringType = 1u << 8,
  kFaultPointer = 1u << 9,
  kFaultUnterminated = 1u << 10,
};

constexpr struct {
  UINT32 Fault;
  const char* Name;
} kFaultNames[] = {
    {kFaultType, "type!=3"},
    {kFaultValue, "value!=0x3000000"},
    {kFaultInstance, "instance!=0"},
    {kFaultCallerId, "caller-id-not-null"},
    {kFaultNoData, "no-data"},
    {kFaultHeaderSize, "header-size!=20"},
    {kFaultDataSize, "size!=12"},
    {kFaultGuid, "type-guid"},
    {kFaultStringType, "string-type!=0"},
    {kFaultPointer, "pointer!=record+32"},
    {kFaultUnterminated, "text-unterminated"},
};

// Records past the eighth only raise the count. With a boot name of 11 characters, a fully escaped
// head and tail make a DEBUG line of at most 242 characters, which fits the 255 a Text can hold;
// check this before raising the head or tail size.
constexpr UINTN kKeptRecords = 8;
constexpr UINTN kKeptHead = 72;  // characters kept from the start of a text
constexpr UINTN kKeptTail = 32;  // and from its end (where an overflow marker goes)

// Copies of the text rather than pointers into the record, which is gone by the time the report is
// printed.
struct KeptRecord {
  UINT32 Faults;
  UINTN Length;
  char Head[kKeptHead + 1];
  char Tail[kKeptTail + 1];
};

// Every text of the driver's well-formed records, one after the other,
// each ending with its NUL, for the dump.
constexpr UINTN kTextRoom = 16384;

struct HookState {
  EFI_STATUS_CODE_PROTOCOL* Original;  // the firmware's instance, if it had one
  UINT64 DriverBase;
  UINT64 DriverEnd;
  UINTN DriverRecords;
  UINTN OtherRecords;
  KeptRecord Kept[kKeptRecords];
  char Texts[kTextRoom];
  UINTN TextBytes;
  UINTN TextCount;
  UINTN TextsDropped;  // texts that did not fit
};
constinit HookState gHook{};

// Returns the faults as a bit mask, 0 for a well-formed record. Kept may be null, in which case
// the record is checked but no text is stored; Kept->Faults is left to the caller.
UINT32 Examine(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
               const EFI_GUID* CallerId, const EFI_STATUS_CODE_DATA* Data, KeptRecord* Kept) {
  UINT32 Faults = 0;
  // Slots are reused after a reset, so old text is cleared before a path that stores none can
  // return.
  if (Kept != nullptr) {
    Kept->Length = 0;
    Kept->Head[0] = 0;
    Kept->Tail[0] = 0;
  }
  if (Type != 3) Faults |= kFaultType;
  if (Value != 0x03000000) Faults |= kFaultValue;
  if (Instance != 0) Faults |= kFaultInstance;
  if (CallerId != nullptr) Faults |= kFaultCallerId;
  // The checks below read through Data, so a null one ends here, keeping the faults found so far.
  if (Data == nullptr) return Faults | kFaultNoData;

  const auto* Bytes = reinterpret_cast<const UINT8*>(Data);
  if (Data->HeaderSize != 20) Faults |= kFaultHeaderSize;
  if (Data->Size != 12) Faults |= kFaultDataSize;
  if (!(Data->Type == app_guids::kStringData)) Faults |= kFaultGuid;
  UINT32 StringType = 0;
  UINT64 Pointer = 0;
  // Both fields are put together byte by byte, lowest first, which needs no struct for the
  // payload: bytes 78 56 34 12 give 0x12345678.
  for (UINTN I = 0; I < 4; ++I) StringType |= UINT32(Bytes[20 + I]) << (8 * I);
  for (UINTN I = 0; I < 8; ++I) Pointer |= UINT64(Bytes[24 + I]) << (8 * I);
  if (StringType != 0) Faults |= kFaultStringType;
  if (Pointer != reinterpret_cast<UINT64>(Bytes + kRecordTextOffset)) Faults |= kFaultPointer;

  // The text is read where the record says it is only when that is its own
  // offset 32; anything else is not followed.
  if ((Faults & kFaultPointer) == 0) {
    const char* TextStart = reinterpret_cast<const char*>(Bytes + kRecordTextOffset);
    UINTN Length = 0;
    while (Length < kRecordSize - kRecordTextOffset && TextStart[Length] != 0) ++Length;
    // Reaching the limit means no terminator was seen; the longest accepted text has 2015
    // characters.
    if (Length == kRecordSize - kRecordTextOffset) Faults |= kFaultUnterminated;
    if (Kept != nullptr) {
      Kept->Length = Length;
      const UINTN HeadLength = Length < kKeptHead ? Length : kKeptHead;
      for (UINTN I = 0; I < HeadLength; ++I) Kept->Head[I] = TextStart[I];
      Kept->Head[HeadLength] = 0;
      // The tail covers only what the head left out, so the two never overlap. Length 100 keeps 72
      // + 28 characters, the whole text; length 200 keeps 0 to 71 and 168 to 199.
      UINTN TailLength = Length - HeadLength;
      if (TailLength > kKeptTail) TailLength = kKeptTail;
      for (UINTN I = 0; I < TailLength; ++I) Kept->Tail[I] = TextStart[Length - TailLength + I];
      Kept->Tail[TailLength] = 0;
    }
  }
  return Faults;
}

VOID KeepText(const EFI_STATUS_CODE_DATA* Data) {
  const char* Text = reinterpret_cast<const char*>(Data) + kRecordTextOffset;
  UINTN Length = 0;
  while (Text[Length] != 0) ++Length;
  if (Length + 1 > kTextRoom - gHook.TextBytes) {
    ++gHook.TextsDropped;
    return;
  }
  for (UINTN I = 0; I <= Length; ++I) gHook.Texts[gHook.TextBytes + I] = Text[I];
  gHook.TextBytes += Length + 1;
  ++gHook.TextCount;
}

EFI_STATUS EFIAPI HookReportStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                       UINT32 Instance, const EFI_GUID* CallerId,
                                       const EFI_STATUS_CODE_DATA* Data) {
  const UINT64 Caller = reinterpret_cast<UINT64>(__builtin_return_address(0));
  if (Caller >= gHook.DriverBase && Caller < gHook.DriverEnd) {
    KeptRecord* Kept = gHook.DriverRecords < kKeptRecords ? &gHook.Kept[gHook.DriverRecords] : nullptr;
    const UINT32 Faults = Examine(Type, Value, Instance, CallerId, Data, Kept);
    if (Kept != nullptr) Kept->Faults = Faults;
    ++gHook.DriverRecords;
    if ((Faults & (kFaultNoData | kFaultPointer | kFaultUnterminated)) == 0) KeepText(Data);
  } else {
    ++gHook.OtherRecords;
  }
  if (gHook.Original != nullptr)
    return gHook.Original->ReportStatusCode(Type, Value, Instance, CallerId, Data);
  return EFI_SUCCESS;
}

constinit EFI_STATUS_CODE_PROTOCOL gHookProtocol{&HookReportStatusCode};

}  // namespace

bool InstallStatusCodeHook(EFI_BOOT_SERVICES* Bs) {
  const EFI_GUID* Guid = &app_guids::kStatusCode;
  Text Detail;
  VOID* Existing = nullptr;
  EFI_STATUS Status = Bs->LocateProtocol(Guid, nullptr, &Existing);
  if (IsError(Status)) {
    EFI_HANDLE Handle = nullptr;
    Status = Bs->InstallProtocolInterface(&Handle, Guid, EFI_NATIVE_INTERFACE, &gHookProtocol);
    Detail.S("firmware has none; installed on a new handle, status ").X(Status);
  } else {
    // The firmware's instance: find its handle and put the hook in its place.
    UINTN Count = 0;
    EFI_HANDLE* Handles = nullptr;
    EFI_HANDLE Owner = nullptr;
    if (!IsError(Bs->LocateHandleBuffer(ByProtocol, Guid, nullptr, &Count, &Handles))) {
      for (UINTN I = 0; I < Count && Owner == nullptr; ++I) {
        VOID* Interface = nullptr;
        // Several handles may carry the protocol; the one wanted holds the very instance
        // LocateProtocol returned, because ReinstallProtocolInterface needs the handle and old
        // interface to match.
        if (!IsError(Bs->HandleProtocol(Handles[I], Guid, &Interface)) && Interface == Existing)
          Owner = Handles[I];
      }
      (void)Bs->FreePool(Handles);
    }
    // Set before the swap, so that a call arriving as soon as the hook is in place is already
    // passed on.
    gHook.Original = static_cast<EFI_STATUS_CODE_PROTOCOL*>(Existing);
    Status = Owner == nullptr ? EFI_NOT_FOUND
                              : Bs->ReinstallProtocolInterface(Owner, Guid, Existing, &gHookProtocol);
    Detail.S("firmware has ").U(Count).S(" instance(s); replaced the first, status ").X(Status);
  }
  VOID* Found = nullptr;
  // The verdict rests on what a fresh lookup returns, not on Status, which is only printed in the
  // detail.
  const bool Ok = !IsError(Bs->LocateProtocol(Guid, nullptr, &Found)) && Found == &gHookProtocol;
  Check("status-code-hook", Ok, Detail);
  return Ok;
}

VOID SetDriverImageRange(UINT64 Base, UINT64 Size) {
  gHook.DriverBase = Base;
  gHook.DriverEnd = Base + Size;
}

VOID ResetDriverRecords() {
  gHook.DriverRecords = 0;
  gHook.OtherRecords = 0;
  gHook.TextBytes = 0;
  gHook.TextCount = 0;
  gHook.TextsDropped = 0;
}

VOID ReportDriverRecords() {
  Text Detail;
  // Reported as INFO, so a boot without driver records changes neither the passed nor the failed
  // count.
  if (gHook.DriverRecords == 0) {
    Detail.S("no debug messages emitted (other callers: ").U(gHook.OtherRecords).C(')');
    Info("debug-records", Detail);
    return;
  }
  const UINTN Kept = gHook.DriverRecords < kKeptRecords ? gHook.DriverRecords : kKeptRecords;
  UINTN Malformed = 0;
  UINT32 FirstFaults = 0;
  for (UINTN I = 0; I < Kept; ++I) {
    if (gHook.Kept[I].Faults == 0) continue;
    // Only the first malformed record has its faults named; later ones just add to the count.
    if (Malformed++ == 0) FirstFaults = gHook.Kept[I].Faults;
  }
  Detail.U(gHook.DriverRecords).S(" record(s), ").U(Malformed).S(" malformed");
  if (FirstFaults != 0) {
    Detail.S(":");
    // Prints a name for each bit set: 0x60 gives "header-size!=20 size!=12".
    for (const auto& Entry : kFaultNames)
      if (FirstFaults & Entry.Fault) Detail.C(' ').S(Entry.Name);
  }
  if (gHook.DriverRecords > Kept) Detail.S(" (first ").U(Kept).S(" examined)");
  Check("debug-records", Malformed == 0, Detail);
  // Texts follow the verdict in order of arrival, including those of malformed records, whose text
  // is empty if it was not read.
  for (UINTN I = 0; I < Kept; ++I) {
    const KeptRecord& R = gHook.Kept[I];
    ReportDebugText(R.Head, R.Tail, R.Length);
  }
}

VOID WriteDriverTexts(DumpWriter& W) {
  W.U32(UINT32(gHook.TextCount));
  W.U32(UINT32(gHook.TextsDropped));
  for (UINTN At = 0; At < gHook.TextBytes;) {
    UINTN Length = 0;
    while (gHook.Texts[At + Length] != 0) ++Length;
    W.U32(UINT32(Length));
    W.Bytes(gHook.Texts + At, Length);
    At += Length + 1;
  }
}
