/*
 * Fills three interfaces from the simulated machine: processor data from the boot's CPUID, memory
 * data from its installed memory, and a data hub holding a memory record. Start prepares the
 * records first and then offers the interfaces, whose callbacks install them on the shared
 * handle_. The two static members answer the driver's calls and log them.
 */
#include "sim/platform/qemu_platform.h"

#include <algorithm>

#include "firmware/qemu_platform/memory_layout.h"
#include "services/guids.h"
#include "sim/boot.h"

namespace sim {
namespace {

VOID AnswerCpuid(VOID* context, UINT32 leaf, UINT32 subleaf, UINT32 (&out)[4]) {
  static_cast<Cpu*>(context)->Cpuid(leaf, subleaf, out);
}

}  // namespace

void QemuPlatformComponent::Start(Boot& boot) {
  qemu_platform::ReadCpuInfo(&cpu_.record, brand_, {&boot.cpu(), AnswerCpuid});
  cpu_.protocol.GetInfo = GetInfo;
  installed_ = qemu_platform::ReadInstalledMemory(boot.boot_services());
  memory_ = qemu_platform::MemoryInfoFor(installed_);
  qemu_platform::InitDataHub(&hub_, boot.boot_services());
  hub_.Protocol.GetNextRecord = GetNextRecord;  // the hub's own, with the call in the boot's log
  // With no installed memory the hub stays without this record, and MemoryInfoProtocol is not
  // offered below.
  if (installed_ != 0) (void)qemu_platform::LogMemoryArray(&hub_, installed_);  // room for one record

  // Taken once before the offers below, so it lists just the names that were offered earlier;
  // components started later are not seen.
  const std::vector<std::string> offered = boot.Offered();
  const auto offer = [&](const char* name, const EFI_GUID& guid, void* interface) {
    if (std::find(offered.begin(), offered.end(), name) != offered.end()) return;
    // The callback runs later and keeps guid by reference, so offer must be given GUIDs that
    // outlive Start, as the global constants do.
    boot.Offer(name, [this, &boot, &guid, interface] { boot.InstallProtocol(guid, interface, &handle_); });
  };
  offer("CpuInfoProtocol", kCpuInfoProtocolGuid, &cpu_.protocol);
  if (installed_ != 0) offer("MemoryInfoProtocol", kMemoryInfoProtocolGuid, &memory_);
  offer("DataHubProtocol", kDataHubProtocolGuid, &hub_.Protocol);
}

EFI_STATUS EFIAPI QemuPlatformComponent::GetInfo(CpuInfoProtocol* This, UINTN ProcessorIndex, CpuInfoRecord** Record) {
  EFI_STATUS status = EFI_SUCCESS;
  if (Record == nullptr || ProcessorIndex != 0) status = EFI_INVALID_PARAMETER;
  else *Record = &reinterpret_cast<Cpu*>(This)->record;
  ActiveCallLog("CpuInfoProtocol.GetInfo")
      .Add({"CpuInfoProtocol", "GetInfo", {{"processor", ProcessorIndex}}, {{"record", status == EFI_SUCCESS}}, status});
  return status;
}

EFI_STATUS EFIAPI QemuPlatformComponent::GetNextRecord(EFI_DATA_HUB_PROTOCOL* This, UINT64* MonotonicCount,
                                                       EFI_EVENT* FilterDriver, EFI_DATA_RECORD_HEADER** Record) {
  PlatformCall call{"DataHubProtocol", "GetNextRecord", {{"count", nullptr}}, {}, std::nullopt};
  // Read before the hub call, which may change the count, so that the log shows what the caller
  // passed.
  if (MonotonicCount != nullptr) call.arguments["count"] = *MonotonicCount;
  const EFI_STATUS status = qemu_platform::DataHubGetNextRecord(This, MonotonicCount, FilterDriver, Record);
  call.status = status;
  // The out values are read on success alone; after a failure *Record may not point to a record.
  if (status == EFI_SUCCESS) call.answer = {{"count", *MonotonicCount}, {"record", (*Record)->LogMonotonicCount}};
  ActiveCallLog("DataHubProtocol.GetNextRecord").Add(std::move(call));
  return status;
}

ComponentType QemuPlatformComponentType() {
  return {"qemu_platform",
          [](const ProfileNode& node) -> std::any {
            node.ExpectObject(std::initializer_list<std::string_view>{});
            return true;  // nothing to keep: the section's presence is all
          },
          [](const std::any&) -> std::unique_ptr<PlatformComponent> { return std::make_unique<QemuPlatformComponent>(); }};
}

}  // namespace sim
