#include "machine_probe.h"

#include "app_services.h"
#include "driver_variables.h"
#include "dump_writer.h"
#include "machine_io.h"
#include "services/disk_info.h"

namespace {

using namespace machine_io;

constexpr UINT8 kMagic[8] = {'R', 'F', 'W', 'P', 'R', 'O', 'B', '1'};

constexpr UINT32 Tag(const char (&Name)[5]) {
  return UINT32(UINT8(Name[0])) | (UINT32(UINT8(Name[1])) << 8) | (UINT32(UINT8(Name[2])) << 16) |
         (UINT32(UINT8(Name[3])) << 24);
}

constexpr UINT32 kMaxLeaves = 64;     // per range, standard and extended
constexpr UINT32 kSubLeaves = 32;     // of a leaf that has sub-leaves
constexpr UINT32 kMsrs[] = {0x17, 0xCE, 0x198};
constexpr UINT64 kSataAddressMapFixed = 0xF80FA090;  // where the driver reads it
constexpr UINT64 kSataAddressMapOffset = 0xFA090;    // bus 0, device 31, function 2, offset 0x90
constexpr EFI_GUID kHobList = GuidFromText("7739F24C-93D7-11D4-9A3A-0090273FC14D");

// Leaves whose answer depends on the sub-leaf in ECX.
constexpr UINT32 kSubLeafLeaves[] = {0x4,  0x7,  0xB,  0xD,  0xF,  0x10, 0x12, 0x14,      0x17,
                                     0x18, 0x1A, 0x1B, 0x1D, 0x1E, 0x1F, 0x20, 0x8000001D};

bool IsSubLeafLeaf(UINT32 Leaf) {
  for (UINT32 L : kSubLeafLeaves)
    if (L == Leaf) return true;
  return false;
}

VOID WriteCpuidRange(DumpWriter& W, UINT32 First) {
  const UINT32 Max = Cpuid(First, 0).A;
  const UINT32 Last = Max - First < kMaxLeaves ? Max : First + kMaxLeaves - 1;
  for (UINT32 Leaf = First; Max >= First && Leaf <= Last; ++Leaf)
    for (UINT32 Sub = 0; Sub < (IsSubLeafLeaf(Leaf) ? kSubLeaves : 1); ++Sub) {
      const Regs R = Cpuid(Leaf, Sub);
      W.U32(Leaf);
      W.U32(Sub);
      W.U32(R.A);
      W.U32(R.B);
      W.U32(R.C);
      W.U32(R.D);
    }
}

struct Probe {
  EFI_SYSTEM_TABLE* St;
  EFI_BOOT_SERVICES* Bs;
  EFI_RUNTIME_SERVICES* Rt;
  UINTN Variables;
  UINTN Disks;
  UINTN Descriptors;
};

VOID WriteSystem(DumpWriter& W, const Probe& P) {
  UINTN Units = 0;
  while (P.St->FirmwareVendor != nullptr && P.St->FirmwareVendor[Units] != 0) ++Units;
  W.Section(Tag("SYST"), 12 + 2 * Units);
  W.U32(P.St->Hdr.Revision);
  W.U32(P.St->FirmwareRevision);
  W.U32(UINT32(Units));
  W.Bytes(P.St->FirmwareVendor, 2 * Units);
}

VOID WriteCmos(DumpWriter& W) {
  W.Section(Tag("CMOS"), 128);
  for (UINT8 I = 0; I < 128; ++I) {
    const UINT8 V = CmosRead(I);
    W.Bytes(&V, 1);
  }
}

VOID WriteMemoryMap(DumpWriter& W, Probe& P) {
  const UINTN At = W.Open(Tag("MMAP"));
  UINTN Size = 0, Key = 0, DescriptorSize = 0;
  UINT32 Version = 0;
  VOID* Map = nullptr;
  bool Read = P.Bs->GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version) == EFI_BUFFER_TOO_SMALL;
  Size += 4 * DescriptorSize;  // room for what the allocation itself adds
  Read = Read && !IsError(P.Bs->AllocatePool(EfiLoaderData, Size, &Map));
  Read = Read && !IsError(P.Bs->GetMemoryMap(&Size, static_cast<EFI_MEMORY_DESCRIPTOR*>(Map), &Key,
                                               &DescriptorSize, &Version));
  const UINTN Count = Read && DescriptorSize != 0 ? Size / DescriptorSize : 0;
  W.U32(UINT32(DescriptorSize));
  W.U32(Version);
  W.U32(UINT32(Count));
  if (Count != 0) W.Bytes(Map, Count * DescriptorSize);
  if (Map != nullptr) (void)P.Bs->FreePool(Map);
  P.Descriptors = Count;
  W.Close(At);
}

