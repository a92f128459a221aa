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
// variable (NOT_FOUND when it does not exist). DEVICE_ERROR when the change
// cannot be kept (its journal record cannot be written); the store is then
// unchanged.
//
// GetNextVariableName: name order (then GUID); an empty name starts the
// walk; NOT_FOUND after the last; INVALID_PARAMETER for a name and GUID that
// name no variable or a name without a terminator within *VariableNameSize;
// BUFFER_TOO_SMALL with the size needed.
#include "sim/variables.h"

#include <cstring>
#include <stdexcept>

#include "sim/text.h"
#include "sim/variable_file.h"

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

bool SameValue(const Variable& a, const Variable& b) { return a.attributes == b.attributes && a.data == b.data; }

// A journal record of the store's changes, each key as the file holds it
// after them (integers little-endian):
//   count (u32), then per key: 1 and the variable, or 0 (not in the file);
//   the name's code units (u16 count, then each), the GUID (16 bytes as in
//   memory: u32, u16, u16, 8 bytes), and for a variable its attributes (u32)
//   and its data (u32 size, then the bytes).
void PutLe(std::string& out, uint64_t v, size_t n) {
  for (size_t i = 0; i < n; ++i) out += char(uint8_t(v >> (8 * i)));
}

void PutGuid(std::string& out, const EFI_GUID& g) {
  PutLe(out, g.Data1, 4);
  PutLe(out, g.Data2, 2);
  PutLe(out, g.Data3, 2);
  out.append(reinterpret_cast<const char*>(g.Data4), 8);
}

// Reads a record, refusing what the store never writes.
class RecordReader {
 public:
  RecordReader(std::string_view bytes, std::string place) : bytes_(bytes), place_(std::move(place)) {}
  uint64_t Le(size_t n) {
    Need(n);
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= uint64_t(uint8_t(bytes_[at_ + i])) << (8 * i);
    at_ += n;
    return v;
  }
  std::string_view Bytes(size_t n) {
    Need(n);
    const std::string_view out = bytes_.substr(at_, n);
    at_ += n;
    return out;
  }
  EFI_GUID Guid() {
    EFI_GUID g{};
    g.Data1 = uint32_t(Le(4));
    g.Data2 = uint16_t(Le(2));
    g.Data3 = uint16_t(Le(2));
    const std::string_view tail = Bytes(8);
    std::memcpy(g.Data4, tail.data(), 8);
    return g;
  }
  bool done() const { return at_ == bytes_.size(); }
  [[noreturn]] void Fail(const std::string& why) const { throw StateFileError(place_ + ": " + why); }

 private:
  void Need(size_t n) const {
    if (bytes_.size() - at_ < n) Fail("a change of the variable store cut short within its record");
  }
  std::string_view bytes_;
  std::string place_;
  size_t at_ = 0;
};

// Whether the entry of a, its data changed, is that of b (both of one key).
bool SameEntryShape(const Variable& a, const Variable& b) {
  return a.attributes == b.attributes && a.data.size() == b.data.size();
}

}  // namespace

std::string NameRefusal(std::u16string_view name) {
  if (name.empty()) return "a variable name is empty";
  if (name.find(u'\0') != std::u16string_view::npos) return "a variable name holds a NUL";
  if (name.size() >= VariableStore::kMaxNameUnits)
    return "a variable name of " + std::to_string(name.size()) + " code units is longer than " +
           std::to_string(VariableStore::kMaxNameUnits - 1);
  return "";
}

std::string AttributesRefusal(uint32_t attributes) {
  if (attributes & ~kKnownAttributes)
    return "attributes " + std::to_string(attributes) +
           " take bits other than 0 to 2 (non-volatile, boot-service access, runtime access)";
  if (!(attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS))
    return "attributes " + std::to_string(attributes) + " lack boot-service access (bit 1)";
  return "";
}

std::string DataRefusal(size_t size) {
  if (size == 0) return "a variable holds no data";
  if (size > VariableStore::kMaxDataSize)
    return std::to_string(size) + " bytes of data are more than the " + std::to_string(VariableStore::kMaxDataSize) +
           " a variable may hold";
  return "";
}

