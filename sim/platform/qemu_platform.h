// The QEMU machine's platform driver ("qemu_platform"), as QemuPlatform.efi
// (firmware/qemu_platform/) runs on OVMF, made of the same code: the
// processor record from the profile's CPUID, the memory-information block
// and the data hub's memory-array record from the memory map the boot's
// GetMemoryMap gives. All three interfaces go on one handle; one that
// another component of the profile offers already is left as that one's,
// as the real driver leaves an interface the firmware has. The section has
// no fields ({}); docs/PROFILE.md.
#pragma once

#include <memory>

#include "firmware/qemu_platform/cpu_info.h"
#include "firmware/qemu_platform/data_hub.h"
#include "services/memory_info.h"
#include "sim/components.h"

namespace sim {

class QemuPlatformComponent : public PlatformComponent {
 public:
  void Start(Boot& boot) override;

  const CpuInfoRecord& record() const { return cpu_.record; }
  const MemoryInfoProtocol& memory() const { return memory_; }
  uint64_t installed() const { return installed_; }

 private:
  struct Cpu {
    CpuInfoProtocol protocol;  // first: the interface pointer is the instance's
    CpuInfoRecord record;
  };
  static EFI_STATUS EFIAPI GetInfo(CpuInfoProtocol* This, UINTN ProcessorIndex, CpuInfoRecord** Record);
  static EFI_STATUS EFIAPI GetNextRecord(EFI_DATA_HUB_PROTOCOL* This, UINT64* MonotonicCount,
                                         EFI_EVENT* FilterDriver, EFI_DATA_RECORD_HEADER** Record);

  Cpu cpu_{};
  CHAR8 brand_[qemu_platform::kBrandRoom]{};
  MemoryInfoProtocol memory_{};
  uint64_t installed_ = 0;
  qemu_platform::DataHub hub_{};
  EFI_HANDLE handle_ = nullptr;
};

ComponentType QemuPlatformComponentType();

}  // namespace sim
