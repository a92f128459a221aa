// The status-code protocol: collects every report and decodes debug string
// records (string data GUID, 8-bit or UCS-2 text behind a pointer) into the
// list of debug messages. With the environment variable SIM_DEBUG set, each
// message is also written to stderr.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "services/efi_protocols.h"

namespace sim {

struct StatusCodeReport {
  EFI_STATUS_CODE_TYPE type = 0;
  EFI_STATUS_CODE_VALUE value = 0;
  UINT32 instance = 0;
  std::optional<EFI_GUID> caller;
  std::optional<EFI_GUID> data_type;  // none when no data record came along
  std::vector<uint8_t> data;          // the record, header included
  std::optional<std::string> debug_text;
};

class StatusCode {
 public:
  StatusCode();

  // The interface installed under the status-code GUID.
  EFI_STATUS_CODE_PROTOCOL* Protocol() { return &protocol_; }

  EFI_STATUS Report(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value, UINT32 instance,
                    const EFI_GUID* caller, const EFI_STATUS_CODE_DATA* data);

  const std::vector<StatusCodeReport>& Reports() const { return reports_; }
  const std::vector<std::string>& DebugMessages() const { return messages_; }
  void SetEcho(bool echo) { echo_ = echo; }
  // Forgets the reports so far, for a boot that runs on for a very long
  // time (a fuzz target's).
  void Clear() {
    reports_.clear();
    messages_.clear();
  }

 private:
  EFI_STATUS_CODE_PROTOCOL protocol_;
  std::vector<StatusCodeReport> reports_;
  std::vector<std::string> messages_;
  bool echo_ = false;
};

}  // namespace sim
