#include "sim/variable_file.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <set>
#include <unordered_set>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "sim/json_text.h"
#include "sim/text.h"

namespace sim {
namespace {

using json = nlohmann::json;

// True for paired surrogates as well, because Ucs2ToUtf8 would replace both halves and the name
// would not survive a round trip.
bool HasSurrogate(std::u16string_view name) {
  for (char16_t c : name)
    if (c >= 0xD800 && c <= 0xDFFF) return true;
  return false;
}

// Refuses one place of the document.
class Reader {
 public:
  explicit Reader(const std::string& file) : file_(file) {}

  [[noreturn]] void Fail(const std::string& pointer, const std::string& why) const {
    throw StateFileError(file_ + ": at " + (pointer.empty() ? "/" : pointer) + ": " + why);
  }

  // Catches only unknown members; a missing one is found when Member asks for it.
  void ExpectMembers(const json& object, const std::string& pointer,
                     std::initializer_list<const char*> allowed) const {
    if (!object.is_object()) Fail(pointer, "expected an object");
    for (const auto& [key, value] : object.items()) {
      bool known = false;
      for (const char* a : allowed) known = known || key == a;
      if (!known) Fail(pointer, "unknown member " + Abbreviated(json(key).dump()));
    }
  }

  const json& Member(const json& object, const std::string& pointer, const char* key) const {
    auto it = object.find(key);
    if (it == object.end()) Fail(pointer, std::string("member \"") + key + "\" is missing");
    return *it;
  }

  uint64_t Unsigned(const json& value, const std::string& pointer, uint64_t max) const {
    // A negative number or one written as 3.0 is refused here too, since the JSON library does not
    // hold it as an unsigned integer.
    if (!value.is_number_unsigned()) Fail(pointer, "expected an unsigned integer, got " + Abbreviated(value.dump()));
    const uint64_t v = value.get<uint64_t>();
    if (v > max) Fail(pointer, "value " + std::to_string(v) + " is out of range (0 to " + std::to_string(max) + ")");
    return v;
  }

  const std::string& String(const json& value, const std::string& pointer) const {
    if (!value.is_string()) Fail(pointer, "expected a string, got " + Abbreviated(value.dump()));
    // Refers into the parsed document without a copy, so the result lives only as long as that
    // document.
    return value.get_ref<const std::string&>();
  }

  Variable Entry(const json& item, const std::string& at) const {
    ExpectMembers(item, at, {"name", "name_units", "guid", "attributes", "data"});
    Variable v;
    const bool units = item.contains("name_units");
    // Equal flags mean that both members are present or both are missing, so one test refuses
    // either case.
    if (units == item.contains("name")) Fail(at, "a variable has either \"name\" or \"name_units\"");
    if (units) {
      const json& list = item["name_units"];
      const std::string where = at + "/name_units";
      if (!list.is_array()) Fail(where, "expected an array of code units");
      for (size_t i = 0; i < list.size(); ++i)
        v.name.push_back(char16_t(Unsigned(list[i], where + "/" + std::to_string(i), 0xFFFF)));
    } else {
      try {
        v.name = Utf8ToUcs2(String(item["name"], at + "/name"));
      } catch (const std::invalid_argument& e) {
        Fail(at + "/name", e.what());
      }
    }
    // Checked after decoding, because a NUL can arrive as an escape in "name" or as 0 in
    // "name_units".
    if (std::string why = NameRefusal(v.name); !why.empty()) Fail(at + (units ? "/name_units" : "/name"), why);

    const auto guid = ParseGuid(String(Member(item, at, "guid"), at + "/guid"));
    if (!guid) Fail(at + "/guid", "not a GUID in registry form");
    v.guid = *guid;

    v.attributes = uint32_t(Unsigned(Member(item, at, "attributes"), at + "/attributes", UINT32_MAX));
    std::string why = AttributesRefusal(v.attributes);
    // AttributesRefusal accepts volatile variables, so bit 0 is tested separately: 2 passes there
    // and is refused here, which leaves 3 and 7.
    if (why.empty() && !(v.attributes & EFI_VARIABLE_NON_VOLATILE))
      why = "attributes " + std::to_string(v.attributes) + " are volatile (bit 0 clear): the file keeps only non-volatile variables";
    if (!why.empty()) Fail(at + "/attributes", why);

    const std::string& hex = String(Member(item, at, "data"), at + "/data");
    // ParseHex would skip blanks between pairs, so text holding any is turned away before it gets
    // there.
    const auto data = hex.find_first_of(" \t\r\n") == std::string::npos ? ParseHex(hex) : std::nullopt;
    if (!data) Fail(at + "/data", "expected pairs of hexadecimal digits");
    if (std::string size_why = DataRefusal(data->size()); !size_why.empty()) Fail(at + "/data", size_why);
    v.data = std::move(*data);
    return v;
  }

