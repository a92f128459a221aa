// Field forms that several platform components' profile sections share.
//
// An 8-bit text that a platform driver hands the setup driver:
//
//   "panel": "14.1in WXGA+ LED"      a text (characters U+0001 to U+00FF);
//                                    the driver writes it with its terminator
//   "panel": {"ascii": "14.1in..."}  bytes, as {"ascii": ...} or an array of
//   "panel": [49, 52, 46, ...]       byte numbers: written exactly as given,
//                                    no terminator added
//
// so that a profile can describe a platform that leaves the terminator out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/profile.h"

namespace sim {

struct PlatformText {
  std::vector<uint8_t> bytes;  // without a terminator
  bool terminated = true;      // the writer adds one after the bytes

  // Writes into room bytes at out: the bytes that fit, then the terminator
  // if there is one and room is left. Returns the bytes written.
  size_t WriteTo(uint8_t* out, size_t room) const;
};

// A text of at most max_length characters, or bytes of at most
// max_length + 1.
PlatformText PlatformTextField(const ProfileNode& node, size_t max_length);

// A number that also has names: one of the names, or a number 0 to max
// (a JSON number or a decimal or 0x text). A text that is neither is
// refused with the names listed.
using ValueName = std::pair<std::string_view, uint64_t>;
uint64_t NamedValue(const ProfileNode& node, std::initializer_list<ValueName> names, uint64_t max);

}  // namespace sim
