// Memory information page.
//
// The summary (main and chipset pages) shows the total size with the DDR
// generation and clock, and the main page the size of each module; it reads
// the memory controller's registers when the controller sits in the
// processor package, else the platform's memory information block. The
// detail (main page) shows type, lowest speed, channel mode and sizes from
// the data hub's memory records, and the usable memory from the memory map;
// it formats with the second engine (PrintUcs) into 128-byte buffers.
#include "pages/memory_page.h"

#include "services/cpu.h"
#include "services/data_hub.h"
#include "services/memory_info.h"
#include "services/services.h"
#include "setup/setup_data.h"
#include "services/pool_buffer.h"
#include "format/arith64.h"
#include "format/memory_helpers.h"
#include "format/print_ucs.h"
#include "forms/string_tokens.h"

namespace {

// Kept for the driver's lifetime: a second detail run goes on from where the
// first one's data hub walk ended, and can only lower the lowest speed.
struct MemoryPageState {
  UINT16 LowestSpeed;     // MHz; kNoSpeed until a record names a speed
  UINT64 MonotonicCount;  // the data hub record to read next (0: the first)
};

constexpr UINT16 kNoSpeed = 0xFFFF;
constinit MemoryPageState g{kNoSpeed, 0};

constexpr PageClass kMainPage = 1;
constexpr PageClass kChipsetPage = 4;
constexpr UINT64 kDdrGeneration = 3;
constexpr UINT8 kFourSocketBoard = 7;  // BoardId of the board whose second modules are shown

namespace Token {
constexpr STRING_REF Total = 916;
constexpr STRING_REF SlotA0 = 923;  // channel 0, first module
constexpr STRING_REF SlotA1 = 924;  // channel 0, second module
constexpr STRING_REF SlotB0 = 925;  // channel 1, first module
constexpr STRING_REF SlotB1 = 926;  // channel 1, second module
constexpr STRING_REF Type = 1008;
constexpr STRING_REF Speed = 1004;
constexpr STRING_REF ChannelMode = 1006;
constexpr STRING_REF Device1Size = 1474;
constexpr STRING_REF Device3Size = 1475;
constexpr STRING_REF ArraySize = 82;
constexpr STRING_REF Usable = 1002;
}  // namespace Token

// Processors with the memory controller in their package (family 6, models
// 0x1F and 0x25): CPUID leaf 1 EAX masked with 0x0FFF0FF0.
constexpr UINT32 kSignatureMask = 0x0FFF0FF0;
constexpr UINT32 kControllerSignatures[] = {0x000106F0, 0x00020650};

// The memory controller's registers, 16 bits each. Sizes are cumulative,
// in 64 MB units: through the first module, and through the second (the
// channel's total).
constexpr UINT64 kFirstModuleEnd[kMemoryChannels] = {0xFED10202, 0xFED10602};
constexpr UINT64 kChannelEnd[kMemoryChannels] = {0xFED10206, 0xFED10606};
constexpr UINT64 kClockSetting = 0xFED12C20;
constexpr UINT16 kClockSettingMask = 0x07FF;
constexpr UINT64 kControllerUnitMb = 64;
constexpr UINT64 kMemoryInfoUnitMb = 32;

constexpr UINTN kDetailBufferSize = 128;  // bytes

// Records one detail run reads at most. The walk ends when the hub's count
// comes back to 0; a hub whose count never does (one that goes round its
// records again) would otherwise keep the boot here for ever, as a service
// that reports entries without end would keep the password page. A data hub
// holds far fewer records than this; the next run goes on from where this
// one stopped.
constexpr UINTN kMaxHubRecords = 65536;
// Sizes in MB are 64-bit: "%d" of the second engine would keep only their
// low 32 bits (a range of 4 PB and more would lose digits).
constexpr CHAR16 kSizeFormat[] = u"= %ld MB";

// Tables, defined at the end.
extern const UINT16 kClockTable[20];
extern const UINT64 kClockTableMhz[5];
extern const UINT64 kClockCodeMhz[4];
struct MemoryTypeName {
  UINT32 Type;
  const CHAR16* Name;
};
extern const MemoryTypeName kMemoryTypeNames[5];

// The summary's figures, from either source.
struct MemoryLayout {
  UINT16 FirstModule[kMemoryChannels];
  UINT16 SecondModule[kMemoryChannels];
  UINT16 ChannelTotal[kMemoryChannels];
  UINT64 UnitMb;
  UINT64 ClockMhz;
};

BOOLEAN ReadMemoryLayout(MemoryLayout* Layout);
VOID PrintModule(EFI_HII_HANDLE HiiHandle, STRING_REF Token, UINT16 Size, UINT64 UnitMb);
VOID MemoryDetail(EFI_HII_HANDLE HiiHandle);

}  // namespace

