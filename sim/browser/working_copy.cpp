/*
 * Keeps editable byte copies of firmware variables, with base holding the bytes edits are measured
 * against and data holding the edited bytes. Get creates or grows a copy, Refresh merges newer
 * stored bytes under the edits, and Save merges the edits onto the stored record and writes it.
 * These byte loops rely on base and data having equal length.
 */
#include "sim/browser/working_copy.h"

#include <algorithm>

#include "sim/boot.h"

namespace sim::browser {

// A later Get for a new variable may reallocate the list, so the returned reference must not be
// kept across such a call.
WorkingCopy& WorkingCopies::Get(const std::u16string& name, const EFI_GUID& guid, size_t min_size) {
  for (WorkingCopy& c : copies_) {
    if (c.name != name || c.guid != guid) continue;
    if (c.data.size() < min_size) {
      // Both vectors grow by the same zeros, so growing does not make a copy count as changed.
      c.data.resize(min_size, 0);
      c.base.resize(min_size, 0);
    }
    return c;
  }
  WorkingCopy c;
  c.name = name;
  c.guid = guid;
  c.attributes = kNewVariableAttributes;
  if (auto v = boot_.variables().Find(name, guid)) {
    c.existed = true;
    c.attributes = v->attributes;
    // Read before the next line moves the data away.
    c.stored_size = v->data.size();
    c.base = std::move(v->data);
  }
  if (c.base.size() < min_size) c.base.resize(min_size, 0);
  c.data = c.base;
  copies_.push_back(std::move(c));
  return copies_.back();
}

const WorkingCopy* WorkingCopies::Find(const std::u16string& name, const EFI_GUID& guid) const {
  for (const WorkingCopy& c : copies_)
    if (c.name == name && c.guid == guid) return &c;
  return nullptr;
}

bool WorkingCopies::Dirty() const {
  return std::any_of(copies_.begin(), copies_.end(), [](const WorkingCopy& c) { return c.Changed(); });
}

void WorkingCopies::Refresh() {
  for (WorkingCopy& c : copies_) {
    auto now = boot_.variables().Find(c.name, c.guid);
    if (!now) continue;
    std::vector<uint8_t> base = std::move(now->data);
    // Zero-extends a record that shrank, so the copy keeps its length.
    if (base.size() < c.base.size()) base.resize(c.base.size(), 0);
    // Where base and data are both 01 and the store now holds 05, data becomes 05; where data was
    // edited to 02, it stays 02.
    for (size_t i = 0; i < c.data.size() && i < base.size(); ++i)
      if (c.data[i] == c.base[i]) c.data[i] = base[i];
    base.resize(c.data.size());
    c.base = std::move(base);
  }
}

std::vector<SavedVariable> WorkingCopies::Save() {
  std::vector<SavedVariable> out;
  for (WorkingCopy& c : copies_) {
    if (!c.Changed()) continue;
    // The stored record now, with the bytes changed in the copy on top.
    std::vector<uint8_t> record = c.base;
    uint32_t attributes = c.attributes;
    if (auto now = boot_.variables().Find(c.name, c.guid)) {
      // If the stored record is shorter than the copy, the remaining bytes keep their base values;
      // if it is longer, its tail is appended below.
      std::copy_n(now->data.begin(), std::min(now->data.size(), record.size()), record.begin());
      if (now->data.size() > record.size())
        record.insert(record.end(), now->data.begin() + record.size(), now->data.end());
      attributes = now->attributes;
    }
    for (size_t i = 0; i < c.data.size(); ++i)
      if (c.data[i] != c.base[i]) record[i] = c.data[i];
    EFI_RUNTIME_SERVICES* rt = boot_.runtime_services();
    const EFI_STATUS status = boot_.CallDriver([&] {
      return rt->SetVariable(c.name.c_str(), &c.guid, attributes, record.size(), record.data());
    });
    out.push_back(SavedVariable{c.name, c.guid, attributes, record.size(), status});
    c.existed = !IsError(status) || c.existed;
    c.attributes = attributes;
    c.stored_size = record.size();
    c.base = record;
    c.data = std::move(record);
  }
  return out;
}

}  // namespace sim::browser