VariableStore::VariableStore(std::filesystem::path file, std::shared_ptr<StateWrites> writes)
    : file_(std::move(file)), writes_(writes ? std::move(writes) : OwnStateWrites(file_)) {
  if (file_.empty()) return;
  Load();
  writes_->SetContentsOf(file_.filename().string(), [this] { return FileText(); });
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
  if (terminated_text_.count(key) != 0 && size != 0 && call.data.back() != 0) return finish(EFI_INVALID_PARAMETER);
  if (read_only_.count(key) != 0) return finish(EFI_WRITE_PROTECTED);
  auto it = vars_.find(key);
  if (it != vars_.end() && attributes != 0 && it->second.attributes != attributes)
    return finish(EFI_INVALID_PARAMETER);
  std::vector<Undo> undo;
  bool save = false;
  if (size == 0 || (attributes & kAccess) == 0) {
    if (it == vars_.end()) return finish(EFI_NOT_FOUND);
    save = IsNonVolatile(it->second);
    Change(key, *guid, std::nullopt, undo);
  } else {
    Variable v{call.name, *guid, attributes, call.data};
    if (it != vars_.end() && SameValue(it->second, v)) return finish(EFI_SUCCESS);  // nothing changes
    save = IsNonVolatile(v);
    Change(key, *guid, std::move(v), undo);
  }
  return finish(Commit(undo, save) ? EFI_SUCCESS : EFI_DEVICE_ERROR);
}

void VariableStore::SetReadOnly(std::u16string_view name, const EFI_GUID& guid) {
  read_only_.insert(KeyOf(name, guid));
}

