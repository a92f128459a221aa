// Drive information: the SATA port page (class 4) names the drive on each
// port position with its capacity and whether it preserves software
// settings; the main page's drive summary (class 1) gives each port's
// capacity or optical drive type.
//
// Both find the drives the same way: every handle with the disk
// information protocol whose device path leads through PCI function 2 or 5
// (the chipset's two SATA controllers), asked where it sits (WhichIde) and
// for its 512-byte IDENTIFY data. No command is sent to a drive.
#include "pages/drive_info.h"

#include "services/pool_buffer.h"
#include "services/cpu.h"
#include "services/disk_info.h"
#include "services/services.h"
#include "setup/setup_data.h"
#include "format/arith64.h"
#include "format/format.h"
#include "format/memory_helpers.h"
#include "format/print_ucs.h"
#include "format/text_helpers.h"
#include "forms/string_tokens.h"

namespace {

constexpr PageClass kMainPage = 1;
constexpr PageClass kChipsetPage = 4;
constexpr UINTN kDebugDrives = 0x20;

constexpr UINT8 kFirstController = 2;   // PCI functions of the SATA controllers
constexpr UINT8 kSecondController = 5;
constexpr UINT32 kNoAnswer = 0xFFFFFFFF;  // WhichIde's outputs until it answers

// The SATA address map register, bus 0 device 31 function 2 offset 0x90 in
// the PCI Express configuration space at 0xF8000000: bits 7:6 both 0 is IDE mode.
constexpr UINT64 kSataAddressMap = 0xF80FA090;
constexpr UINT16 kSataModeBits = 0x00C0;

constexpr UINTN kTitleBufferSize = 256;
constexpr UINTN kValueBufferSize = 64;
constexpr UINTN kPortModelLength = 14;  // the port page's title keeps this much of the model
constexpr UINTN kTypeTextSize = 128;    // bytes, for an optical type's text
constexpr UINTN kIdeModeTextSize = 240;

namespace Token {
constexpr STRING_REF Port4 = 1235;
constexpr STRING_REF Port5 = 1237;
constexpr STRING_REF IdeModeText = 1238;
constexpr STRING_REF CdRom = 1239;
}  // namespace Token

// Tables, defined at the end.
constexpr UINTN kSataPositions = 7;  // positions 0 to 6 have tokens
extern const STRING_REF kSataTitleTokens[kSataPositions];
extern const STRING_REF kSataValueTokens[kSataPositions];
struct DrivePort {
  INT8 Port;  // -1 ends the table
  UINT32 Channel;
  UINT32 Device;
  STRING_REF Token;
};
extern const DrivePort kDrivePortTable[6];
struct OpticalType {
  STRING_REF Token;  // 0xFFFF ends the table
  const CHAR8* Pattern;
};
extern const OpticalType kOpticalTypeTable[13];

// What the device path says about a drive's controller.
struct ControllerNode {
  BOOLEAN Found;
  UINT8 Function;
};

enum class PathEnd : UINT8 { AnyEndType, EndOfPath };
ControllerNode FindControllerNode(const EFI_DEVICE_PATH_PROTOCOL* Path, PathEnd End);
BOOLEAN OnSataController(UINT8 Function);
BOOLEAN PortPageDrive(EFI_HII_HANDLE HiiHandle, EFI_DISK_INFO_PROTOCOL* DiskInfo, UINT8 Function,
                      BOOLEAN IdeMode, CHAR8* Title, CHAR8* Value);
VOID SummaryDrive(EFI_HII_HANDLE HiiHandle, EFI_HII_PROTOCOL* Hii, EFI_HANDLE Handle, UINT8* Identify);

}  // namespace

// ---------------------------------------------------------------------------
// The SATA port page
// ---------------------------------------------------------------------------

VOID SataPortPageInit(EFI_HII_HANDLE HiiHandle, PageClass Class) {
  if (Class != kChipsetPage) return;
  const PoolBuffer Title(kTitleBufferSize);
  const PoolBuffer Value(kValueBufferSize);
  if (Title.IsNull() || Value.IsNull()) return;
  const BOOLEAN IdeMode = (MmioRead16(kSataAddressMap) & kSataModeBits) == 0;

  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  if (IsError(LocateHandleBuffer(kDiskInfoProtocolGuid, &Count, &Handles))) Count = 0;
  const PoolBuffer HandleBuffer(Handles);

  for (UINTN i = 0; i < Count; ++i) {
    VOID* Path = nullptr;
    if (IsError(HandleProtocol(Handles[i], kDevicePathProtocolGuid, &Path))) break;
    const ControllerNode Node =
        FindControllerNode(static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Path), PathEnd::AnyEndType);
    if (!Node.Found || !OnSataController(Node.Function)) continue;
    VOID* DiskInfo = nullptr;
    if (IsError(HandleProtocol(Handles[i], kDiskInfoProtocolGuid, &DiskInfo))) break;
    if (!PortPageDrive(HiiHandle, static_cast<EFI_DISK_INFO_PROTOCOL*>(DiskInfo), Node.Function,
                       IdeMode, Title.Get<CHAR8>(), Value.Get<CHAR8>()))
      break;
  }
}

