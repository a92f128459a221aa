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

namespace {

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

bool Offered(const EFI_GUID& Guid) {
  VOID* Interface = nullptr;
  return !IsError(g.Bs->LocateProtocol(&Guid, nullptr, &Interface));
}

}  // namespace

extern "C" EFI_STATUS EFIAPI QemuPlatformEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  g.Bs = SystemTable->BootServices;
  qemu_platform::ReadCpuInfo(&g.Record, g.Brand);
  g.Cpu.GetInfo = GetInfo;
  const UINT64 Installed = qemu_platform::ReadInstalledMemory(g.Bs);
  g.Memory = qemu_platform::MemoryInfoFor(Installed);
  qemu_platform::InitDataHub(&g.Hub, g.Bs);
  if (Installed != 0) (void)qemu_platform::LogMemoryArray(&g.Hub, Installed);  // room for one record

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