VOID WriteHobs(DumpWriter& W, const Probe& P) {
  const UINT8* Hob = nullptr;
  for (UINTN I = 0; I < P.St->NumberOfTableEntries; ++I)
    if (P.St->ConfigurationTable[I].VendorGuid == kHobList)
      Hob = static_cast<const UINT8*>(P.St->ConfigurationTable[I].VendorTable);
  const UINTN At = W.Open(Tag("HOBS"));
  UINT32 BootMode = 0, Count = 0;
  if (Hob != nullptr && (Hob[0] | Hob[1] << 8) == EFI_HOB_TYPE_HANDOFF) __builtin_memcpy(&BootMode, Hob + 12, 4);
  W.U32(BootMode);
  const UINTN CountAt = W.At;
  W.U32(0);
  for (; Hob != nullptr; ) {
    const UINT16 Type = UINT16(Hob[0] | Hob[1] << 8), Length = UINT16(Hob[2] | Hob[3] << 8);
    if (Type == 0xFFFF || Length < 8) break;
    if (Type == EFI_HOB_TYPE_GUID_EXTENSION && Length >= 24) {
      W.Bytes(Hob + 8, 16);
      W.U32(Length - 24u);
      W.Bytes(Hob + 24, Length - 24u);
      ++Count;
    }
    Hob += Length;
  }
  W.Patch32(CountAt, Count);
  W.Close(At);
}

VOID WriteVariables(DumpWriter& W, Probe& P) {
  const UINTN At = W.Open(Tag("VARS"));
  WriteDriverVariables(W, P.Rt, &P.Variables);
  W.Close(At);
  const UINTN Rewrites = W.Open(Tag("VWRT"));
  WriteRewriteStatuses(W, P.Rt);
  W.Close(Rewrites);
}

