// The memory and drive pages over platform data of any shape, in a boot
// where the driver has started (started_boot.h): the processor signature,
// the memory controller's registers, the memory information block, the data
// hub's records, the memory map, the SATA address map register, the stored
// SataMode and BoardId, and drives with any device path, WhichIde answer
// and IDENTIFY data.
//
// The fuzz target adds drives of its own to the boot once (the sata
// component's two stay in front of them), four with a device path and one
// without; each input rewrites what they answer. A device path always ends
// inside its 64-byte buffer, as the disk information's producer guarantees;
// the bytes after its end are poisoned, so a walk that steps past the end
// node is reported. IDENTIFY data is copied into the driver's buffer
// only as far as the room it names.
//
// Checked beyond "no crash": the initialisers leave no pool block behind.
#include <fuzzer/FuzzedDataProvider.h>
#include <sanitizer/asan_interface.h>

#include <array>
#include <cstring>
#include <vector>

#include "checks.h"
#include "services/disk_info.h"
#include "services/guids.h"
#include "setup/setup_data.h"
#include "pages/drive_info.h"
#include "pages/memory_page.h"
#include "sim/platform/memory_components.h"
#include "sim/platform/sata.h"
#include "started_boot.h"

namespace {

constexpr size_t kPathRoom = 64;
constexpr size_t kDrivesWithPath = 4;

struct FuzzDrive {
  EFI_DISK_INFO_PROTOCOL protocol;  // first: the interface pointer is the drive's
  uint8_t* path = nullptr;          // kPathRoom bytes of their own
  std::array<uint8_t, kIdentifyDataSize> identify{};
  EFI_STATUS identify_status = EFI_SUCCESS;
  EFI_STATUS which_status = EFI_SUCCESS;
  UINT32 channel = 0, device = 0;
};

EFI_STATUS EFIAPI Identify(EFI_DISK_INFO_PROTOCOL* This, VOID* data, UINT32* size) {
  auto* d = reinterpret_cast<FuzzDrive*>(This);
  if (IsError(d->identify_status)) return d->identify_status;
  const UINT32 n = *size < kIdentifyDataSize ? *size : kIdentifyDataSize;
  std::memcpy(data, d->identify.data(), n);
  *size = n;
  return d->identify_status;
}

EFI_STATUS EFIAPI WhichIde(EFI_DISK_INFO_PROTOCOL* This, UINT32* channel, UINT32* device) {
  auto* d = reinterpret_cast<FuzzDrive*>(This);
  if (IsError(d->which_status)) return d->which_status;  // answers nothing
  *channel = d->channel;
  *device = d->device;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Unsupported3(EFI_DISK_INFO_PROTOCOL*, VOID*, UINT32*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI Unsupported4(EFI_DISK_INFO_PROTOCOL*, VOID*, UINT32*, UINT8*) { return EFI_UNSUPPORTED; }

std::array<FuzzDrive, kDrivesWithPath + 1>& Drives(sim::Boot& boot) {
  static auto* drives = [&boot] {
    auto* d = new std::array<FuzzDrive, kDrivesWithPath + 1>();
    for (size_t i = 0; i < d->size(); ++i) {
      FuzzDrive& drive = (*d)[i];
      drive.protocol = {kDiskInfoAhciInterfaceGuid, Unsupported3, Identify, Unsupported4, WhichIde};
      EFI_HANDLE handle = nullptr;
      if (i < kDrivesWithPath) {
        drive.path = new uint8_t[kPathRoom];
        boot.InstallProtocol(kDevicePathProtocolGuid, drive.path, &handle);
      }
      boot.InstallProtocol(kDiskInfoProtocolGuid, &drive.protocol, &handle);
    }
    return d;
  }();
  return *drives;
}

// Nodes of any type, a PCI node now and then, and an end the summary's walk
// also stops at (type 0x7F or 0xFF, subtype 0xFF), or a node too short to
// step over. The rest of the buffer is poisoned.
void WritePath(FuzzedDataProvider& in, uint8_t* path) {
  ASAN_UNPOISON_MEMORY_REGION(path, kPathRoom);
  size_t at = 0;
  const size_t nodes = in.ConsumeIntegralInRange<size_t>(0, 5);
  for (size_t n = 0; n < nodes && kPathRoom - at >= 8 + 4; ++n) {
    const bool pci = in.ConsumeBool();
    uint8_t type = pci ? (in.ConsumeBool() ? 0x01 : 0x81) : in.ConsumeIntegral<uint8_t>();
    uint8_t subtype = pci ? 0x01 : in.ConsumeIntegral<uint8_t>();
    if ((type & 0x7F) == 0x7F && subtype == 0xFF) subtype = 0x01;  // an end only at the end
    const size_t longest = kPathRoom - at - 4;
    size_t length = pci && in.ConsumeBool() ? 6 : in.ConsumeIntegralInRange<size_t>(0, longest < 16 ? longest : 16);
    path[at] = type;
    path[at + 1] = subtype;
    path[at + 2] = uint8_t(length);
    path[at + 3] = 0;
    const uint8_t function = in.ConsumeBool() ? (in.ConsumeBool() ? 2 : 5) : in.ConsumeIntegral<uint8_t>();
    for (size_t i = 4; i < length; ++i) path[at + i] = i == kPciNodeFunction ? function : in.ConsumeIntegral<uint8_t>();
    if (length < 4) {
      at += 4;
      ASAN_POISON_MEMORY_REGION(path + at, kPathRoom - at);
      return;
    }
    at += length;
  }
  path[at] = in.ConsumeBool() ? END_DEVICE_PATH_TYPE : 0xFF;
  path[at + 1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  path[at + 2] = 4;
  path[at + 3] = 0;
  at += 4;
  ASAN_POISON_MEMORY_REGION(path + at, kPathRoom - at);
}

void WriteIdentify(FuzzedDataProvider& in, FuzzDrive& d) {
  if (in.ConsumeBool()) {
    for (uint8_t& b : d.identify) b = in.ConsumeIntegral<uint8_t>();
    return;
  }
  sim::SataDrive description;
  description.model = in.ConsumeRandomLengthString(40);
  description.sectors = in.ConsumeIntegral<uint64_t>();
  description.lba48 = in.ConsumeBool();
  description.atapi = in.ConsumeBool();
  description.sata_capabilities = in.ConsumeIntegral<uint16_t>();
  description.sata_features = in.ConsumeIntegral<uint16_t>();
  d.identify = sim::BuildIdentifyData(description);
}

void WriteDrives(FuzzedDataProvider& in, sim::Boot& boot) {
  for (FuzzDrive& d : Drives(boot)) {
    if (d.path != nullptr) WritePath(in, d.path);
    d.identify_status = in.ConsumeBool() ? EFI_SUCCESS : EFI_DEVICE_ERROR;
    d.which_status = in.ConsumeIntegralInRange<int>(0, 7) == 0 ? EFI_UNSUPPORTED : EFI_SUCCESS;
    d.channel = in.ConsumeBool() ? in.ConsumeIntegralInRange<UINT32>(0, 8) : in.ConsumeIntegral<UINT32>();
    d.device = in.ConsumeBool() ? in.ConsumeIntegralInRange<UINT32>(0, 1) : in.ConsumeIntegral<UINT32>();
    WriteIdentify(in, d);
  }
}

void WriteMemory(FuzzedDataProvider& in, sim::Boot& boot) {
  constexpr uint32_t kSignatures[] = {0x00020655, 0x000106F5, 0x000206A7, 0x00020652};
  const uint32_t signature = in.ConsumeBool() ? kSignatures[in.ConsumeIntegralInRange<size_t>(0, 3)]
                                              : in.ConsumeIntegral<uint32_t>();
  boot.cpu().SetCpuid(1, std::nullopt, signature, 0, 0, 0);
  for (size_t c = 0; c < 2; ++c) {
    boot.cpu().SetMmio(sim::kMemoryControllerFirstModuleEnd[c], 2, in.ConsumeIntegral<uint16_t>());
    boot.cpu().SetMmio(sim::kMemoryControllerChannelEnd[c], 2, in.ConsumeIntegral<uint16_t>());
  }
  boot.cpu().SetMmio(sim::kMemoryControllerClock, 2, in.ConsumeIntegral<uint16_t>());
  boot.cpu().SetMmio(sim::kSataAddressMapRegister, 2, in.ConsumeIntegral<uint16_t>());

  if (auto* info = boot.Component<sim::MemoryInfoComponent>()) {
    auto* block = reinterpret_cast<uint8_t*>(&info->block());
    for (size_t i = 0; i < sizeof(MemoryInfoProtocol); ++i) block[i] = in.ConsumeIntegral<uint8_t>();
  }

  if (auto* hub = boot.Component<sim::DataHubComponent>()) {
    hub->Clear();
    const size_t records = in.ConsumeIntegralInRange<size_t>(0, 10);
    for (size_t i = 0; i < records; ++i) {
      if (in.ConsumeIntegralInRange<int>(0, 7) == 0) {  // shorter than a subclass header
        const auto body = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 15));
        hub->Log(kMemorySubClassGuid, EFI_DATA_RECORD_CLASS_DATA, body);
        continue;
      }
      sim::DataHubRecord r;
      if (in.ConsumeIntegralInRange<int>(0, 7) == 0) r.guid = kSetupVariableGuid;
      if (in.ConsumeIntegralInRange<int>(0, 7) == 0) r.record_class = in.ConsumeIntegral<uint64_t>();
      r.record_type = in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(3, 5) : in.ConsumeIntegral<uint32_t>();
      r.sub_instance = in.ConsumeIntegralInRange<uint16_t>(0, 4);
      r.data = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 96));
      hub->Log(r);
    }
  }

