// The variable store behind GetVariable, SetVariable and GetNextVariableName.
//
// Non-volatile variables are kept in a JSON file of the machine's state
// directory (sim/variable_file.h), so they survive reboots and restarts of
// the simulator. Each change of them is one record in the directory's
// journal as the call makes it, and the file is written whole once, when
// the machine's writes commit (sim/state_writes.h); a store read back takes
// the file and the journal's records over it. Volatile variables live in
// memory and vanish at the next reboot (DropVolatile). Every SetVariable and
// GetVariable call through the services is logged; faults can be injected
// into chosen calls.
//
// A change that cannot be kept (disk full, ...) is not made: the services
// answer DEVICE_ERROR, as a platform whose flash write fails, the direct
// calls answer the same, and the failure is kept in the store's StateWrites
// for the caller to report. Nothing here throws into driver code.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "services/efi.h"
#include "sim/state_writes.h"

namespace sim {

struct Variable {
  std::u16string name;
  EFI_GUID guid{};
  uint32_t attributes = 0;
  std::vector<uint8_t> data;
};

struct SetVariableCall {
  uint64_t boot = 0;  // Machine boot number (0: outside any boot)
  std::u16string name;
  EFI_GUID guid{};
  uint32_t attributes = 0;
  std::vector<uint8_t> data;
  EFI_STATUS status = EFI_SUCCESS;
  bool injected = false;  // status came from an injected fault
};

struct GetVariableCall {
  uint64_t boot = 0;
  std::u16string name;
  EFI_GUID guid{};
  uint64_t size_in = 0;   // *DataSize on entry
  bool data_null = false;
  uint64_t size_out = 0;  // *DataSize on return
  EFI_STATUS status = EFI_SUCCESS;
  bool injected = false;
};

enum class VariableService { Get, Set, Any };

// Makes chosen calls fail with status, leaving the store and the caller's
// buffers untouched. Calls are counted from the moment the fault is
// injected, among the calls it matches.
struct VariableFault {
  VariableService service = VariableService::Any;
  std::optional<std::u16string> name;  // only calls on this name
  std::optional<EFI_GUID> guid;        // only calls with this GUID
  uint64_t nth = 1;                    // 1: the next matching call; 0: every matching call
  EFI_STATUS status = EFI_DEVICE_ERROR;
};

// The store's rules for a variable it keeps, shared by SetVariable, the
// direct calls and the file's reader. Each returns "" when the value obeys
// the rule, else why it does not.
std::string NameRefusal(std::u16string_view name);
std::string AttributesRefusal(uint32_t attributes);  // of a variable to store
std::string DataRefusal(size_t size);

class VariableStore {
 public:
  static constexpr size_t kMaxDataSize = 0x10000;
  static constexpr size_t kMaxNameUnits = 1024;  // the terminator included

  // Reads the file if it exists, and the journal's changes over it. An
  // empty path keeps everything in memory. Throws StateFileError naming the
  // file (or the journal), the place and the reason when it is malformed
  // (sim/variable_file.h), std::system_error when it cannot be read. Writes
  // go through writes, whose group holds the file; when null, through a
  // group of its own ("<file>.journal" beside it) that commits each change
  // at once.
  explicit VariableStore(std::filesystem::path file, std::shared_ptr<StateWrites> writes = nullptr);

  // The runtime services, with UEFI semantics (see variables.cpp).
  EFI_STATUS Get(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes, UINTN* size,
                 VOID* data);
  EFI_STATUS Set(const CHAR16* name, const EFI_GUID* guid, UINT32 attributes, UINTN size,
                 const VOID* data);
  EFI_STATUS GetNextName(UINTN* name_size, CHAR16* name, EFI_GUID* guid);

