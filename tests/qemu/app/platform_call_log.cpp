#include "platform_call_log.h"

#include "firmware/shared/boot_dump.h"

#include "services/data_hub.h"
#include "services/disk_info.h"
#include "services/processor_protocols.h"

namespace {

constexpr UINTN kKeptCalls = 256;
constexpr UINTN kMaxDisks = 8;
using namespace boot_dump;
constexpr UINT64 kNone = kNoValue;

struct Entry {
  UINT32 Member;
  EFI_STATUS Status;
  UINT64 A[3];
};

struct Disk {
  EFI_DISK_INFO_PROTOCOL* Interface;
  UINT64 Port;
  EFI_DISK_INFO_PROTOCOL Original;
};

struct Log {
  UINT64 Base, End;
  CpuInfoProtocol* Cpu;
  CpuInfoProtocol CpuOriginal;
  EFI_DATA_HUB_PROTOCOL* Hub;
  EFI_DATA_HUB_PROTOCOL HubOriginal;
  Disk Disks[kMaxDisks];
  UINTN DiskCount;
  Entry Calls[kKeptCalls];
  UINTN Count;
  UINTN Dropped;
};
constinit Log gLog{};

bool FromDriver(VOID* ReturnAddress) {
  const UINT64 Caller = reinterpret_cast<UINT64>(ReturnAddress);
  return Caller >= gLog.Base && Caller < gLog.End;
}

VOID Record(UINT32 Member, EFI_STATUS Status, UINT64 A0, UINT64 A1 = 0, UINT64 A2 = 0) {
  if (gLog.Count == kKeptCalls) {
    ++gLog.Dropped;
    return;
  }
  gLog.Calls[gLog.Count++] = Entry{Member, Status, {A0, A1, A2}};
}

Disk* DiskOf(EFI_DISK_INFO_PROTOCOL* This) {
  for (UINTN I = 0; I < gLog.DiskCount; ++I)
    if (gLog.Disks[I].Interface == This) return &gLog.Disks[I];
  return nullptr;
}

EFI_STATUS EFIAPI GetInfo(CpuInfoProtocol* This, UINTN Processor, CpuInfoRecord** Out) {
  const EFI_STATUS Status = gLog.CpuOriginal.GetInfo(This, Processor, Out);
  if (FromDriver(__builtin_return_address(0))) Record(kCpuInfoGetInfo, Status, Processor, Status == EFI_SUCCESS);
  return Status;
}

EFI_STATUS EFIAPI GetNextRecord(EFI_DATA_HUB_PROTOCOL* This, UINT64* Count, EFI_EVENT* Filter,
                                EFI_DATA_RECORD_HEADER** Out) {
  const UINT64 Passed = Count != nullptr ? *Count : kNone;
  const EFI_STATUS Status = gLog.HubOriginal.GetNextRecord(This, Count, Filter, Out);
  if (FromDriver(__builtin_return_address(0)))
    Record(kDataHubNextRecord, Status, Passed, Status == EFI_SUCCESS ? *Count : 0,
           Status == EFI_SUCCESS ? (*Out)->LogMonotonicCount : 0);
  return Status;
}

EFI_STATUS EFIAPI WhichIde(EFI_DISK_INFO_PROTOCOL* This, UINT32* Channel, UINT32* Device) {
  Disk* D = DiskOf(This);
  const EFI_STATUS Status = D->Original.WhichIde(This, Channel, Device);
  if (FromDriver(__builtin_return_address(0)))
    Record(kDiskWhichIde, Status, D->Port, Status == EFI_SUCCESS ? *Channel : 0, Status == EFI_SUCCESS ? *Device : 0);
  return Status;
}

EFI_STATUS EFIAPI Identify(EFI_DISK_INFO_PROTOCOL* This, VOID* Data, UINT32* Size) {
  Disk* D = DiskOf(This);
  const UINT64 Passed = Size != nullptr ? *Size : kNone;
  const EFI_STATUS Status = D->Original.Identify(This, Data, Size);
  if (FromDriver(__builtin_return_address(0)))
    Record(kDiskIdentify, Status, D->Port, Passed,
           (Status == EFI_SUCCESS || Status == EFI_BUFFER_TOO_SMALL) && Size != nullptr ? *Size : kNone);
  return Status;
}

EFI_STATUS EFIAPI Inquiry(EFI_DISK_INFO_PROTOCOL* This, VOID* Data, UINT32* Size) {
  Disk* D = DiskOf(This);
  const EFI_STATUS Status = D->Original.Inquiry(This, Data, Size);
  if (FromDriver(__builtin_return_address(0))) Record(kDiskInquiry, Status, D->Port);
  return Status;
}

EFI_STATUS EFIAPI SenseData(EFI_DISK_INFO_PROTOCOL* This, VOID* Data, UINT32* Size, UINT8* Number) {
  Disk* D = DiskOf(This);
  const EFI_STATUS Status = D->Original.SenseData(This, Data, Size, Number);
  if (FromDriver(__builtin_return_address(0))) Record(kDiskSenseData, Status, D->Port);
  return Status;
}

// The HBA port of the path's SATA node, or all bits set.
UINT64 SataPort(const UINT8* Path) {
  for (UINTN Hops = 0; Path != nullptr && Hops < 32; ++Hops) {
    const UINTN Length = UINTN(Path[2] | (Path[3] << 8));
    if (Length < 4 || (Path[0] == END_DEVICE_PATH_TYPE && Path[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE)) break;
    if (Path[0] == MESSAGING_DEVICE_PATH && Path[1] == MSG_SATA_DP && Length >= 10) return UINT64(Path[4] | (Path[5] << 8));
    Path += Length;
  }
  return kNone;
}

VOID PatchDisks(EFI_BOOT_SERVICES* Bs) {
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  if (IsError(Bs->LocateHandleBuffer(ByProtocol, &app_guids::kDiskInfo, nullptr, &Count, &Handles))) return;
  for (UINTN I = 0; I < Count && gLog.DiskCount < kMaxDisks; ++I) {
    VOID* Interface = nullptr;
    VOID* Path = nullptr;
    if (IsError(Bs->HandleProtocol(Handles[I], &app_guids::kDiskInfo, &Interface))) continue;
    if (IsError(Bs->HandleProtocol(Handles[I], &app_guids::kDevicePath, &Path))) Path = nullptr;
    Disk& D = gLog.Disks[gLog.DiskCount++];
    D.Interface = static_cast<EFI_DISK_INFO_PROTOCOL*>(Interface);
    D.Port = SataPort(static_cast<const UINT8*>(Path));
    D.Original = *D.Interface;
    D.Interface->WhichIde = WhichIde;
    D.Interface->Identify = Identify;
    D.Interface->Inquiry = Inquiry;
    D.Interface->SenseData = SenseData;
  }
  (void)Bs->FreePool(Handles);
}

}  // namespace

VOID StartPlatformCallLog(EFI_BOOT_SERVICES* Bs, UINT64 Base, UINT64 Size) {
  StopPlatformCallLog();
  gLog.Base = Base;
  gLog.End = Base + Size;
  gLog.Count = 0;
  gLog.Dropped = 0;
  VOID* Interface = nullptr;
  if (!IsError(Bs->LocateProtocol(&app_guids::kCpuInfo, nullptr, &Interface))) {
    gLog.Cpu = static_cast<CpuInfoProtocol*>(Interface);
    gLog.CpuOriginal = *gLog.Cpu;
    gLog.Cpu->GetInfo = GetInfo;
  }
  if (!IsError(Bs->LocateProtocol(&app_guids::kDataHub, nullptr, &Interface))) {
    gLog.Hub = static_cast<EFI_DATA_HUB_PROTOCOL*>(Interface);
    gLog.HubOriginal = *gLog.Hub;
    gLog.Hub->GetNextRecord = GetNextRecord;
  }
  PatchDisks(Bs);
}

VOID StopPlatformCallLog() {
  if (gLog.Cpu != nullptr) *gLog.Cpu = gLog.CpuOriginal;
  if (gLog.Hub != nullptr) *gLog.Hub = gLog.HubOriginal;
  for (UINTN I = 0; I < gLog.DiskCount; ++I) *gLog.Disks[I].Interface = gLog.Disks[I].Original;
  gLog.Cpu = nullptr;
  gLog.Hub = nullptr;
  gLog.DiskCount = 0;
}

VOID WritePlatformCalls(DumpWriter& W) {
  W.U32(UINT32(gLog.Count));
  W.U32(UINT32(gLog.Dropped));
  for (UINTN I = 0; I < gLog.Count; ++I) {
    const Entry& E = gLog.Calls[I];
    W.U32(E.Member);
    W.U64(E.Status);
    for (UINT64 A : E.A) W.U64(A);
  }
}