// ---------------------------------------------------------------------------
// The summary
// ---------------------------------------------------------------------------

VOID MemoryPageSummary(EFI_HII_HANDLE HiiHandle, PageClass Class) {
  if (Class != kMainPage && Class != kChipsetPage) return;
  MemoryLayout L;
  // Neither the controller nor the information block: nothing is shown
  // rather than a size of 0.
  if (!ReadMemoryLayout(&L)) return;

  const UINT64 TotalMb = (UINT64(L.ChannelTotal[0]) + L.ChannelTotal[1]) * L.UnitMb;
  PrintToToken(HiiHandle, Token::Total, u"%4ld MB (DDR%1d:%4ld MHz)", TotalMb, kDdrGeneration,
               L.ClockMhz);
  if (Class != kMainPage) return;

  (void)ReadSetupData(&SharedSetupCopy);  // not examined: a failed read keeps the previous copy
  PrintModule(HiiHandle, Token::SlotA0, L.FirstModule[0], L.UnitMb);
  PrintModule(HiiHandle, Token::SlotB0, L.FirstModule[1], L.UnitMb);
  if (SharedSetupCopy.Bytes[SetupField::BoardId] == kFourSocketBoard) {
    PrintModule(HiiHandle, Token::SlotA1, L.SecondModule[0], L.UnitMb);
    PrintModule(HiiHandle, Token::SlotB1, L.SecondModule[1], L.UnitMb);
  }
}

VOID MemoryDetailInit(EFI_HII_HANDLE HiiHandle, PageClass Class) {
  if (Class == kMainPage) MemoryDetail(HiiHandle);
}

namespace {

UINT64 ClockFromSetting(UINT16 Setting) {
  const UINT16 Value = Setting & kClockSettingMask;
  for (UINTN i = 0; i < sizeof(kClockTable) / sizeof(kClockTable[0]); ++i)
    if (kClockTable[i] == Value) return kClockTableMhz[i / 4];
  return 0;
}

UINT64 ClockFromCode(UINT8 Code) {
  return Code < sizeof(kClockCodeMhz) / sizeof(kClockCodeMhz[0]) ? kClockCodeMhz[Code] : 0;
}

BOOLEAN ControllerInPackage() {
  UINT32 Eax = 0;
  UINT32 SubLeaf = 0;
  Cpuid(1, &Eax, nullptr, &SubLeaf, nullptr);
  for (UINT32 Signature : kControllerSignatures)
    if ((Eax & kSignatureMask) == Signature) return kTrue;
  return kFalse;
}

VOID ReadControllerRegisters(MemoryLayout* L) {
  for (UINTN c = 0; c < kMemoryChannels; ++c) {
    L->FirstModule[c] = MmioRead16(kFirstModuleEnd[c]);
    L->ChannelTotal[c] = MmioRead16(kChannelEnd[c]);
    L->SecondModule[c] = UINT16(L->ChannelTotal[c] - L->FirstModule[c]);
  }
  L->UnitMb = kControllerUnitMb;
  L->ClockMhz = ClockFromSetting(MmioRead16(kClockSetting));
}

// Module sizes are doubled into 32 MB units, kept to 16 bits.
BOOLEAN ReadMemoryInfoBlock(MemoryLayout* L) {
  const MemoryInfoProtocol* Interface = Locate<MemoryInfoProtocol>();
  if (Interface == nullptr) return kFalse;
  MemoryInfoProtocol Block;
  MoveBytes(&Block, Interface, sizeof Block);  // a block of data at any alignment
  for (UINTN c = 0; c < kMemoryChannels; ++c) {
    L->FirstModule[c] = UINT16(Block.ModuleSize[c][0] * 2);
    L->SecondModule[c] = UINT16(Block.ModuleSize[c][1] * 2);
    L->ChannelTotal[c] = UINT16(L->FirstModule[c] + L->SecondModule[c]);
  }
  L->UnitMb = kMemoryInfoUnitMb;
  L->ClockMhz = ClockFromCode(Block.ClockCode);
  return kTrue;
}

BOOLEAN ReadMemoryLayout(MemoryLayout* Layout) {
  if (!ControllerInPackage()) return ReadMemoryInfoBlock(Layout);
  ReadControllerRegisters(Layout);
  return kTrue;
}

VOID PrintModule(EFI_HII_HANDLE HiiHandle, STRING_REF Token, UINT16 Size, UINT64 UnitMb) {
  PrintToToken(HiiHandle, Token, u"%4ld MB (DDR%1d)", UINT64(Size) * UnitMb, kDdrGeneration);
}

}  // namespace