  // Direct access for tests, tools and platform components: no log, no
  // faults. Put throws std::invalid_argument for what the rules above
  // refuse; Put and PutAll return DEVICE_ERROR, and Erase false, when the
  // change cannot be kept (the store is then unchanged). A variable put with
  // the attributes and data it has changes nothing.
  std::optional<Variable> Find(std::u16string_view name, const EFI_GUID& guid) const;
  std::optional<std::vector<uint8_t>> Data(std::u16string_view name, const EFI_GUID& guid) const;
  EFI_STATUS Put(Variable variable);
  // Many variables with one write of the file: all of them or none.
  EFI_STATUS PutAll(std::vector<Variable> variables);
  bool Erase(std::u16string_view name, const EFI_GUID& guid);
  std::vector<Variable> All() const;  // in GetNextVariableName order
  size_t size() const { return vars_.size(); }

  // A reboot: volatile variables vanish.
  void DropVolatile();

  // The calls since the logs were last cleared (Machine clears them when a
  // boot starts, so that a long session does not grow).
  const std::vector<SetVariableCall>& SetLog() const { return set_log_; }
  const std::vector<GetVariableCall>& GetLog() const { return get_log_; }
  void ClearCallLogs();
  void SetBootNumber(uint64_t boot) { boot_ = boot; }

  // A variable the firmware keeps read-only (UEFI firmware's language
  // codes): SetVariable through the services answers WRITE_PROTECTED and
  // changes nothing, whether or not the variable exists. The direct calls
  // are not affected.
  void SetReadOnly(std::u16string_view name, const EFI_GUID& guid);
  // A variable the firmware holds as a text ending with a NUL and checks
  // for that before anything else: a write (through the services) of data
  // that does not end with a NUL answers INVALID_PARAMETER.
  void SetTerminatedText(std::u16string_view name, const EFI_GUID& guid);

  void InjectFault(VariableFault fault);
  void ClearFaults() { faults_.clear(); }

  const std::filesystem::path& file() const { return file_; }
  // Keeps the store as it is, even without a variable (a new machine's
  // empty seed): from now on it has a file. False when that cannot be kept.
  bool Flush();
  // The store's file as it would be written now (in GetNextVariableName
  // order).
  std::string FileText();
  // The first write that failed, if any; once one failed nothing more is
  // written (StateWrites).
  const std::optional<std::string>& WriteFailure() const { return writes_->failure(); }

 private:
  using Key = std::pair<std::u16string, std::string>;  // name, GUID text
  struct ActiveFault {
    VariableFault fault;
    uint64_t seen = 0;
  };
  // What a key held before a change, to undo the change.
  struct Undo {
    Key key;
    EFI_GUID guid;
    std::optional<Variable> before;
  };
  static Key KeyOf(std::u16string_view name, const EFI_GUID& guid);
  std::optional<EFI_STATUS> Injected(VariableService service, std::u16string_view name,
                                     const EFI_GUID& guid);
  // Sets key to v (nullopt: removes it), remembering what it held.
  void Change(const Key& key, const EFI_GUID& guid, std::optional<Variable> v, std::vector<Undo>& undo);
  // Keeps the changes (one journal record) when save is true; when that
  // fails, takes them back. False when the store is unchanged for that
  // reason.
  bool Commit(std::vector<Undo>& undo, bool save);
  // The record of the changes: what each key holds in the file now.
  std::string ChangeRecord(const std::vector<Undo>& undo) const;
  void ApplyRecord(std::string_view record);
  void Load();

  std::filesystem::path file_;
  std::shared_ptr<StateWrites> writes_;
  std::map<Key, Variable> vars_;
  // The file's entry of each non-volatile variable since it was last built
  // (sim/variable_file.h), so that the file is built again only for the
  // entries of variables that changed: each written from the variable vars_
  // now holds under its key.
  std::map<Key, std::string> entries_;
  std::vector<SetVariableCall> set_log_;
  std::vector<GetVariableCall> get_log_;
  std::vector<ActiveFault> faults_;
  std::set<Key> read_only_;
  std::set<Key> terminated_text_;
  uint64_t boot_ = 0;
};

}  // namespace sim