UINTN DevicePathBytes(const UINT8* Path) {
  UINTN At = 0;
  for (;;) {
    const UINTN Length = UINTN(Path[At + 2] | (Path[At + 3] << 8));
    if (Length < 4) return At;
    At += Length;
    if (Path[At - Length] == END_DEVICE_PATH_TYPE && Path[At - Length + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE)
      return At;
    if (At > 4096) return 0;
  }
}

VOID WriteDisks(DumpWriter& W, Probe& P) {
  static UINT8 Identify[kIdentifyDataSize];
  const UINTN At = W.Open(Tag("DISK"));
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  if (IsError(P.Bs->LocateHandleBuffer(ByProtocol, &app_guids::kDiskInfo, nullptr, &Count, &Handles))) Count = 0;
  W.U32(UINT32(Count));
  for (UINTN I = 0; I < Count; ++I) {
    VOID* Path = nullptr;
    const UINTN PathBytes = IsError(P.Bs->HandleProtocol(Handles[I], &app_guids::kDevicePath, &Path))
                                ? 0
                                : DevicePathBytes(static_cast<const UINT8*>(Path));
    W.U32(UINT32(PathBytes));
    W.Bytes(Path, PathBytes);
    VOID* Interface = nullptr;
    EFI_DISK_INFO_PROTOCOL* Disk = nullptr;
    if (!IsError(P.Bs->HandleProtocol(Handles[I], &app_guids::kDiskInfo, &Interface)))
      Disk = static_cast<EFI_DISK_INFO_PROTOCOL*>(Interface);
    EFI_GUID Kind{};
    UINT32 Channel = 0xFFFFFFFF, Device = 0xFFFFFFFF, Size = sizeof Identify;
    EFI_STATUS Which = EFI_NOT_FOUND, Ident = EFI_NOT_FOUND;
    for (UINT8& B : Identify) B = 0;
    if (Disk != nullptr) {
      Kind = Disk->Interface;
      Which = Disk->WhichIde(Disk, &Channel, &Device);
      Ident = Disk->Identify(Disk, Identify, &Size);
    }
    W.Bytes(&Kind, sizeof Kind);
    W.U64(Which);
    W.U32(Channel);
    W.U32(Device);
    W.U64(Ident);
    W.U32(Size);
    W.Bytes(Identify, sizeof Identify);
  }
  if (Handles != nullptr) (void)P.Bs->FreePool(Handles);
  P.Disks = Count;
  W.Close(At);
}

VOID WritePciExpress(DumpWriter& W) {
  const UINT32 Low = PciRead32(0, 0, 0x60), High = PciRead32(0, 0, 0x64);
  W.Section(Tag("PCIE"), 12);
  W.U32(Low);
  W.U32(High);
  W.U16(MmioRead16(kSataAddressMapFixed));
  // Bit 0 enables the window; bits 31:28 name its base below 4 GiB.
  const UINT64 Base = (Low & 1) != 0 && High == 0 ? (Low & 0xF0000000u) : 0;
  W.U16(Base != 0 ? MmioRead16(Base + kSataAddressMapOffset) : UINT16(0xFFFF));
}

VOID WriteProbe(DumpWriter& W, Probe& P) {
  W.Bytes(kMagic, sizeof kMagic);
  WriteSystem(W, P);
  {
    const UINTN At = W.Open(Tag("CPUI"));
    WriteCpuidRange(W, 0);
    WriteCpuidRange(W, 0x80000000);
    W.Close(At);
  }
  W.Section(Tag("MSRS"), 12 * (sizeof kMsrs / sizeof kMsrs[0]));
  for (UINT32 Index : kMsrs) {
    W.U32(Index);
    W.U64(ReadMsr(Index));
  }
  WriteCmos(W);
  WriteMemoryMap(W, P);
  WriteHobs(W, P);
  WriteVariables(W, P);
  WriteDisks(W, P);
  WritePciExpress(W);
}

}  // namespace

bool WriteMachineProbe(EFI_SYSTEM_TABLE* St, EFI_HANDLE Volume, const CHAR16* Path) {
  Probe P{St, St->BootServices, St->RuntimeServices, 0, 0, 0};
  DumpWriter Count{nullptr, 0};
  WriteProbe(Count, P);
  // The map, the store or the disks may have grown in between: room for some more.
  const UINTN Room = Count.At + 16384;
  VOID* Block = nullptr;
  EFI_STATUS Status = P.Bs->AllocatePool(EfiLoaderData, Room, &Block);
  DumpWriter W{static_cast<UINT8*>(Block), 0, Room};
  if (!IsError(Status)) {
    WriteProbe(W, P);
    Status = W.Overflow ? EFI_BUFFER_TOO_SMALL : WriteVolumeFile(P.Bs, Volume, Path, Block, W.At);
    (void)P.Bs->FreePool(Block);
  }
  Text D;
  AppendStatus(D.S("\\PROBE.DAT "), Status).S(", ").U(W.At).S(" bytes: ").U(P.Descriptors).S(" descriptors, ")
      .U(P.Variables).S(" variable(s), ").U(P.Disks).S(" disk(s)");
  Check("probe", !IsError(Status), D);
  return !IsError(Status);
}