// ---------------------------------------------------------------------------
// Usable memory from the memory map
// ---------------------------------------------------------------------------

namespace {

constexpr UINT64 kOneMb = 0x100000;
constexpr UINT64 kFourGb = 0x100000000;
constexpr UINT64 kPageSize = 4096;

BOOLEAN IsUsable(const EFI_MEMORY_DESCRIPTOR& D) {
  if (D.PhysicalStart < kOneMb) return kFalse;
  switch (D.Type) {
    case EfiReservedMemoryType:
    case EfiUnusableMemory:
    case EfiACPIMemoryNVS:
    case EfiMemoryMappedIO:
    case EfiMemoryMappedIOPortSpace:
    case EfiPalCode: return kFalse;
    default: return kTrue;
  }
}

// The usable memory in bytes into *Top; false (and *Top 0) when the map
// cannot be read.
BOOLEAN ReadUsableTop(UINT64* Top) {
  *Top = 0;
  EFI_MEMORY_DESCRIPTOR* Map = nullptr;
  UINTN MapSize = 0;
  UINTN DescriptorSize = 0;
  const EFI_STATUS Status = ReadMemoryMap(&Map, &MapSize, &DescriptorSize);
  const PoolBuffer Owner(Map);
  // A map read without a buffer is empty: no usable memory. A descriptor
  // size smaller than a descriptor (0 included) cannot be walked: the map
  // is unreadable.
  if (IsError(Status)) return kFalse;
  if (Map == nullptr) return kTrue;
  if (DescriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR)) return kFalse;

  const UINT16 Count = UINT16(MapSize / DescriptorSize);
  const UINT8* Bytes = Owner.Get<UINT8>();
  UINT64 LowTop = 0;
  UINT64 HighTop = 0;
  BOOLEAN HasHigh = kFalse;
  for (UINT16 i = 0; i < Count; ++i) {
    EFI_MEMORY_DESCRIPTOR D;
    MoveBytes(&D, Bytes + UINTN(i) * DescriptorSize, sizeof D);  // descriptors at any stride
    if (!IsUsable(D)) continue;
    const UINT64 End = D.PhysicalStart + Multiply64(D.NumberOfPages, kPageSize);
    if (D.PhysicalStart < kFourGb) {
      if (End > LowTop) LowTop = End;
    } else {
      HasHigh = kTrue;
      if (End > HighTop) HighTop = End;
    }
  }
  *Top = HasHigh ? LowTop + HighTop - kFourGb : LowTop;
  return kTrue;
}

}  // namespace

UINT64 MemoryMapTop() {
  UINT64 Top = 0;
  (void)ReadUsableTop(&Top);  // an unreadable map gives 0
  return Top;
}

