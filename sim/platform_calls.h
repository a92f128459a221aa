// The calls the driver makes to the members of the platform drivers'
// interfaces in one boot, in order, as the export lists them
// (`platform_calls`, docs/EXPORT.md): per call the interface, the member,
// its arguments, what it answered and, for a member that returns a status,
// that status. A member that returns a value instead (a mask, a BOOLEAN)
// has it in its answer.
//
// Every simulated platform driver (sim/platform/) records the calls of its
// members here. Secrets never enter the log: the password service records
// which request it answered for which entry, never a password.
//
//   boot.platform_calls().Add({"TagStoreProtocol", "Write", {{"index", 1}, {"size", 4}, {"text", "NEW"}}, {}, status});
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/efi.h"

namespace sim {

struct PlatformCall {
  std::string interface;  // as its driver offers it: "TagStoreProtocol", "PasswordService", ...
  std::string member;
  nlohmann::ordered_json arguments = nlohmann::ordered_json::object();
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  std::optional<EFI_STATUS> status;
};

class PlatformCallLog {
 public:
  // Adds a call and returns its place, so that a member whose answer comes
  // from further calls (the dispatcher, whose service answers inside it)
  // is listed before them and completed after.
  size_t Add(PlatformCall call);
  PlatformCall& operator[](size_t place) { return calls_.at(place); }
  const std::vector<PlatformCall>& calls() const { return calls_; }

 private:
  std::vector<PlatformCall> calls_;
};

// 8-bit platform text (each byte a character U+0000 to U+00FF) as UTF-8,
// for the log's JSON.
std::string Utf8FromEightBit(std::string_view bytes);

// The log of the boot that is calling, for members called without their
// interface pointer; `member` names the member in the message when no boot
// is alive.
PlatformCallLog& ActiveCallLog(const char* member);

}  // namespace sim