// ---------------------------------------------------------------------------
// The main page's drive summary
// ---------------------------------------------------------------------------

VOID DriveSummaryInit(EFI_HII_HANDLE HiiHandle, PageClass Class) {
  if (Class != kMainPage) return;
  (void)DebugMessage(kDebugDrives, "*** Init Drives Setup Strings ***\n");  // a report, not examined
  (void)ReadSetupData(&SharedSetupCopy);  // not examined: a failed read keeps the previous copy
  EFI_HII_PROTOCOL* Hii = Locate<EFI_HII_PROTOCOL>();
  if (Hii == nullptr) return;
  const PoolBuffer Identify(kIdentifyDataSize);
  if (Identify.IsNull()) return;

  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  if (IsError(LocateHandleBuffer(kDiskInfoProtocolGuid, &Count, &Handles))) Count = 0;
  const PoolBuffer HandleBuffer(Handles);
  for (UINTN i = 0; i < Count; ++i) SummaryDrive(HiiHandle, Hii, Handles[i], Identify.Get<UINT8>());
}

namespace {

BOOLEAN OnSataController(UINT8 Function) {
  return Function == kFirstController || Function == kSecondController;
}

// The first PCI node of the path. The port page stops at a node whose type
// is 0x7F or 0xFF, the summary only at the end-of-path node (type 0x7F,
// bit 7 aside, and subtype 0xFF). A node shorter than its header would
// never let the walk go on, and a PCI node shorter than 6 bytes has no
// function byte: either ends the walk without a controller.
ControllerNode FindControllerNode(const EFI_DEVICE_PATH_PROTOCOL* Path, PathEnd End) {
  const UINT8* Node = reinterpret_cast<const UINT8*>(Path);
  for (;;) {
    const UINT8 Type = Node[0];
    const UINT8 SubType = Node[1];
    const UINT16 Length = UINT16(Node[2] | Node[3] << 8);
    const BOOLEAN AtEnd = End == PathEnd::AnyEndType
                              ? Type == END_DEVICE_PATH_TYPE || Type == 0xFF
                              : (Type & 0x7F) == END_DEVICE_PATH_TYPE &&
                                    SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
    if (AtEnd || Length < kDevicePathNodeHeader) return {kFalse, 0};
    const UINT8 NodeType = End == PathEnd::AnyEndType ? Type : UINT8(Type & 0x7F);
    if (NodeType == HARDWARE_DEVICE_PATH && SubType == HW_PCI_DP) {
      if (Length < kPciNodeLength) return {kFalse, 0};
      return {kTrue, Node[kPciNodeFunction]};
    }
    Node += Length;
  }
}

UINT16 Word(const UINT8* Identify, UINTN Index) {
  return UINT16(Identify[2 * Index] | Identify[2 * Index + 1] << 8);
}

BOOLEAN IsPacketDevice(const UINT8* Identify) {
  return (Word(Identify, IdentifyWord::General) & kIdentifyPacketDevice) != 0;
}

// Words 100 to 103 with 48-bit addressing, else words 60 and 61.
UINT64 SectorCount(const UINT8* Identify) {
  if ((Word(Identify, IdentifyWord::CommandSet2) & kIdentifyAddress48) != 0) {
    UINT64 Sectors = 0;
    for (UINTN i = 4; i > 0; --i)
      Sectors = ShiftLeft64(Sectors, 16) | Word(Identify, IdentifyWord::Sectors48 + i - 1);
    return Sectors;
  }
  return UINT64(Word(Identify, IdentifyWord::Sectors28)) |
         ShiftLeft64(Word(Identify, IdentifyWord::Sectors28 + 1), 16);
}

// The 40 model bytes with the two bytes of each word exchanged, so that the
// characters read in order, into Model (at least 40 bytes); nothing past
// the model field is read.
VOID ModelText(const UINT8* Identify, CHAR8* Model) {
  const UINT8* Field = Identify + 2 * IdentifyWord::Model;
  for (UINTN i = 0; i < kIdentifyModelLength; i += 2) {
    Model[i] = static_cast<CHAR8>(Field[i + 1]);
    Model[i + 1] = static_cast<CHAR8>(Field[i]);
  }
}

// Position 0 to 6 of the port page: in IDE mode device × 2 + channel, 4 more
// on the second controller; in AHCI or RAID mode the port. Positions 7 and
// up (or a drive that did not say where it sits) have no tokens.
UINT64 PortPosition(EFI_DISK_INFO_PROTOCOL* DiskInfo, UINT8 Function, BOOLEAN IdeMode) {
  UINT32 Channel = kNoAnswer;
  UINT32 Device = kNoAnswer;
  (void)DiskInfo->WhichIde(DiskInfo, &Channel, &Device);  // not examined: the answers decide
  if (!IdeMode) return Channel;
  return UINT64(Device) * 2 + Channel + (Function == kSecondController ? 4 : 0);
}

// Writes one drive's title and value; false when the walk must stop (no
// pool for the IDENTIFY data).
BOOLEAN PortPageDrive(EFI_HII_HANDLE HiiHandle, EFI_DISK_INFO_PROTOCOL* DiskInfo, UINT8 Function,
                      BOOLEAN IdeMode, CHAR8* Title, CHAR8* Value) {
  const UINT64 Position = PortPosition(DiskInfo, Function, IdeMode);
  if (Position >= kSataPositions) return kTrue;

  const PoolBuffer Identify(kIdentifyDataSize, PoolFill::Zero);
  if (Identify.IsNull()) return kFalse;
  UINT32 Size = kIdentifyDataSize;
  if (IsError(DiskInfo->Identify(DiskInfo, Identify.Get(), &Size))) return kTrue;
  const UINT8* Data = Identify.Get<UINT8>();

  CHAR8 Model[kIdentifyModelLength + 2] = {};
  ModelText(Data, Model);
  Model[kPortModelLength] = '\0';  // trailing blanks inside the 14 characters stay

  if (IsPacketDevice(Data)) {
    (void)FormatAsciiN(Title, kTitleBufferSize, "%s ATAPI", Model);
    AsciiCopy(Value, "  N/A  ");
  } else {
    const UINT64 Bytes = Multiply64(SectorCount(Data), 512);
    UINT64 Rest = 0;
    const UINT64 Gigabytes = DivRem64(Bytes, 1000000000, &Rest);
    const UINT64 Tenths = DivRem64(Rest, 100000000, nullptr);
    (void)FormatAsciiN(Title, kTitleBufferSize, "%s (%ld.%dGB)", Model, Gigabytes, Tenths);
    const BOOLEAN Preserves = Word(Data, IdentifyWord::SataCapabilities) != 0xFFFF &&
                              (Word(Data, IdentifyWord::SataFeatures) & kIdentifySettingsPreservation) != 0;
    AsciiCopy(Value, Preserves ? "SUPPORTED" : "NOT SUPPORTED");
  }
  PrintToToken(HiiHandle, kSataTitleTokens[Position], u"%S", Title);
  PrintToToken(HiiHandle, kSataValueTokens[Position], u"%S", Value);
  return kTrue;
}

// The raw text of Token into Text (Size bytes); false when it cannot be
// read. The text always ends within the buffer.
BOOLEAN ReadTokenText(EFI_HII_PROTOCOL* Hii, EFI_HII_HANDLE HiiHandle, STRING_REF Token, CHAR16* Text,
                      UINTN Size) {
  UINTN Length = Size;
  if (IsError(Hii->GetString(Hii, HiiHandle, Token, kTrue, nullptr, &Length, Text))) return kFalse;
  Text[Size / sizeof(CHAR16) - 1] = 0;
  return kTrue;
}

// "= " and the capacity in GB with all its digits (a 100,000 GB disk too), and
// " GB HDD"; or "= " and the text of the optical type that the model names.
VOID DriveSummaryText(const UINT8* Identify, STRING_REF Token, EFI_HII_HANDLE HiiHandle,
                      EFI_HII_PROTOCOL* Hii) {
  CHAR16 Text[2 + kTypeTextSize / sizeof(CHAR16) + 8];
  UcsCopy(Text, u"= ");
  if (!IsPacketDevice(Identify)) {
    const UINT64 Megabytes = DivRem64(Multiply64(DivRem64(SectorCount(Identify), 1000, nullptr), 512), 1000, nullptr);
    CHAR16 Digits[kPrintNumberBufferSize];
    (void)DecimalToUcs(Digits, INT64(DivRem64(Megabytes, 1000, nullptr)), PrintFlag::NoFill, 0);
    UcsAppend(Text, Digits);
    UcsAppend(Text, u" GB HDD");
  } else {
    CHAR8 Model[kIdentifyModelLength + 1];
    CHAR8 Swapped[kIdentifyModelLength];
    ModelText(Identify, Swapped);
    AsciiCopyN(Model, Swapped, kIdentifyModelLength);
    STRING_REF TypeToken = Token::CdRom;  // when no pattern matches
    for (const OpticalType* Row = kOpticalTypeTable; Row->Token != 0xFFFF; ++Row) {
      (void)DebugMessage(kDebugDrives, "%a\n", Model);  // a report, not examined
      if (AsciiFind(Model, Row->Pattern) != nullptr) {
        TypeToken = Row->Token;
        break;
      }
    }
    CHAR16 TypeText[kTypeTextSize / sizeof(CHAR16)];
    if (ReadTokenText(Hii, HiiHandle, TypeToken, TypeText, sizeof TypeText)) UcsAppend(Text, TypeText);
  }
  WriteTokenText(Hii, HiiHandle, Token, Text);
}

const DrivePort* PortByNumber(UINT32 Port) {
  for (const DrivePort* Row = kDrivePortTable; Row->Port != -1; ++Row)
    if (UINT32(Row->Port) == Port) return Row;
  return nullptr;
}

const DrivePort* PortByPlace(UINT32 Channel, UINT32 Device) {
  for (const DrivePort* Row = kDrivePortTable; Row->Port != -1; ++Row)
    if (Row->Channel == Channel && Row->Device == Device) return Row;
  return nullptr;
}

VOID SummaryDrive(EFI_HII_HANDLE HiiHandle, EFI_HII_PROTOCOL* Hii, EFI_HANDLE Handle, UINT8* Identify) {
  VOID* Path = nullptr;
  if (IsError(HandleProtocol(Handle, kDevicePathProtocolGuid, &Path))) return;
  const ControllerNode Node =
      FindControllerNode(static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Path), PathEnd::EndOfPath);
  if (!Node.Found || !OnSataController(Node.Function)) return;
  VOID* Interface = nullptr;
  if (IsError(HandleProtocol(Handle, kDiskInfoProtocolGuid, &Interface))) return;
  auto* DiskInfo = static_cast<EFI_DISK_INFO_PROTOCOL*>(Interface);
  UINT32 Channel = kNoAnswer;
  UINT32 Device = kNoAnswer;
  (void)DiskInfo->WhichIde(DiskInfo, &Channel, &Device);  // not examined: the answers decide
  ZeroBytes(Identify, kIdentifyDataSize);  // data a short answer leaves out reads as 0
  UINT32 Size = kIdentifyDataSize;
  if (IsError(DiskInfo->Identify(DiskInfo, Identify, &Size))) return;

