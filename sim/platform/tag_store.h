// The platform's tag store: short 8-bit texts under record indices 1 to 3
// (the asset tag, the ownership tag and the serial number), reached
// through TagStoreProtocol, whose members take no interface pointer.
//
// The profile section "tag_store" gives the factory texts, the records
// whose Query fails, whether writes are refused and, per record, the
// failure a Write answers (docs/PROFILE.md).
// Records 1 and 2 can be written; what the driver writes is kept in the
// non-volatile variable "TagStore" (GUID kTagStoreVariableGuid) and wins
// over the factory text on later boots, as on a real platform.
//
// Read(Index, Buffer, Size): a record of L bytes needs Size >= L; it is
// copied with a terminator when there is room for one. A Size below L
// answers BUFFER_TOO_SMALL with L in Buffer[0] (also for Size 0) and
// nothing else written. Every call of a boot is recorded in order.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "services/security_protocols.h"
#include "sim/components.h"

namespace sim {

inline constexpr EFI_GUID kTagStoreVariableGuid = GuidFromText("2FAFF393-65D8-4E77-88BC-9DBA49206DEA");
inline constexpr char16_t kTagStoreVariableName[] = u"TagStore";

inline constexpr uint32_t kFirstTagRecord = 1;
inline constexpr uint32_t kLastTagRecord = 3;
inline constexpr size_t kMaxTagLength = 255;  // the most a UINT8 need can report

struct TagStoreConfig {
  std::map<uint32_t, std::string> records;  // factory texts (8-bit), by index
  std::set<uint32_t> query_fails;           // Query answers DEVICE_ERROR for these
  bool refuse_writes = false;               // Write answers ACCESS_DENIED
  std::map<uint32_t, EFI_STATUS> write_status;  // Write answers this and keeps nothing (a failure)
};

struct TagStoreCall {
  enum class Op { Query, Read, Write } op = Op::Query;
  uint32_t index = 0;
  uint8_t size = 0;   // Read and Write
  std::string text;   // Write: the bytes taken, up to the first zero
  EFI_STATUS status = EFI_SUCCESS;
};

class TagStoreComponent : public PlatformComponent {
 public:
  explicit TagStoreComponent(TagStoreConfig config) : config_(std::move(config)) {}
  void Start(Boot& boot) override;

  TagStoreProtocol* Protocol() { return &protocol_; }
  // The text a Read would answer now, or nullopt for a record it lacks.
  std::optional<std::string> Record(uint32_t index) const;
  const std::vector<TagStoreCall>& Calls() const { return calls_; }

  // The members, with the protocol's semantics.
  EFI_STATUS Query(UINT32 index, UINT64* out);
  EFI_STATUS Read(UINT32 index, CHAR8* buffer, UINT8 size);
  EFI_STATUS Write(UINT32 index, const CHAR8* text, UINT8 size);

 private:
  EFI_STATUS Persist();

  TagStoreConfig config_;
  Boot* boot_ = nullptr;
  TagStoreProtocol protocol_{};
  std::map<uint32_t, std::string> written_;  // what the driver wrote, kept across boots
  std::vector<TagStoreCall> calls_;
};

// The stored form of the written records: per record a UINT32 index, a
// UINT8 length and the bytes. Decoding stops at the first entry that does
// not fit or names no writable record.
std::vector<uint8_t> EncodeTags(const std::map<uint32_t, std::string>& records);
std::map<uint32_t, std::string> DecodeTags(const std::vector<uint8_t>& data);

ComponentType TagStoreComponentType();

}  // namespace sim
