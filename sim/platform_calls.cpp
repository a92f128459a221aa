#include "sim/platform_calls.h"

#include "sim/active.h"
#include "sim/boot.h"
#include "sim/text.h"

namespace sim {

size_t PlatformCallLog::Add(PlatformCall call) {
  // "{}" in a caller's braces makes null: both are objects, empty or not.
  if (call.arguments.is_null()) call.arguments = nlohmann::ordered_json::object();
  if (call.answer.is_null()) call.answer = nlohmann::ordered_json::object();
  calls_.push_back(std::move(call));
  return calls_.size() - 1;
}

std::string Utf8FromEightBit(std::string_view bytes) {
  std::u16string wide;
  for (char c : bytes) wide.push_back(char16_t(uint8_t(c)));
  return Ucs2ToUtf8(wide);
}

PlatformCallLog& ActiveCallLog(const char* member) { return detail::ActiveBootFor(member).platform_calls(); }

}  // namespace sim
