// Variable services.
//
// GetVariable: INVALID_PARAMETER for a null name, GUID or size pointer, or a
// name without a terminator; NOT_FOUND for an empty name or a missing
// variable; BUFFER_TOO_SMALL with *DataSize set to the size needed (and the
// attributes stored) when *DataSize is smaller than the data, so a call with
// a null Data pointer and size 0 probes for existence; INVALID_PARAMETER for
// a null Data pointer with room enough.
//
// SetVariable: INVALID_PARAMETER for a null or empty name, a null GUID,
// DataSize without Data, data above 64 KiB, attribute bits other than
// non-volatile, boot and runtime access, runtime without boot access, or
// attributes that differ from those of the existing variable (attributes 0
// excepted). DataSize 0 or attributes without an access bit delete the
// variable (NOT_FOUND when it does not exist). DEVICE_ERROR when the store
// file cannot be written; the store is then unchanged.
//
// GetNextVariableName: name order (then GUID); an empty name starts the
// walk; NOT_FOUND after the last; INVALID_PARAMETER for a name and GUID that
// name no variable or a name without a terminator within *VariableNameSize;
// BUFFER_TOO_SMALL with the size needed.
#include "sim/variables.h"

#include <cstring>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "sim/text.h"

namespace sim {
namespace {

constexpr UINT32 kAccess = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 kKnownAttributes = EFI_VARIABLE_NON_VOLATILE | kAccess;

// Reads a terminated name of at most max units; false when none ends in time.
bool ReadName(const CHAR16* name, size_t max, std::u16string* out) {
  out->clear();
  for (size_t i = 0; i < max; ++i) {
    if (name[i] == 0) return true;
    out->push_back(name[i]);
  }
  return false;
}

bool IsNonVolatile(const Variable& v) { return v.attributes & EFI_VARIABLE_NON_VOLATILE; }

}  // namespace

VariableStore::VariableStore(std::filesystem::path file) : file_(std::move(file)) {
  if (!file_.empty()) Load();
}

VariableStore::Key VariableStore::KeyOf(std::u16string_view name, const EFI_GUID& guid) {
  return {std::u16string(name), GuidToText(guid)};
}

void VariableStore::InjectFault(VariableFault fault) { faults_.push_back({std::move(fault), 0}); }

std::optional<EFI_STATUS> VariableStore::Injected(VariableService service,
                                                  std::u16string_view name,
                                                  const EFI_GUID& guid) {
  for (auto& f : faults_) {
    const VariableFault& v = f.fault;
    if (v.service != VariableService::Any && v.service != service) continue;
    if (v.name && *v.name != name) continue;
    if (v.guid && *v.guid != guid) continue;
    ++f.seen;
    if (v.nth == 0 || f.seen == v.nth) return v.status;
  }
  return std::nullopt;
}

EFI_STATUS VariableStore::Get(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes,
                              UINTN* size, VOID* data) {
  GetVariableCall call;
  call.boot = boot_;
  call.data_null = data == nullptr;
  if (guid) call.guid = *guid;
  if (size) call.size_in = *size;
  auto finish = [&](EFI_STATUS status) {
    call.status = status;
    call.size_out = size ? *size : 0;
    get_log_.push_back(std::move(call));
    return status;
  };
  if (!name || !guid || !size) return finish(EFI_INVALID_PARAMETER);
  if (!ReadName(name, kMaxNameUnits, &call.name)) return finish(EFI_INVALID_PARAMETER);
  if (auto injected = Injected(VariableService::Get, call.name, *guid)) {
    call.injected = true;
    return finish(*injected);
  }
  if (call.name.empty()) return finish(EFI_NOT_FOUND);
  auto it = vars_.find(KeyOf(call.name, *guid));
  if (it == vars_.end()) return finish(EFI_NOT_FOUND);
  const Variable& v = it->second;
  if (*size < v.data.size()) {
    *size = v.data.size();
    if (attributes) *attributes = v.attributes;
    return finish(EFI_BUFFER_TOO_SMALL);
  }
  if (!data) return finish(EFI_INVALID_PARAMETER);
  std::memcpy(data, v.data.data(), v.data.size());
  *size = v.data.size();
  if (attributes) *attributes = v.attributes;
  return finish(EFI_SUCCESS);
}

EFI_STATUS VariableStore::Set(const CHAR16* name, const EFI_GUID* guid, UINT32 attributes,
                              UINTN size, const VOID* data) {
  SetVariableCall call;
  call.boot = boot_;
  call.attributes = attributes;
  if (guid) call.guid = *guid;
  auto finish = [&](EFI_STATUS status) {
    call.status = status;
    set_log_.push_back(std::move(call));
    return status;
  };
  if (!name || !guid) return finish(EFI_INVALID_PARAMETER);
  if (!ReadName(name, kMaxNameUnits, &call.name)) return finish(EFI_INVALID_PARAMETER);
  if (size > kMaxDataSize) return finish(EFI_INVALID_PARAMETER);
  if (size && !data) return finish(EFI_INVALID_PARAMETER);
  if (data) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    call.data.assign(bytes, bytes + size);
  }
  if (call.name.empty()) return finish(EFI_INVALID_PARAMETER);
  if (attributes & ~kKnownAttributes) return finish(EFI_INVALID_PARAMETER);
  if ((attributes & EFI_VARIABLE_RUNTIME_ACCESS) && !(attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS))
    return finish(EFI_INVALID_PARAMETER);
  if (auto injected = Injected(VariableService::Set, call.name, *guid)) {
    call.injected = true;
    return finish(*injected);
  }
  const Key key = KeyOf(call.name, *guid);
  auto it = vars_.find(key);
  if (it != vars_.end() && attributes != 0 && it->second.attributes != attributes)
    return finish(EFI_INVALID_PARAMETER);
  std::map<Key, Variable> next = vars_;
  bool save = false;
  if (size == 0 || (attributes & kAccess) == 0) {
    if (it == vars_.end()) return finish(EFI_NOT_FOUND);
    save = IsNonVolatile(it->second);
    next.erase(key);
  } else {
    Variable v{call.name, *guid, attributes, call.data};
    save = IsNonVolatile(v);
    next[key] = std::move(v);
  }
  try {
    Commit(std::move(next), save);
  } catch (const std::system_error&) {
    return finish(EFI_DEVICE_ERROR);
  }
  return finish(EFI_SUCCESS);
}

