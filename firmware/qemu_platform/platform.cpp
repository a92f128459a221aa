// QemuPlatform.efi: the platform driver of the QEMU machine (q35 under
// OVMF), ported from what the setup pages ask a notebook's own drivers
// for. It offers what a plain PC can answer, from the machine itself:
// - CpuInfoProtocol: the processor information record, from CPUID
//   (cpu_info.h);
// - MemoryInfoProtocol: the memory-information block, module sizes from
//   the memory map (memory_layout.h);
// - a Framework data hub (data_hub.h) holding one memory-array record: the
//   range of the RAM the map describes, from 0.
// An interface the firmware offers already is left as the firmware's. It
// stays loaded for the rest of the boot; there is no unload.
//
// Entry statuses: SUCCESS when at least the processor record is installed;
// the installation's status otherwise.
#include "firmware/qemu_platform/cpu_info.h"
#include "firmware/qemu_platform/data_hub.h"
#include "firmware/qemu_platform/memory_layout.h"
#include "services/guid_text.h"

namespace {

// The producer of the data hub's records: this driver.
constexpr EFI_GUID kQemuPlatformProducerGuid = GuidFromText("E0929666-0173-49D0-8353-E77F70438B50");

// The memory-array record's data: start and end address, then the array
// link and partition width (left 0).
constexpr UINT32 kArrayAddressDataSize = 40;

struct Platform {
  EFI_BOOT_SERVICES* Bs;
  CpuInfoProtocol Cpu;
  CpuInfoRecord Record;
  CHAR8 Brand[qemu_platform::kBrandRoom];
  MemoryInfoProtocol Memory;
  qemu_platform::DataHub Hub;
};
constinit Platform g{};

EFI_STATUS EFIAPI GetInfo(CpuInfoProtocol* This, UINTN ProcessorIndex, CpuInfoRecord** Record) {
  if (This != &g.Cpu || Record == nullptr || ProcessorIndex != 0) return EFI_INVALID_PARAMETER;
  *Record = &g.Record;
  return EFI_SUCCESS;
}

// The RAM the memory map describes (bytes), or 0 when it cannot be read.
UINT64 ReadInstalledMemory() {
  UINTN Size = 0, Key = 0, DescriptorSize = 0;
  UINT32 Version = 0;
  if (g.Bs->GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version) != EFI_BUFFER_TOO_SMALL) return 0;
  // Room for the descriptors the allocation itself may add.
  Size += 4 * DescriptorSize;
  VOID* Map = nullptr;
  if (IsError(g.Bs->AllocatePool(EfiBootServicesData, Size, &Map))) return 0;
  UINT64 Installed = 0;
  if (!IsError(g.Bs->GetMemoryMap(&Size, static_cast<EFI_MEMORY_DESCRIPTOR*>(Map), &Key, &DescriptorSize, &Version)) &&
      DescriptorSize != 0)
    Installed = qemu_platform::InstalledMemory(static_cast<const UINT8*>(Map), Size / DescriptorSize, DescriptorSize);
  (void)g.Bs->FreePool(Map);  // a block of our own
  return Installed;
}

// Logs the memory array [0, Installed) as a memory subclass record.
VOID LogMemoryArray(UINT64 Installed) {
  UINT8 Data[sizeof(EFI_SUBCLASS_TYPE1_HEADER) + kArrayAddressDataSize] = {};
  EFI_SUBCLASS_TYPE1_HEADER Header{};
  Header.Version = 0x10000;
  Header.HeaderSize = sizeof Header;
  Header.Instance = 1;
  Header.SubInstance = 1;
  Header.RecordType = MemoryRecord::ArrayStartAddress;
  __builtin_memcpy(Data, &Header, sizeof Header);
  const UINT64 Range[2] = {0, Installed - 1};
  __builtin_memcpy(Data + sizeof Header + MemoryRecord::StartAddress, &Range[0], 8);
  __builtin_memcpy(Data + sizeof Header + MemoryRecord::EndAddress, &Range[1], 8);
  (void)qemu_platform::DataHubLogData(&g.Hub.Protocol, &kMemorySubClassGuid, &kQemuPlatformProducerGuid,
                                      EFI_DATA_RECORD_CLASS_DATA, Data, sizeof Data);  // room for one record
}

bool Offered(const EFI_GUID& Guid) {
  VOID* Interface = nullptr;
  return !IsError(g.Bs->LocateProtocol(&Guid, nullptr, &Interface));
}

}  // namespace

extern "C" EFI_STATUS EFIAPI QemuPlatformEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  g.Bs = SystemTable->BootServices;
  qemu_platform::ReadCpuInfo(&g.Record, g.Brand);
  g.Cpu.GetInfo = GetInfo;
  const UINT64 Installed = ReadInstalledMemory();
  g.Memory = qemu_platform::MemoryInfoFor(Installed);
  qemu_platform::InitDataHub(&g.Hub, g.Bs);
  if (Installed != 0) LogMemoryArray(Installed);

  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = EFI_SUCCESS;
  if (!Offered(kCpuInfoProtocolGuid))
    Status = g.Bs->InstallProtocolInterface(&Handle, &kCpuInfoProtocolGuid, EFI_NATIVE_INTERFACE, &g.Cpu);
  if (IsError(Status)) return Status;
  // The memory interfaces are extras: a failure leaves the pages their texts.
  if (Installed != 0 && !Offered(kMemoryInfoProtocolGuid))
    (void)g.Bs->InstallProtocolInterface(&Handle, &kMemoryInfoProtocolGuid, EFI_NATIVE_INTERFACE, &g.Memory);
  if (!Offered(kDataHubProtocolGuid))
    (void)g.Bs->InstallProtocolInterface(&Handle, &kDataHubProtocolGuid, EFI_NATIVE_INTERFACE, &g.Hub.Protocol);
  return EFI_SUCCESS;
}