// ---------------------------------------------------------------------------
// The detail, from the data hub's memory records
// ---------------------------------------------------------------------------

namespace {

// The texts of the detail: formatted with PrintUcs, written in every language.
struct DetailWriter {
  EFI_HII_PROTOCOL* Hii;
  EFI_HII_HANDLE HiiHandle;

  VOID Write(STRING_REF Token, const CHAR16* Text) const {
    WriteTokenText(Hii, HiiHandle, Token, Text);
  }
  VOID PrintNumber(STRING_REF Token, const CHAR16* Format, UINT64 Value) const {
    CHAR16 Text[kDetailBufferSize / sizeof(CHAR16)];
    (void)PrintUcs(Text, sizeof Text, Format, Value);
    Write(Token, Text);
  }
};

// Record fields are read byte by byte, little-endian: records may lie at
// any alignment.
UINT64 Field(const UINT8* Data, UINTN Offset, UINTN Width) {
  UINT64 Value = 0;
  for (UINTN i = Width; i > 0; --i) Value = ShiftLeft64(Value, 8) | Data[Offset + i - 1];
  return Value;
}

const CHAR16* MemoryTypeText(UINT32 Type) {
  const MemoryTypeName* Row = kMemoryTypeNames;
  while (Row->Type != 0 && Row->Type != Type) ++Row;
  return Row->Name;
}

const CHAR16* ChannelModeText(UINT8 Row, UINT8 Position, UINT8 Depth) {
  if (Row == 1 && Position == 0 && Depth == 0) return u"= Single";
  if (Row == 0 && Position == 0 && Depth == 0) return u"= Dual Asymmetric";
  return u"= Dual InterLeave";
}

// The size of an address range in MB; none (0) when start and end are equal.
UINT64 RangeMb(const UINT8* Data) {
  const UINT64 Start = Field(Data, MemoryRecord::StartAddress, 8);
  const UINT64 End = Field(Data, MemoryRecord::EndAddress, 8);
  return End == Start ? 0 : ShiftRight64(End - Start + 1, 20);
}
BOOLEAN HasRange(const UINT8* Data) {
  return Field(Data, MemoryRecord::StartAddress, 8) != Field(Data, MemoryRecord::EndAddress, 8);
}

VOID ShowDevice(const DetailWriter& Out, const UINT8* Data, UINT16 SubInstance) {
  Out.Write(Token::ChannelMode, ChannelModeText(Data[MemoryRecord::RowPosition],
                                                Data[MemoryRecord::InterleavePosition],
                                                Data[MemoryRecord::InterleaveDataDepth]));
  if (!HasRange(Data)) return;
  if (SubInstance == 1) Out.PrintNumber(Token::Device1Size, kSizeFormat, RangeMb(Data));
  if (SubInstance == 3) Out.PrintNumber(Token::Device3Size, kSizeFormat, RangeMb(Data));
}

VOID ShowLink(const DetailWriter& Out, const UINT8* Data) {
  const UINT16 Speed = UINT16(Field(Data, MemoryRecord::LinkSpeed, 2));
  if (Speed == 0) return;
  if (Speed < g.LowestSpeed) g.LowestSpeed = Speed;
  Out.Write(Token::Type, MemoryTypeText(UINT32(Field(Data, MemoryRecord::LinkMemoryType, 4))));
}

VOID ShowArray(const DetailWriter& Out, const UINT8* Data) {
  if (!HasRange(Data)) return;
  UINT64 UsableBytes = 0;
  const BOOLEAN MapRead = ReadUsableTop(&UsableBytes);
  Out.PrintNumber(Token::ArraySize, kSizeFormat, RangeMb(Data));
  // A map that was read is shown whatever it holds, less than 1 MB as
  // "= 0 MB"; one that cannot be read leaves the form set's text rather than
  // showing the failure as a size.
  if (MapRead) Out.PrintNumber(Token::Usable, kSizeFormat, ShiftRight64(UsableBytes, 20));
}

// A memory record of a known type whose data is too short for the fields
// of its type is skipped like a record of another type.
VOID ShowRecord(const DetailWriter& Out, const EFI_DATA_RECORD_HEADER* Record) {
  if (Record->DataRecordClass != EFI_DATA_RECORD_CLASS_DATA) return;
  if (!GuidEqual(Record->DataRecordGuid, kMemorySubClassGuid)) return;
  if (Record->RecordSize < MemoryRecord::DataOffset) return;
  const UINT8* Bytes = reinterpret_cast<const UINT8*>(Record);
  const UINT8* Subclass = Bytes + sizeof(EFI_DATA_RECORD_HEADER);
  const UINT8* Data = Bytes + MemoryRecord::DataOffset;
  const UINTN DataSize = Record->RecordSize - MemoryRecord::DataOffset;
  const UINT32 Type = UINT32(Field(Subclass, offsetof(EFI_SUBCLASS_TYPE1_HEADER, RecordType), 4));
  const UINT16 SubInstance = UINT16(Field(Subclass, offsetof(EFI_SUBCLASS_TYPE1_HEADER, SubInstance), 2));
  switch (Type) {
    case MemoryRecord::DeviceStartAddress:
      if (DataSize >= MemoryRecord::DeviceDataSize) ShowDevice(Out, Data, SubInstance);
      break;
    case MemoryRecord::ArrayLink:
      if (DataSize >= MemoryRecord::LinkDataSize) ShowLink(Out, Data);
      break;
    case MemoryRecord::ArrayStartAddress:
      if (DataSize >= MemoryRecord::ArrayDataSize) ShowArray(Out, Data);
      break;
    default: break;
  }
}

VOID MemoryDetail(EFI_HII_HANDLE HiiHandle) {
  EFI_DATA_HUB_PROTOCOL* Hub = Locate<EFI_DATA_HUB_PROTOCOL>();
  EFI_HII_PROTOCOL* Hii = Locate<EFI_HII_PROTOCOL>();
  if (Hub == nullptr || Hii == nullptr) return;
  const DetailWriter Out{Hii, HiiHandle};
  UINTN Read = 0;
  for (; Read < kMaxHubRecords; ++Read) {
    EFI_DATA_RECORD_HEADER* Record = nullptr;
    if (IsError(Hub->GetNextRecord(Hub, &g.MonotonicCount, nullptr, &Record))) break;
    if (Record != nullptr) ShowRecord(Out, Record);
    if (g.MonotonicCount == 0) break;
  }
  if (Read == kMaxHubRecords)
    (void)DebugMessage(kDebugInfo, "Memory: the data hub walk stopped after %d records\n", UINT64(Read));  // a report
  if (g.LowestSpeed != kNoSpeed) Out.PrintNumber(Token::Speed, u"= %d MHz", g.LowestSpeed);
}

// ---------------------------------------------------------------------------
// Tables
// ---------------------------------------------------------------------------

// Bits 10 to 0 of the clock setting; the position of the match divided by
// 4 picks the MHz.
constexpr UINT16 kClockTable[20] = {
    0x00C, 0x10C, 0x20C, 0x30C, 0x418, 0x518, 0x618, 0x718,  // 800
    0x010, 0x110, 0x210, 0x310, 0x420, 0x520, 0x620, 0x720,  // 1067
    0x014, 0x114, 0x214, 0x314,                              // 1333
};
constexpr UINT64 kClockTableMhz[5] = {800, 800, 1067, 1067, 1333};

constexpr UINT64 kClockCodeMhz[4] = {800, 1067, 1333, 1600};

// Ended by type 0, whose name is that of every other type.
constexpr MemoryTypeName kMemoryTypeNames[5] = {
    {18, u"= DDR SDRAM"},
    {19, u"= DDR2 SDRAM"},
    {20, u"= DDR2 FB-DIMM"},
    {24, u"= DDR3 SDRAM"},
    {0, u"= Other SDRAM"},
};

}  // namespace
