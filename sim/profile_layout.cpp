// ReadProfileLayout (profile.h): a profile's `variables` read by a scan made
// for the items people and generators write, the rest of the profile by the
// JSON reader. A long list of variables then costs no JSON document and no
// place (JSON pointer) of each value, which the JSON reader builds for its
// messages. Any doubt gives nullopt, and the JSON reader reads the whole
// profile instead and words each refusal.
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/efi_tables.h"
#include "sim/profile.h"
#include "sim/text.h"
#include "sim/variables.h"

namespace sim {
namespace {

using nlohmann::json;

// A variable's name and GUID, which no two of a profile's variables share.
struct VariableKey {
  std::string_view name;  // printable ASCII: each byte one code unit
  EFI_GUID guid;
  bool operator==(const VariableKey& o) const { return name == o.name && std::memcmp(&guid, &o.guid, sizeof guid) == 0; }
};

struct VariableKeyHash {
  size_t operator()(const VariableKey& k) const {
    uint64_t words[2];
    static_assert(sizeof words == sizeof k.guid);
    std::memcpy(words, &k.guid, sizeof words);
    return std::hash<std::string_view>()(k.name) ^ (words[0] * 0x9E3779B97F4A7C15ull) ^ (words[1] * 0xC2B2AE3D27D4EB4Full);
  }
};

class VariablesScan {
 public:
  explicit VariablesScan(std::string_view text) : text_(text) {}

  // The top-level object's members, each value skipped but that of
  // `variables`, which is read into `out`: its place in the text is
  // [start, end). False if there is no such member or anything is in doubt.
  bool Read(std::vector<InitialVariable>& out, size_t& start, size_t& end) {
    if (!Take('{')) return false;
    bool found = false;
    do {
      Space();
      const auto key = Plain();
      if (!key || !Take(':')) return false;
      Space();
      if (*key != "variables") {
        if (!SkipValue()) return false;
        continue;
      }
      if (found) return false;  // the JSON reader keeps the last of a repeated key
      found = true;
      start = at_;
      if (!Variables(out)) return false;
      end = at_;
    } while (Take(','));
    return found && Take('}');
  }

 private:
  bool Variables(std::vector<InitialVariable>& out) {
    if (!Take('[')) return false;
    if (Take(']')) return true;
    std::unordered_set<VariableKey, VariableKeyHash> keys;
    do {
      Space();
      InitialVariable v;
      std::string_view name;
      if (!Item(v, name) || !keys.insert({name, v.guid}).second) return false;
      out.push_back(std::move(v));
    } while (Take(','));
    return Take(']');
  }

  // One variable as ReadVariables would read it, with nothing that it
  // would refuse.
  bool Item(InitialVariable& v, std::string_view& name) {
    enum : unsigned { kName = 1, kGuid = 2, kAttributes = 4, kData = 8, kReadOnly = 16, kTerminated = 32 };
    unsigned seen = 0;
    if (!Take('{')) return false;
    do {
      Space();
      const auto key = Plain();
      if (!key || !Take(':')) return false;
      Space();
      unsigned field = 0;
      if (*key == "name") {
        field = kName;
        const auto text = String();
        if (!text) return false;
        name = *text;
        v.name.assign(text->begin(), text->end());
        if (!NameRefusal(v.name).empty()) return false;
      } else if (*key == "guid") {
        field = kGuid;
        const auto text = String();
        const auto guid = text ? ParseGuid(*text) : std::nullopt;
        if (!guid) return false;
        v.guid = *guid;
      } else if (*key == "attributes") {
        field = kAttributes;
        const auto value = Digits();
        if (!value || *value > UINT32_MAX || (*value & ~uint64_t(7)) || !(*value & EFI_VARIABLE_BOOTSERVICE_ACCESS))
          return false;
        v.attributes = uint32_t(*value);
      } else if (*key == "data") {
        field = kData;
        const auto text = String();
        auto bytes = text ? ParseHex(*text) : std::nullopt;
        if (!bytes || bytes->empty() || !DataRefusal(bytes->size()).empty()) return false;
        v.data = std::move(*bytes);
      } else if (*key == "read_only") {
        field = kReadOnly;
        if (!Bool(v.read_only)) return false;
      } else if (*key == "terminated_text") {
        field = kTerminated;
        if (!Bool(v.terminated_text)) return false;
      }
      if (field == 0 || (seen & field)) return false;
      seen |= field;
    } while (Take(','));
    constexpr unsigned kRequired = kName | kGuid | kAttributes | kData;
    return (seen & kRequired) == kRequired && Take('}');
  }

