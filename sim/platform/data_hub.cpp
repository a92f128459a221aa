// The Framework data hub: records logged by platform drivers (here, from
// the profile, the memory records of the memory reference code), read back
// with GetNextRecord and a monotonic count.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "sim/boot.h"
#include "sim/platform/memory_components.h"

namespace sim {
namespace {

DataHubComponent& Self(EFI_DATA_HUB_PROTOCOL* This) { return DataHubComponent::FromProtocol(This); }

EFI_STATUS EFIAPI LogDataThunk(EFI_DATA_HUB_PROTOCOL* This, const EFI_GUID* guid, const EFI_GUID*,
                               UINT64 record_class, const VOID* data, UINT32 size) {
  // Null data is accepted only with size 0, which logs a record with an empty body. The second
  // GUID is ignored and is not stored.
  if (guid == nullptr || (data == nullptr && size != 0)) return EFI_INVALID_PARAMETER;
  const auto* bytes = static_cast<const uint8_t*>(data);
  Self(This).Log(*guid, record_class, std::vector<uint8_t>(bytes, bytes + size));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetNextRecordThunk(EFI_DATA_HUB_PROTOCOL* This, UINT64* count, EFI_EVENT* filter,
                                     EFI_DATA_RECORD_HEADER** record) {
  PlatformCall call{"DataHubProtocol", "GetNextRecord", {{"count", nullptr}}, {}, std::nullopt};
  if (count != nullptr) call.arguments["count"] = *count;
  const EFI_STATUS status = Self(This).GetNextRecord(count, filter, record);
  call.status = status;
  if (status == EFI_SUCCESS) call.answer = {{"count", *count}, {"record", (*record)->LogMonotonicCount}};
  ActiveCallLog("DataHubProtocol.GetNextRecord").Add(std::move(call));
  return status;
}

EFI_STATUS EFIAPI RegisterFilterThunk(EFI_DATA_HUB_PROTOCOL*, EFI_EVENT, EFI_TPL, UINT64, const EFI_GUID*) {
  // Filters are refused here, in line with GetNextRecord, which rejects any non-null filter.
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UnregisterFilterThunk(EFI_DATA_HUB_PROTOCOL*, EFI_EVENT) { return EFI_UNSUPPORTED; }

// Writes the low width bytes of value in little-endian order: 0x1234 with width 2 becomes 0x34,
// 0x12. The caller must have sized data to at least at + width.
void Put(std::vector<uint8_t>& data, size_t at, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) data[at + i] = uint8_t(value >> (8 * i));
}

}  // namespace

// Puts the subclass header in front of the record's own data, so a reader finds the instance
// numbers and record type first. Records arriving through LogDataThunk skip this step, as their
// bytes are stored as the caller supplied them.
std::vector<uint8_t> SubclassRecordBody(const DataHubRecord& record) {
  EFI_SUBCLASS_TYPE1_HEADER header{};
  header.Version = 0x10000;
  header.HeaderSize = sizeof header;
  header.Instance = record.instance;
  header.SubInstance = record.sub_instance;
  header.RecordType = record.record_type;
  std::vector<uint8_t> body(sizeof header);
  std::memcpy(body.data(), &header, sizeof header);
  body.insert(body.end(), record.data.begin(), record.data.end());
  return body;
}

void DataHubComponent::Start(Boot& boot) {
  instance_.protocol = {LogDataThunk, GetNextRecordThunk, RegisterFilterThunk, UnregisterFilterThunk};
  instance_.self = this;
  // Profile records are logged before the protocol is offered, so they keep the profile's order
  // and precede what drivers log through it.
  for (const DataHubRecord& r : config_.records) Log(r);
  boot.Offer("DataHubProtocol", [this, &boot] { boot.InstallProtocol(kDataHubProtocolGuid, Protocol()); });
}

uint64_t DataHubComponent::Log(const DataHubRecord& record) {
  return Log(record.guid, record.record_class, SubclassRecordBody(record));
}

uint64_t DataHubComponent::Log(const EFI_GUID& guid, uint64_t record_class, const std::vector<uint8_t>& body) {
  EFI_DATA_RECORD_HEADER header{};
  header.Version = 0x0100;
  header.HeaderSize = sizeof header;
  header.RecordSize = uint32_t(sizeof header + body.size());
  header.DataRecordGuid = guid;
  header.DataRecordClass = record_class;
  // The header and the Stored entry must carry the same count: callers see the one, GetNextRecord
  // searches by the other. The counter therefore advances only in the second use.
  header.LogMonotonicCount = next_count_;
  Stored s;
  s.count = next_count_++;
  // Rounds up to whole eight-byte units: a record of 41 bytes takes 6 units and one of 40 takes 5.
  // RecordSize keeps the exact length, and the padding stays zero.
  s.storage.assign((header.RecordSize + 7) / 8, 0);
  auto* bytes = reinterpret_cast<uint8_t*>(s.storage.data());
  std::memcpy(bytes, &header, sizeof header);
  if (!body.empty()) std::memcpy(bytes + sizeof header, body.data(), body.size());
  records_.push_back(std::move(s));
  return records_.back().count;
}

EFI_STATUS DataHubComponent::GetNextRecord(UINT64* count, EFI_EVENT* filter, EFI_DATA_RECORD_HEADER** record) {
  ++calls_;
  if (count == nullptr || record == nullptr) return EFI_INVALID_PARAMETER;
  if (filter != nullptr) return EFI_UNSUPPORTED;  // no filter drivers here
  // Counts rise in log order: the first record at or after *count is found
  // by bisection, so a walk over n records costs n steps, not n squared.
  const auto at = std::lower_bound(records_.begin(), records_.end(), *count,
                                   [](const Stored& s, uint64_t c) { return s.count < c; });
  if (at == records_.end()) return EFI_NOT_FOUND;
  *record = reinterpret_cast<EFI_DATA_RECORD_HEADER*>(at->storage.data());
  const auto next = at + 1;
  *count = next != records_.end() ? next->count : config_.endless ? records_.front().count : 0;
  return EFI_SUCCESS;
}

namespace {

// A memory record: its type's fields, or its data as raw bytes.
DataHubRecord ParseRecord(const ProfileNode& node) {
  DataHubRecord r;
  r.record_type = node["type"].Uint<uint32_t>();
  static constexpr std::string_view kCommon[] = {"type", "instance", "sub_instance", "guid", "class", "data"};
  std::vector<std::string_view> fields;  // the type's own
  size_t size = 0;
  switch (r.record_type) {
    case MemoryRecord::ArrayLink:
      fields = {"memory_type", "speed"};
      size = kArrayLinkDataSize;
      break;
    case MemoryRecord::ArrayStartAddress:
      fields = {"start", "end"};
      size = kArrayAddressDataSize;
      break;
    case MemoryRecord::DeviceStartAddress:
      fields = {"start", "end", "row_position", "interleave_position", "interleave_depth"};
      size = kDeviceAddressDataSize;
      break;
    // Other types have no named fields and a size of 0, so without "data" their record data is
    // empty.
    default: break;
  }
  const auto data = node.Optional("data");
  // Goes through every key so that a misspelled field, or one that belongs to another type, is
  // reported instead of ignored. The unknown-field check comes first, so the conflict with "data"
  // is reported only for fields valid for this type.
  for (const auto& [key, value] : node.Members()) {
    if (std::find(std::begin(kCommon), std::end(kCommon), key) != std::end(kCommon)) continue;
    if (std::find(fields.begin(), fields.end(), key) == fields.end())
      value.Fail("unknown field \"" + key + "\" for a record of type " + std::to_string(r.record_type));
    if (data) value.Fail("\"data\" gives the whole record data; \"" + key + "\" cannot be given with it");
  }
  if (auto v = node.Optional("instance")) r.instance = v->Uint<uint16_t>();
  if (auto v = node.Optional("sub_instance")) r.sub_instance = v->Uint<uint16_t>();
  if (auto v = node.Optional("guid")) r.guid = v->Guid();
  if (auto v = node.Optional("class")) r.record_class = v->Uint<uint64_t>();
  // Raw data is taken as it stands, whatever its length up to 4096 bytes; it need not match the
  // size of the record type.
  if (data) {
    r.data = data->Bytes();
    if (r.data.size() > 4096) data->Fail("at most 4096 bytes of record data");
    return r;
  }
  r.data.assign(size, 0);
  // Fields left out keep their zero bytes. The list below covers all types together, which works
  // because the loop above has already refused fields foreign to this one, and max keeps a value
  // within its width.
  auto field = [&](const char* key, size_t at, size_t width, uint64_t max) {
    if (auto v = node.Optional(key)) Put(r.data, at, v->Unsigned(max), width);
  };
  using namespace MemoryRecord;
  field("memory_type", LinkMemoryType, 4, UINT32_MAX);
  field("speed", LinkSpeed, 2, UINT16_MAX);
  field("start", StartAddress, 8, UINT64_MAX);
  field("end", EndAddress, 8, UINT64_MAX);
  field("row_position", RowPosition, 1, UINT8_MAX);
  field("interleave_position", InterleavePosition, 1, UINT8_MAX);
  field("interleave_depth", InterleaveDataDepth, 1, UINT8_MAX);
  return r;
}

DataHubConfig ParseDataHub(const ProfileNode& node) {
  node.ExpectObject({"records", "endless"});
  DataHubConfig config;
  if (auto endless = node.Optional("endless")) config.endless = endless->Bool();
  if (auto records = node.Optional("records"))
    for (const auto& item : records->Items()) {
      item.ExpectObject();
      config.records.push_back(ParseRecord(item));
    }
  return config;
}

}  // namespace

ComponentType DataHubComponentType() {
  return {"data_hub", [](const ProfileNode& node) -> std::any { return ParseDataHub(node); },
          [](const std::any& config) -> std::unique_ptr<PlatformComponent> {
            return std::make_unique<DataHubComponent>(ComponentConfig<DataHubConfig>(config));
          }};
}

}  // namespace sim