  std::vector<sim::MemoryRegion> regions(in.ConsumeIntegralInRange<size_t>(0, 10));
  for (auto& r : regions) {
    r.type = in.ConsumeIntegralInRange<uint32_t>(0, 15);
    r.start = in.ConsumeBool() ? in.ConsumeIntegral<uint64_t>() : in.ConsumeIntegralInRange<uint64_t>(0, 0x200000) * 4096;
    r.pages = in.ConsumeBool() ? in.ConsumeIntegral<uint64_t>() : in.ConsumeIntegralInRange<uint64_t>(0, 0x200000);
  }
  constexpr UINTN kLayouts[] = {40, 48, 56, 64};
  const UINTN layout = kLayouts[in.ConsumeIntegralInRange<size_t>(0, 3)];
  constexpr UINTN kReported[] = {0, 8, 32, 39, 40, 47, 48, 64, 4096};
  const UINTN reported = in.ConsumeBool() ? layout : kReported[in.ConsumeIntegralInRange<size_t>(0, 8)];
  boot.memory_map().Replace(std::move(regions), layout, reported);
}

void WriteSetup(FuzzedDataProvider& in, sim::Boot& boot) {
  auto setup = boot.variables().Data(u"Setup", kSetupVariableGuid);
  if (!setup || setup->size() != kSetupDataSize) return;
  (*setup)[SetupField::SataMode] = in.ConsumeIntegralInRange<uint8_t>(0, 2);
  (*setup)[SetupField::BoardId] = in.ConsumeBool() ? 7 : in.ConsumeIntegral<uint8_t>();
  boot.variables().Put({u"Setup", kSetupVariableGuid, kSetupAttributes, *setup});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sim::Boot& boot = fuzz::StartedBoot();
  const auto& sets = fuzz::RegisteredFormSets();
  if (sets.empty()) return 0;
  FuzzedDataProvider in(data, size);
  WriteMemory(in, boot);
  WriteSetup(in, boot);
  WriteDrives(in, boot);

  const uint64_t blocks = boot.pool().Stats().outstanding_blocks;
  boot.CallDriver([&] {
    for (const fuzz::FormSetHandle& set : sets) {
      MemoryPageSummary(set.handle, set.form_class);
      MemoryDetailInit(set.handle, set.form_class);
      SataPortPageInit(set.handle, set.form_class);
      DriveSummaryInit(set.handle, set.form_class);
    }
  });
  FUZZ_CHECK(boot.pool().Stats().outstanding_blocks == blocks, "%llu pool blocks left behind",
             (unsigned long long)(boot.pool().Stats().outstanding_blocks - blocks));
  boot.status_code().Clear();  // the drive pages' debug messages would pile up
  return 0;
}