EFI_STATUS VariableStore::GetNextName(UINTN* name_size, CHAR16* name, EFI_GUID* guid) {
  if (!name_size || !name || !guid) return EFI_INVALID_PARAMETER;
  std::u16string current;
  if (!ReadName(name, *name_size / sizeof(CHAR16), &current)) return EFI_INVALID_PARAMETER;
  auto it = vars_.begin();
  if (!current.empty()) {
    it = vars_.find(KeyOf(current, *guid));
    if (it == vars_.end()) return EFI_INVALID_PARAMETER;
    ++it;
  }
  if (it == vars_.end()) return EFI_NOT_FOUND;
  const Variable& v = it->second;
  const UINTN needed = (v.name.size() + 1) * sizeof(CHAR16);
  if (*name_size < needed) {
    *name_size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(name, v.name.data(), v.name.size() * sizeof(CHAR16));
  name[v.name.size()] = 0;
  *guid = v.guid;
  *name_size = needed;
  return EFI_SUCCESS;
}

std::optional<Variable> VariableStore::Find(std::u16string_view name, const EFI_GUID& guid) const {
  auto it = vars_.find(KeyOf(name, guid));
  if (it == vars_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::vector<uint8_t>> VariableStore::Data(std::u16string_view name,
                                                        const EFI_GUID& guid) const {
  auto it = vars_.find(KeyOf(name, guid));
  if (it == vars_.end()) return std::nullopt;
  return it->second.data;
}

void VariableStore::Put(Variable v) {
  if (v.name.empty() || v.name.find(u'\0') != std::u16string::npos)
    throw std::invalid_argument("variable name is empty or holds a NUL");
  if ((v.attributes & ~kKnownAttributes) || !(v.attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS))
    throw std::invalid_argument("variable attributes must include boot access and bits 0-2 only");
  if (v.data.empty() || v.data.size() > kMaxDataSize)
    throw std::invalid_argument("variable data must hold 1 to 65536 bytes");
  const Key key = KeyOf(v.name, v.guid);
  auto next = vars_;
  const bool save = IsNonVolatile(v) || (next.count(key) && IsNonVolatile(next[key]));
  next[key] = std::move(v);
  Commit(std::move(next), save);
}

bool VariableStore::Erase(std::u16string_view name, const EFI_GUID& guid) {
  const Key key = KeyOf(name, guid);
  auto it = vars_.find(key);
  if (it == vars_.end()) return false;
  const bool save = IsNonVolatile(it->second);
  auto next = vars_;
  next.erase(key);
  Commit(std::move(next), save);
  return true;
}

std::vector<Variable> VariableStore::All() const {
  std::vector<Variable> out;
  for (const auto& [k, v] : vars_) out.push_back(v);
  return out;
}

void VariableStore::DropVolatile() {
  std::erase_if(vars_, [](const auto& kv) { return !IsNonVolatile(kv.second); });
}

void VariableStore::Commit(std::map<Key, Variable> next, bool save) {
  if (save) Save(next);
  vars_ = std::move(next);
}

void VariableStore::Save(const std::map<Key, Variable>& contents) const {
  if (file_.empty()) return;
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [k, v] : contents) {
    if (!IsNonVolatile(v)) continue;
    nlohmann::json item;
    bool plain = true;
    for (char16_t c : v.name) plain = plain && (c < 0xD800 || c > 0xDFFF);
    if (plain) {
      item["name"] = Ucs2ToUtf8(v.name);
    } else {
      item["name_units"] = std::vector<uint16_t>(v.name.begin(), v.name.end());
    }
    item["guid"] = GuidToText(v.guid);
    item["attributes"] = v.attributes;
    item["data"] = ToHex(v.data);
    list.push_back(std::move(item));
  }
  nlohmann::json document = {{"format", "sim-variable-store"}, {"version", 1}, {"variables", list}};
  WriteFileAtomically(file_, document.dump(1) + "\n", before_rename_);
}

void VariableStore::Load() {
  auto text = ReadWholeFile(file_);
  if (!text) return;
  auto fail = [&](const std::string& why) {
    throw std::runtime_error(file_.string() + ": variable store is malformed: " + why);
  };
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(*text);
  } catch (const nlohmann::json::parse_error& e) {
    fail(e.what());
  }
  if (!document.is_object() || document.value("format", "") != "sim-variable-store" ||
      document.value("version", 0) != 1 || !document.contains("variables") ||
      !document["variables"].is_array())
    fail("not a version 1 variable store");
  std::map<Key, Variable> loaded;
  for (const auto& item : document["variables"]) {
    try {
      Variable v;
      if (item.contains("name_units")) {
        for (uint16_t u : item.at("name_units").get<std::vector<uint16_t>>()) v.name.push_back(u);
      } else {
        v.name = Utf8ToUcs2(item.at("name").get<std::string>());
      }
      auto guid = ParseGuid(item.at("guid").get<std::string>());
      if (!guid) fail("bad GUID");
      v.guid = *guid;
      v.attributes = item.at("attributes").get<uint32_t>();
      auto data = ParseHex(item.at("data").get<std::string>());
      if (!data) fail("bad data");
      v.data = std::move(*data);
      if (!IsNonVolatile(v) || v.name.empty() || v.data.empty()) fail("bad entry");
      loaded[KeyOf(v.name, v.guid)] = std::move(v);
    } catch (const nlohmann::json::exception& e) {
      fail(e.what());
    } catch (const std::invalid_argument& e) {
      fail(e.what());
    }
  }
  vars_ = std::move(loaded);
}

}  // namespace sim