  void Space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) ++at_;
  }

  // The next character, after white space, if it is `c`.
  bool Take(char c) {
    Space();
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }

  std::optional<std::string_view> String() { return at_ < text_.size() && text_[at_] == '"' ? Plain() : std::nullopt; }

  // A string whose opening quote is at the scan, its characters without the
  // quotes: only printable ASCII without a backslash, so that the text is
  // the string.
  std::optional<std::string_view> Plain() {
    if (at_ >= text_.size() || text_[at_] != '"') return std::nullopt;
    for (size_t i = at_ + 1; i < text_.size(); ++i) {
      const char c = text_[i];
      if (c == '"') {
        const std::string_view s = text_.substr(at_ + 1, i - at_ - 1);
        at_ = i + 1;
        return s;
      }
      if (c < 0x20 || c > 0x7E || c == '\\') return std::nullopt;
    }
    return std::nullopt;
  }

  // A JSON unsigned integer of at most ten digits, without leading zeros.
  std::optional<uint64_t> Digits() {
    size_t n = 0;
    uint64_t value = 0;
    for (; at_ + n < text_.size() && text_[at_ + n] >= '0' && text_[at_ + n] <= '9'; ++n)
      value = value * 10 + uint64_t(text_[at_ + n] - '0');
    if (n == 0 || n > 10 || (n > 1 && text_[at_] == '0')) return std::nullopt;
    at_ += n;
    return value;
  }

  bool Bool(bool& out) {
    for (const bool b : {true, false}) {
      const std::string_view word = b ? "true" : "false";
      if (text_.substr(at_, word.size()) == word) {
        at_ += word.size();
        out = b;
        return true;
      }
    }
    return false;
  }

  // Past any value, without reading it (the JSON reader reads it): a
  // string, an object or array to its matching bracket (strings in it
  // skipped as strings), or anything else to the next delimiter.
  bool SkipValue() {
    if (at_ >= text_.size()) return false;
    const char first = text_[at_];
    if (first == '"') return SkipString();
    if (first != '{' && first != '[') {
      const size_t from = at_;
      while (at_ < text_.size() && !std::strchr(" \t\n\r,}]", text_[at_])) ++at_;
      return at_ > from;
    }
    size_t depth = 0;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '"') {
        if (!SkipString()) return false;
        continue;
      }
      ++at_;
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return true;
    }
    return false;
  }

  bool SkipString() {
    for (++at_; at_ < text_.size(); ++at_) {
      if (text_[at_] == '\\') ++at_;
      else if (text_[at_] == '"') return ++at_, true;
    }
    return false;
  }

  std::string_view text_;
  size_t at_ = 0;
};

}  // namespace

std::optional<Profile> ReadProfileLayout(std::string_view text, const std::string& source) {
  std::vector<InitialVariable> variables;
  size_t start = 0, end = 0;
  if (!VariablesScan(text).Read(variables, start, end)) return std::nullopt;
  // The rest of the profile, its variables an empty list, for the JSON
  // reader; anything it refuses is worded by the whole profile's reading.
  std::string rest;
  rest.reserve(text.size() - (end - start) + 2);
  rest.append(text.substr(0, start)).append("[]").append(text.substr(end));
  try {
    const json document = json::parse(rest);
    const auto list = document.is_object() ? document.find("variables") : document.end();
    if (list == document.end() || !list->is_array() || !list->empty()) return std::nullopt;
    Profile p = ProfileFromJson(document, source);
    p.variables = std::move(variables);
    return p;
  } catch (const json::exception&) {
    return std::nullopt;
  } catch (const ProfileError&) {
    return std::nullopt;
  }
}

}  // namespace sim
