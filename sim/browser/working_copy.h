// The browser's working copies of the form sets' variables ("Setup" and any
// other variable store a form set names). A copy is taken from the variable
// store the first time a page or a callback needs it; edits and callbacks
// change only the copy; Save writes it back through SetVariable.
//
// Save writes, for every copy that differs from what it was taken from, the
// variable as it is stored at that moment with the bytes that were changed
// in the copy applied on top. So bytes that the driver or a platform driver
// rewrote in the stored variable after the copy was taken (a notify
// function refreshing its flags) survive a save of unrelated edits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "services/efi.h"

namespace sim {
class Boot;
}

namespace sim::browser {

struct WorkingCopy {
  std::u16string name;
  EFI_GUID guid{};
  bool existed = false;     // the variable was stored when the copy was taken
  uint32_t attributes = 0;  // its attributes then (7 for a new one)
  size_t stored_size = 0;   // its size then (0 for a new one)
  std::vector<uint8_t> base;  // the bytes the copy was taken from (zero-extended)
  std::vector<uint8_t> data;  // the working bytes

  bool Changed() const { return data != base; }
};

struct SavedVariable {
  std::u16string name;
  EFI_GUID guid{};
  uint32_t attributes = 0;
  size_t size = 0;
  EFI_STATUS status = 0;
};

class WorkingCopies {
 public:
  static constexpr uint32_t kNewVariableAttributes = 7;  // non-volatile, boot, runtime

  explicit WorkingCopies(Boot& boot) : boot_(boot) {}

  // The copy of a variable, at least min_size bytes long (zero bytes past
  // the stored data). Taken from the store on first use.
  WorkingCopy& Get(const std::u16string& name, const EFI_GUID& guid, size_t min_size);
  const WorkingCopy* Find(const std::u16string& name, const EFI_GUID& guid) const;
  const std::vector<WorkingCopy>& All() const { return copies_; }

  bool Dirty() const;
  // Writes every changed copy (see above) through the boot's SetVariable;
  // afterwards each copy is the stored record. Returns what was written.
  std::vector<SavedVariable> Save();
  // Forgets every copy: the next use takes them from the store again.
  void Discard() { copies_.clear(); }
  // Takes what the store holds now into every copy, except the bytes the
  // user changed in it: after platform work rewrote a variable (a notify
  // function refreshing its flags), the pages show the new bytes and the
  // user's edits stay.
  void Refresh();

 private:
  Boot& boot_;
  std::vector<WorkingCopy> copies_;
};

}  // namespace sim::browser