 private:
  // A reference, so the file name must outlive the Reader.
  const std::string& file_;
};

// ReadStoreLayout (variable_file.h): the file as VariableFileFromEntries
// writes it, its head, one entry a line, its tail. Any doubt gives nullopt,
// and the JSON reader reads the file instead, every form that JSON allows,
// and words each refusal.
class StoreLayoutReader {
 public:
  explicit StoreLayoutReader(std::string_view text) : rest_(text) {}

  std::optional<std::vector<Variable>> Read() {
    static const std::string kHead =
        std::string("{\"format\": \"") + kVariableFileFormat + "\", \"version\": 1, \"variables\": [\n";
    if (!Skip(kHead)) return std::nullopt;
    std::vector<Variable> out;
    if (Skip("]}\n")) return rest_.empty() ? std::optional(std::move(out)) : std::nullopt;
    // The entries' names and GUIDs as they stand in the file, which the
    // layout makes the same text for the same variable.
    std::unordered_set<std::string_view> keys;
    for (;;) {
      const char* const key = rest_.data();
      Variable v;
      if (!Skip("{\"name\": \"")) return std::nullopt;
      const auto name = Plain();
      if (!name) return std::nullopt;
      v.name.assign(name->begin(), name->end());  // ASCII: each byte one code unit
      if (!NameRefusal(v.name).empty() || !Skip(", \"guid\": \"")) return std::nullopt;
      const auto guid = Plain();
      if (!guid || !UpperCaseGuid(*guid) || !keys.emplace(key, size_t(guid->end() - key)).second) return std::nullopt;
      v.guid = *ParseGuid(*guid);
      if (!Skip(", \"attributes\": ")) return std::nullopt;
      const auto attributes = Digits();
      if (!attributes || *attributes > UINT32_MAX) return std::nullopt;
      v.attributes = uint32_t(*attributes);
      if (!AttributesRefusal(v.attributes).empty() || !(v.attributes & EFI_VARIABLE_NON_VOLATILE) ||
          !Skip(", \"data\": \""))
        return std::nullopt;
      const auto hex = Plain();
      if (!hex || !Bytes(*hex, v.data) || !DataRefusal(v.data.size()).empty() || !Skip("}")) return std::nullopt;
      out.push_back(std::move(v));
      if (Skip("\n]}\n")) return rest_.empty() ? std::optional(std::move(out)) : std::nullopt;
      if (!Skip(",\n")) return std::nullopt;
    }
  }

 private:
  bool Skip(std::string_view literal) {
    if (rest_.substr(0, literal.size()) != literal) return false;
    rest_.remove_prefix(literal.size());
    return true;
  }

  // A string's characters up to its closing quote, which is skipped: only
  // printable ASCII without a backslash, so that the text is the string.
  std::optional<std::string_view> Plain() {
    for (size_t i = 0; i < rest_.size(); ++i) {
      const char c = rest_[i];
      if (c == '"') {
        const std::string_view text = rest_.substr(0, i);
        rest_.remove_prefix(i + 1);
        return text;
      }
      if (c < 0x20 || c > 0x7E || c == '\\') return std::nullopt;
    }
    return std::nullopt;
  }

  // A JSON unsigned integer of at most ten digits, without leading zeros.
  std::optional<uint64_t> Digits() {
    size_t n = 0;
    uint64_t value = 0;
    for (; n < rest_.size() && rest_[n] >= '0' && rest_[n] <= '9'; ++n) value = value * 10 + uint64_t(rest_[n] - '0');
    if (n == 0 || n > 10 || (n > 1 && rest_[0] == '0')) return std::nullopt;
    rest_.remove_prefix(n);
    return value;
  }

  static bool UpperCaseGuid(std::string_view text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
  }

  static int Nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Pairs of hexadecimal digits, nothing else.
  static bool Bytes(std::string_view hex, std::vector<uint8_t>& out) {
    if (hex.size() % 2 != 0) return false;
    out.resize(hex.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
      const int hi = Nibble(hex[2 * i]), lo = Nibble(hex[2 * i + 1]);
      if (hi < 0 || lo < 0) return false;
      out[i] = uint8_t(hi << 4 | lo);
    }
    return true;
  }