void VariableStore::SetTerminatedText(std::u16string_view name, const EFI_GUID& guid) {
  terminated_text_.insert(KeyOf(name, guid));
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

EFI_STATUS VariableStore::Put(Variable v) { return PutAll({std::move(v)}); }

EFI_STATUS VariableStore::PutAll(std::vector<Variable> variables) {
  for (const Variable& v : variables) {
    for (const std::string& why : {NameRefusal(v.name), AttributesRefusal(v.attributes), DataRefusal(v.data.size())})
      if (!why.empty()) throw std::invalid_argument(why);
  }
  std::vector<Undo> undo;
  undo.reserve(variables.size());
  bool save = false;
  for (Variable& v : variables) {
    const Key key = KeyOf(v.name, v.guid);
    auto it = vars_.find(key);
    if (it != vars_.end() && SameValue(it->second, v)) continue;  // nothing changes
    save = save || IsNonVolatile(v) || (it != vars_.end() && IsNonVolatile(it->second));
    const EFI_GUID guid = v.guid;
    Change(key, guid, std::move(v), undo);
  }
  return Commit(undo, save) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

bool VariableStore::Erase(std::u16string_view name, const EFI_GUID& guid) {
  const Key key = KeyOf(name, guid);
  auto it = vars_.find(key);
  if (it == vars_.end()) return false;
  const bool save = IsNonVolatile(it->second);
  std::vector<Undo> undo;
  Change(key, guid, std::nullopt, undo);
  return Commit(undo, save);
}

std::vector<Variable> VariableStore::All() const {
  std::vector<Variable> out;
  out.reserve(vars_.size());
  for (const auto& [k, v] : vars_) out.push_back(v);
  return out;
}

void VariableStore::DropVolatile() {
  std::erase_if(vars_, [](const auto& kv) { return !IsNonVolatile(kv.second); });
}

void VariableStore::ClearCallLogs() {
  // Swapped with empty vectors, so that their memory goes too.
  std::vector<SetVariableCall>().swap(set_log_);
  std::vector<GetVariableCall>().swap(get_log_);
}

void VariableStore::Change(const Key& key, const EFI_GUID& guid, std::optional<Variable> v, std::vector<Undo>& undo) {
  auto it = vars_.find(key);
  Undo u{key, guid, std::nullopt};
  if (auto entry = entries_.find(key); entry != entries_.end()) {
    if (it != vars_.end() && v && SameEntryShape(it->second, *v)) {
      ChangeEntryData(entry->second, it->second.data, v->data);
    } else {
      entries_.erase(entry);
    }
  }
  if (it != vars_.end()) {
    u.before = std::move(it->second);
    if (v) {
      it->second = std::move(*v);
    } else {
      vars_.erase(it);
    }
  } else if (v) {
    vars_.emplace(key, std::move(*v));
  }
  undo.push_back(std::move(u));
}

bool VariableStore::Commit(std::vector<Undo>& undo, bool save) {
  if (!save || file_.empty() || writes_->WriteChange(file_, ChangeRecord(undo))) return true;
  // Back to what the file and the journal still hold, latest change first.
  for (auto u = undo.rbegin(); u != undo.rend(); ++u) {
    entries_.erase(u->key);
    if (u->before) {
      vars_.insert_or_assign(u->key, std::move(*u->before));
    } else {
      vars_.erase(u->key);
    }
  }
  return false;
}

bool VariableStore::Flush() {
  if (file_.empty()) return true;
  return writes_->WriteChange(file_, ChangeRecord({}));
}

std::string VariableStore::ChangeRecord(const std::vector<Undo>& undo) const {
  size_t size = 4;
  for (const Undo& u : undo) {
    auto it = vars_.find(u.key);
    size += 32 + 2 * u.key.first.size() + (it != vars_.end() ? it->second.data.size() : 0);
  }
  std::string out;
  out.reserve(size);
  PutLe(out, undo.size(), 4);
  for (const Undo& u : undo) {
    auto it = vars_.find(u.key);
    const Variable* v = it != vars_.end() && IsNonVolatile(it->second) ? &it->second : nullptr;
    out += char(v ? 1 : 0);
    PutLe(out, u.key.first.size(), 2);
    for (char16_t c : u.key.first) PutLe(out, c, 2);
    PutGuid(out, u.guid);
    if (!v) continue;
    PutLe(out, v->attributes, 4);
    PutLe(out, v->data.size(), 4);
    out.append(reinterpret_cast<const char*>(v->data.data()), v->data.size());
  }
  return out;
}

void VariableStore::ApplyRecord(std::string_view record) {
  RecordReader r(record, writes_->JournalPlace(file_.filename().string()));
  for (uint64_t n = r.Le(4); n > 0; --n) {
    const uint64_t kind = r.Le(1);
    if (kind > 1) r.Fail("a change of kind " + std::to_string(kind) + ", which the store does not write");
    Variable v;
    for (uint64_t units = r.Le(2); units > 0; --units) v.name.push_back(char16_t(r.Le(2)));
    if (std::string why = NameRefusal(v.name); !why.empty()) r.Fail(why);
    v.guid = r.Guid();
    Key key = KeyOf(v.name, v.guid);
    entries_.erase(key);
    if (kind == 0) {
      vars_.erase(key);
      continue;
    }
    v.attributes = uint32_t(r.Le(4));
    std::string why = AttributesRefusal(v.attributes);
    if (why.empty() && !IsNonVolatile(v)) why = "a volatile variable, which the file does not keep";
    if (!why.empty()) r.Fail(why);
    const uint64_t size = r.Le(4);
    if (std::string size_why = DataRefusal(size); !size_why.empty()) r.Fail(size_why);
    const std::string_view data = r.Bytes(size);
    v.data.assign(data.begin(), data.end());
    vars_.insert_or_assign(std::move(key), std::move(v));
  }
  if (!r.done()) r.Fail("bytes after the last change of its record");
}

std::string VariableStore::FileText() {
  // entries_ and vars_ are walked together, both in key order; a variable
  // without an entry gets one just before the next entry it has.
  std::vector<const std::string*> kept;
  kept.reserve(vars_.size());
  auto entry = entries_.begin();
  for (const auto& [key, v] : vars_) {
    if (!IsNonVolatile(v)) continue;
    if (entry == entries_.end() || entry->first != key) entry = entries_.emplace_hint(entry, key, VariableEntryText(v));
    kept.push_back(&entry->second);
    ++entry;
  }
  return VariableFileFromEntries(kept);
}

void VariableStore::Load() {
  auto text = ReadWholeFile(file_);
  std::map<Key, Variable> vars;
  if (text) {
    std::vector<Variable> loaded = ParseVariableFile(*text, file_.string());
    for (Variable& v : loaded) {
      Key key = KeyOf(v.name, v.guid);
      vars.emplace_hint(vars.end(), std::move(key), std::move(v));
    }
  }
  vars_ = std::move(vars);
  entries_.clear();
  for (std::string_view record : writes_->Changes(file_.filename().string())) ApplyRecord(record);
}

}  // namespace sim
