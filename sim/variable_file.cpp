#include "sim/variable_file.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <set>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "sim/json_text.h"
#include "sim/text.h"

namespace sim {
namespace {

using json = nlohmann::json;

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
    if (!value.is_number_unsigned()) Fail(pointer, "expected an unsigned integer, got " + Abbreviated(value.dump()));
    const uint64_t v = value.get<uint64_t>();
    if (v > max) Fail(pointer, "value " + std::to_string(v) + " is out of range (0 to " + std::to_string(max) + ")");
    return v;
  }

  const std::string& String(const json& value, const std::string& pointer) const {
    if (!value.is_string()) Fail(pointer, "expected a string, got " + Abbreviated(value.dump()));
    return value.get_ref<const std::string&>();
  }

  Variable Entry(const json& item, const std::string& at) const {
    ExpectMembers(item, at, {"name", "name_units", "guid", "attributes", "data"});
    Variable v;
    const bool units = item.contains("name_units");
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
    if (std::string why = NameRefusal(v.name); !why.empty()) Fail(at + (units ? "/name_units" : "/name"), why);

    const auto guid = ParseGuid(String(Member(item, at, "guid"), at + "/guid"));
    if (!guid) Fail(at + "/guid", "not a GUID in registry form");
    v.guid = *guid;

    v.attributes = uint32_t(Unsigned(Member(item, at, "attributes"), at + "/attributes", UINT32_MAX));
    std::string why = AttributesRefusal(v.attributes);
    if (why.empty() && !(v.attributes & EFI_VARIABLE_NON_VOLATILE))
      why = "attributes " + std::to_string(v.attributes) + " are volatile (bit 0 clear): the file keeps only non-volatile variables";
    if (!why.empty()) Fail(at + "/attributes", why);

    const std::string& hex = String(Member(item, at, "data"), at + "/data");
    const auto data = hex.find_first_of(" \t\r\n") == std::string::npos ? ParseHex(hex) : std::nullopt;
    if (!data) Fail(at + "/data", "expected pairs of hexadecimal digits");
    if (std::string size_why = DataRefusal(data->size()); !size_why.empty()) Fail(at + "/data", size_why);
    v.data = std::move(*data);
    return v;
  }

 private:
  const std::string& file_;
};

}  // namespace

std::string VariableEntryText(const Variable& v) {
  std::string out;
  out.reserve(96 + 3 * v.name.size() + 2 * v.data.size());
  if (HasSurrogate(v.name)) {
    out += "{\"name_units\": [";
    for (size_t i = 0; i < v.name.size(); ++i) out += (i ? ", " : "") + std::to_string(uint16_t(v.name[i]));
    out += "]";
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

void ChangeEntryData(std::string& entry, std::span<const uint8_t> before, std::span<const uint8_t> after) {
  // The data's digits end the entry, before its closing "\"}".
  char* digits = entry.data() + entry.size() - 2 - 2 * after.size();
  // Compared a block at a time (memcmp), byte by byte only where they differ.
  constexpr size_t kBlock = 64;
  for (size_t at = 0; at < after.size(); at += kBlock) {
    const size_t n = std::min(kBlock, after.size() - at);
    if (std::memcmp(before.data() + at, after.data() + at, n) == 0) continue;
    for (size_t i = at; i < at + n; ++i)
      if (before[i] != after[i]) WriteHex(after.subspan(i, 1), digits + 2 * i);
  }
}

std::string VariableFileFromEntries(const std::vector<const std::string*>& entries) {
  static constexpr std::string_view kSeparator = ",\n";
  const std::string head = std::string("{\"format\": \"") + kVariableFileFormat + "\", \"version\": 1, \"variables\": [\n";
  const std::string_view tail = entries.empty() ? "]}\n" : "\n]}\n";
  size_t size = head.size() + tail.size();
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
  for (const std::string& t : texts) entries.push_back(&t);
  return VariableFileFromEntries(entries);
}

std::vector<Variable> ParseVariableFile(std::string_view text, const std::string& file) {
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