  std::string_view rest_;
};

// Whether JSON writes the name as its characters between quotes: printable
// ASCII, no quote or backslash (which the serializer escapes).
bool IsPlainName(std::u16string_view name) {
  for (char16_t c : name)
    if (c < 0x20 || c > 0x7E || c == u'"' || c == u'\\') return false;
  return true;
}

}  // namespace

std::string VariableEntryText(const Variable& v) {
  std::string out;
  out.reserve(96 + 3 * v.name.size() + 2 * v.data.size());
  if (HasSurrogate(v.name)) {
    out += "{\"name_units\": [";
    for (size_t i = 0; i < v.name.size(); ++i) out += (i ? ", " : "") + std::to_string(uint16_t(v.name[i]));
    out += "]";
  } else if (IsPlainName(v.name)) {
    // What the serializer writes for such a name, without a document.
    out += "{\"name\": \"";
    for (char16_t c : v.name) out += char(c);
    out += '"';
  } else {
    out += "{\"name\": " + json(Ucs2ToUtf8(v.name)).dump();
  }
  out += ", \"guid\": \"";
  out += GuidToText(v.guid);
  out += "\", \"attributes\": ";
  out += std::to_string(v.attributes);
  out += ", \"data\": \"";
  out += ToHex(v.data);
  out += "\"}";
  return out;
}

// Both spans must have the length of the data the entry was built with, as after.size() alone sets
// the start of the digits and the bytes read from before. For 3 bytes the digits start 2 + 6 = 8
// characters before the end. The entry never changes length.
void ChangeEntryData(std::string& entry, std::span<const uint8_t> before, std::span<const uint8_t> after) {
  // The data's digits end the entry, before its closing "\"}".
  char* digits = entry.data() + entry.size() - 2 - 2 * after.size();
  // Compared a block at a time (memcmp), byte by byte only where they differ.
  constexpr size_t kBlock = 64;
  for (size_t at = 0; at < after.size(); at += kBlock) {
    // The last block may be shorter: 150 bytes are compared as 64, 64 and 22.
    const size_t n = std::min(kBlock, after.size() - at);
    if (std::memcmp(before.data() + at, after.data() + at, n) == 0) continue;
    for (size_t i = at; i < at + n; ++i)
      if (before[i] != after[i]) WriteHex(after.subspan(i, 1), digits + 2 * i);
  }
}

std::string VariableFileFromEntries(const std::vector<const std::string*>& entries) {
  static constexpr std::string_view kSeparator = ",\n";
  const std::string head = std::string("{\"format\": \"") + kVariableFileFormat + "\", \"version\": 1, \"variables\": [\n";
  // The head already ends in a newline, so an empty list needs none before the closing bracket.
  const std::string_view tail = entries.empty() ? "]}\n" : "\n]}\n";
  size_t size = head.size() + tail.size();
  // Counts one separator more than is written, which keeps the reservation large enough.
  for (const std::string* e : entries) size += e->size() + kSeparator.size();
  std::string out;
  out.reserve(size);
  out += head;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) out += kSeparator;
    out += *entries[i];
  }
  out += tail;
  return out;
}

std::string VariableFileText(const std::vector<const Variable*>& variables) {
  std::vector<std::string> texts;
  texts.reserve(variables.size());
  for (const Variable* v : variables) texts.push_back(VariableEntryText(*v));
  std::vector<const std::string*> entries;
  entries.reserve(texts.size());
  // Pointers are taken only after all texts are in place, since a growing vector could move the
  // strings.
  for (const std::string& t : texts) entries.push_back(&t);
  return VariableFileFromEntries(entries);
}

std::optional<std::vector<Variable>> ReadStoreLayout(std::string_view text) { return StoreLayoutReader(text).Read(); }

std::vector<Variable> ParseVariableFile(std::string_view text, const std::string& file) {
  if (auto variables = ReadStoreLayout(text)) return std::move(*variables);
  const Reader r(file);
  json document;
  try {
    document = json::parse(text.begin(), text.end());
  } catch (const json::parse_error& e) {
    throw StateFileError(file + ": " + JsonSyntaxMessage(e, text));
  } catch (const json::out_of_range& e) {
    throw StateFileError(file + ": a number is out of range: " + Abbreviated(e.what(), 200));
  }
  r.ExpectMembers(document, "", {"format", "version", "variables"});
  if (r.String(r.Member(document, "", "format"), "/format") != kVariableFileFormat)
    r.Fail("/format", std::string("not a variable store (expected \"") + kVariableFileFormat + "\")");
  if (r.Unsigned(r.Member(document, "", "version"), "/version", UINT64_MAX) != 1)
    r.Fail("/version", "only version 1 is known");
  const json& list = r.Member(document, "", "variables");
  if (!list.is_array()) r.Fail("/variables", "expected an array");

  std::vector<Variable> out;
  out.reserve(list.size());
  std::map<std::pair<std::u16string, std::string>, size_t> seen;
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string at = "/variables/" + std::to_string(i);
    Variable v = r.Entry(list[i], at);
    auto [it, added] = seen.try_emplace({v.name, GuidToText(v.guid)}, i);
    if (!added)
      r.Fail(at, "the variable " + Abbreviated(json(Ucs2ToUtf8(v.name)).dump()) + " " + GuidToText(v.guid) + " repeats /variables/" +
                     std::to_string(it->second));
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace sim