  if (SharedSetupCopy.Bytes[SetupField::SataMode] != 0) {
    if (Node.Function == kSecondController) return;
    if (const DrivePort* Row = PortByNumber(Channel)) DriveSummaryText(Identify, Row->Token, HiiHandle, Hii);
    return;
  }
  if (const DrivePort* Row = PortByPlace(Channel, Device)) DriveSummaryText(Identify, Row->Token, HiiHandle, Hii);
  // In IDE mode ports 4 and 5 say that they are not used.
  CHAR16 IdeText[kIdeModeTextSize / sizeof(CHAR16)];
  if (!ReadTokenText(Hii, HiiHandle, Token::IdeModeText, IdeText, sizeof IdeText)) return;
  WriteTokenText(Hii, HiiHandle, Token::Port4, IdeText);
  WriteTokenText(Hii, HiiHandle, Token::Port5, IdeText);
}

// ---------------------------------------------------------------------------
// Tables
// ---------------------------------------------------------------------------

constexpr STRING_REF kSataTitleTokens[kSataPositions] = {652, 654, 656, 658, 660, 662, 664};
constexpr STRING_REF kSataValueTokens[kSataPositions] = {677, 678, 679, 680, 681, 682, 683};

// Searched from the top. There is no row for port 2; channel and device 255
// never match a drive, so ports 4 and 5 are found only by number.
constexpr DrivePort kDrivePortTable[6] = {
    {0, 0, 0, 1227}, {1, 1, 0, 1229}, {3, 1, 1, 1233}, {4, 255, 255, 1235}, {5, 255, 255, 1237},
    {-1, 0, 0, 0},
};

// The first row whose pattern occurs in the model decides: "CD-RW" comes
// before "CD-RW/DVD-ROM", so a combination drive reads as a CD writer.
constexpr OpticalType kOpticalTypeTable[13] = {
    {1239, "CD-ROM"},   {1241, "CD-RW"},  {1242, "CD-RW/DVD-ROM"}, {1242, "CDRW/DVD"},
    {1242, "DVD/CDRW"}, {1240, "DVD-ROM"}, {1244, "DVD+/-RW"},     {1244, "DVD+-RW"},
    {1244, "CDDVDW"},   {1243, "DVD+RW"}, {1245, "BD-RE"},         {1246, "DVDRW/BDROM"},
    {0xFFFF, nullptr},
};

}  // namespace
