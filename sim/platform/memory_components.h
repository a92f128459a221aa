// The platform's memory, as the setup driver reads it: the memory
// controller's registers ("memory_controller"), the memory information
// block of the memory reference code ("memory_info") and the Framework data
// hub with the memory records it holds ("data_hub"). Each is a platform
// component of its own section.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "services/data_hub.h"
#include "services/memory_info.h"
#include "sim/components.h"

namespace sim {

// --- memory_controller: registers at fixed physical addresses ------------
struct MemoryControllerConfig {
  // Cumulative sizes in 64 MB units, per channel: through the first module,
  // and through the second (the channel's total).
  uint16_t first_module_end[2] = {0, 0};
  uint16_t channel_end[2] = {0, 0};
  uint16_t clock = 0;  // the clock setting register
};

inline constexpr uint64_t kMemoryControllerFirstModuleEnd[2] = {0xFED10202, 0xFED10602};
inline constexpr uint64_t kMemoryControllerChannelEnd[2] = {0xFED10206, 0xFED10606};
inline constexpr uint64_t kMemoryControllerClock = 0xFED12C20;

// --- memory_info: the block behind MemoryInfoProtocol ---------------------
class MemoryInfoComponent : public PlatformComponent {
 public:
  explicit MemoryInfoComponent(const MemoryInfoProtocol& block) : block_(block) {}
  void Start(Boot& boot) override;
  // The block the interface pointer points to; tests may change it.
  MemoryInfoProtocol& block() { return block_; }

 private:
  MemoryInfoProtocol block_;
};

// --- data_hub: GetNextRecord over the records logged -----------------------
struct DataHubRecord {
  EFI_GUID guid = kMemorySubClassGuid;
  uint64_t record_class = EFI_DATA_RECORD_CLASS_DATA;
  uint16_t instance = 0;
  uint16_t sub_instance = 0;
  uint32_t record_type = 0;
  std::vector<uint8_t> data;  // after the subclass header
};

struct DataHubConfig {
  std::vector<DataHubRecord> records;
  // After the last record the count goes back to the first record's, never
  // to 0: a faulty hub whose walk does not end.
  bool endless = false;
};

// The data sizes of the memory records the profile describes field by field.
inline constexpr size_t kArrayLinkDataSize = 88;
inline constexpr size_t kArrayAddressDataSize = 40;
inline constexpr size_t kDeviceAddressDataSize = 60;

class DataHubComponent : public PlatformComponent {
 public:
  explicit DataHubComponent(DataHubConfig config) : config_(std::move(config)) {}
  void Start(Boot& boot) override;

  // Logs a record: record header, then Body (a subclass header and data, or
  // anything). Returns its monotonic count; counts go on rising for the boot.
  uint64_t Log(const EFI_GUID& guid, uint64_t record_class, const std::vector<uint8_t>& body);
  uint64_t Log(const DataHubRecord& record);
  // Forgets every record (the counts go on), for tests and fuzz targets.
  void Clear() { records_.clear(); }
  size_t RecordCount() const { return records_.size(); }
  uint64_t GetNextRecordCalls() const { return calls_; }

  EFI_DATA_HUB_PROTOCOL* Protocol() { return &instance_.protocol; }
  static DataHubComponent& FromProtocol(EFI_DATA_HUB_PROTOCOL* protocol) {
    return *reinterpret_cast<Instance*>(protocol)->self;
  }

  // GetNextRecord: count 0 gives the first record, any other count the first
  // record logged with that count or a later one; NOT_FOUND when there is
  // none. On success *count is the next record's count, or 0 after the last
  // (the first record's again for an endless hub).
  EFI_STATUS GetNextRecord(UINT64* count, EFI_EVENT* filter, EFI_DATA_RECORD_HEADER** record);

 private:
  struct Stored {
    uint64_t count = 0;
    std::vector<uint64_t> storage;  // 8-byte aligned record bytes
  };
  struct Instance {
    EFI_DATA_HUB_PROTOCOL protocol;
    DataHubComponent* self;
  };

  DataHubConfig config_;
  Instance instance_{};
  std::vector<Stored> records_;
  uint64_t next_count_ = 1;
  uint64_t calls_ = 0;
};

// The record data and subclass header of a memory record, as a body for Log.
std::vector<uint8_t> SubclassRecordBody(const DataHubRecord& record);

ComponentType MemoryControllerComponentType();
ComponentType MemoryInfoComponentType();
ComponentType DataHubComponentType();

}  // namespace sim
