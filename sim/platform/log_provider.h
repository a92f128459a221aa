// The platform's log provider (LogProviderProtocol): up to five logs of
// fixed-size, time-stamped records whose descriptions are string tokens of
// the provider's own string package.
//
// Profile section "log_provider" (docs/PROFILE.md): the descriptions by
// language, and per log type its factory records, given one by one, as a
// count and a pattern (so that 10,000 entries need one line), or as raw
// record bytes; a log that is not listed, or null, is one the provider does
// not keep (GetEntries answers UNSUPPORTED).
//
// The string package is registered with the boot's HII database when the
// provider is first asked for entries (so the setup driver's form sets keep
// the handles they get at registration); GetEntries names its handle.
// Clear empties a log and is kept across reboots in the non-volatile
// variable "LogProviderState" (GUID kLogProviderStateGuid: one byte, bit
// type - 1 set for each log cleared); a clear that cannot be kept answers
// DEVICE_ERROR and keeps the log. Size is a UINT16: a log of more than
// 65,535 bytes hands over its newest whole records that fit.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "services/guid_text.h"
#include "services/hii.h"
#include "services/log_provider_protocol.h"
#include "sim/components.h"

namespace sim {

inline constexpr EFI_GUID kLogProviderStateGuid = GuidFromText("B1C6E2A4-7D35-4F80-9A6B-2E5D8C14F307");
inline constexpr char16_t kLogProviderStateName[] = u"LogProviderState";
inline constexpr EFI_GUID kLogProviderPackageGuid = GuidFromText("D4A2913B-6C0E-4B7F-8E25-71F9C3A0B6D8");

inline constexpr size_t kLogTypes = 5;

// The record layout of each log type (type 1 to 5): its size and where its
// description token lies. Type 5 also holds three codes at bytes 10, 12, 14.
struct LogRecordLayout {
  uint32_t type;
  size_t size;
  size_t description_offset;
};
const LogRecordLayout& RecordLayoutOf(uint32_t type);

struct LogConfig {
  std::vector<uint8_t> records;       // whole records, oldest first
  std::vector<uint8_t> trailing;      // a part record after them
  bool clearable = true;              // false: Clear answers ACCESS_DENIED and keeps the log
  EFI_STATUS copy_status = EFI_SUCCESS;  // what a copy of the records answers
  std::optional<uint16_t> copied_bytes;  // a copy hands over at most this many bytes (and says so)
};

struct LogProviderConfig {
  // Language code -> texts; token n is entry n - 1 (token 0 has no text).
  std::map<std::u16string, std::vector<std::u16string>> descriptions;
  std::array<std::optional<LogConfig>, kLogTypes> logs;  // by type - 1; none: not kept
};

class LogProviderComponent : public PlatformComponent {
 public:
  explicit LogProviderComponent(LogProviderConfig config);
  void Start(Boot& boot) override;
  LogProviderProtocol* Protocol() { return &protocol_; }

  // The members.
  EFI_STATUS GetEntries(UINT32 type, VOID* buffer, UINT16* size, UINT16* hii_handle);
  EFI_STATUS Clear(UINT32 type);

  // What the log holds now (empty when not kept).
  std::vector<uint8_t> Contents(uint32_t type) const;
  bool Keeps(uint32_t type) const;
  EFI_HII_HANDLE PackageHandle() const { return package_handle_; }
  size_t GetEntriesCalls() const { return get_calls_; }
  size_t ClearCalls() const { return clear_calls_; }

 private:
  EFI_HII_HANDLE RegisterPackage();
  EFI_STATUS Persist(uint8_t cleared);

  LogProviderConfig config_;
  Boot* boot_ = nullptr;
  LogProviderProtocol protocol_{};
  std::array<std::vector<uint8_t>, kLogTypes> contents_;
  uint8_t cleared_ = 0;
  bool package_tried_ = false;
  EFI_HII_HANDLE package_handle_ = 0;
  size_t get_calls_ = 0;
  size_t clear_calls_ = 0;
};

ComponentType LogProviderComponentType();

}  // namespace sim
