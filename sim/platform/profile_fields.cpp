/*
 * Converts profile values into 8-bit texts and named numbers, refusing bad input through the
 * node's Fail, and copies such texts into bounded buffers.
 */
#include "sim/platform/profile_fields.h"

#include <algorithm>
#include <string>

#include "sim/text.h"

namespace sim {

size_t PlatformText::WriteTo(uint8_t* out, size_t room) const {
  const size_t n = std::min(bytes.size(), room);
  std::copy_n(bytes.begin(), n, out);
  // Eight bytes in a room of 8 get no terminator and return 8; in a room of 9 they return 9.
  if (terminated && n < room) {
    out[n] = 0;
    return n + 1;
  }
  return n;
}

PlatformText PlatformTextField(const ProfileNode& node, size_t max_length) {
  PlatformText text;
  if (node.json().is_string()) {
    for (char16_t c : node.Ucs2()) {
      // A zero would end the text early for its reader, and a larger character would lose its high
      // byte in the cast.
      if (c == 0 || c > 0xFF) node.Fail("an 8-bit text holds the characters U+0001 to U+00FF only");
      text.bytes.push_back(uint8_t(c));
    }
    if (text.bytes.size() > max_length)
      node.Fail("a text of at most " + std::to_string(max_length) + " characters is expected, got " +
                std::to_string(text.bytes.size()));
    return text;
  }
  text.bytes = node.Bytes();
  text.terminated = false;
  // The extra byte lets raw bytes carry their own terminator.
  if (text.bytes.size() > max_length + 1)
    node.Fail("at most " + std::to_string(max_length + 1) + " bytes are expected, got " +
              std::to_string(text.bytes.size()));
  return text;
}

uint64_t NamedValue(const ProfileNode& node, std::initializer_list<ValueName> names, uint64_t max) {
  if (node.json().is_string()) {
    const std::string text = node.String();
    for (const auto& [name, value] : names)
      if (text == name) return value;
    // Text that starts with a digit goes on to Unsigned as a number.
    if (text.empty() || text[0] < '0' || text[0] > '9') {
      std::string known;
      for (const auto& [name, value] : names) known += std::string(known.empty() ? "" : ", ") + std::string(name);
      node.Fail("unknown name \"" + text + "\" (" + known + ", or a number)");
    }
  }
  return node.Unsigned(max);
}

}  // namespace sim
