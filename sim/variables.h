// The variable store behind GetVariable, SetVariable and GetNextVariableName.
//
// Non-volatile variables are kept in a JSON file of the machine's state
// directory, saved atomically after every change, so they survive reboots
// and restarts of the simulator. Volatile variables live in memory and
// vanish at the next reboot (DropVolatile). Every SetVariable and
// GetVariable call through the services is logged; faults can be injected
// into chosen calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/services/efi.h"
#include "sim/atomic_file.h"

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

class VariableStore {
 public:
  static constexpr size_t kMaxDataSize = 0x10000;
  static constexpr size_t kMaxNameUnits = 1024;

  // Reads the file if it exists. An empty path keeps everything in memory.
  // Throws std::runtime_error naming the file when it is malformed.
  explicit VariableStore(std::filesystem::path file);

  // The runtime services, with UEFI semantics (see variables.cpp).
  EFI_STATUS Get(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes, UINTN* size,
                 VOID* data);
  EFI_STATUS Set(const CHAR16* name, const EFI_GUID* guid, UINT32 attributes, UINTN size,
                 const VOID* data);
  EFI_STATUS GetNextName(UINTN* name_size, CHAR16* name, EFI_GUID* guid);

  // Direct access for tests, tools and platform components: no log, no
  // faults. Put throws std::invalid_argument for what SetVariable refuses.
  std::optional<Variable> Find(std::u16string_view name, const EFI_GUID& guid) const;
  std::optional<std::vector<uint8_t>> Data(std::u16string_view name, const EFI_GUID& guid) const;
  void Put(Variable variable);
  bool Erase(std::u16string_view name, const EFI_GUID& guid);
  std::vector<Variable> All() const;  // in GetNextVariableName order

  // A reboot: volatile variables vanish.
  void DropVolatile();

  const std::vector<SetVariableCall>& SetLog() const { return set_log_; }
  const std::vector<GetVariableCall>& GetLog() const { return get_log_; }
  // Forgets the calls logged so far (a long-running fuzz target's boot).
  void ClearLogs() {
    set_log_.clear();
    get_log_.clear();
  }
  void SetBootNumber(uint64_t boot) { boot_ = boot; }

  void InjectFault(VariableFault fault);
  void ClearFaults() { faults_.clear(); }

  const std::filesystem::path& file() const { return file_; }
  // Writes the store file now (it is otherwise written on every change).
  void Flush() const { Save(vars_); }
  // Runs during every save between writing the temporary file and renaming
  // it; for tests of atomic saving.
  void SetBeforeRenameHook(BeforeRenameHook hook) { before_rename_ = std::move(hook); }

 private:
  using Key = std::pair<std::u16string, std::string>;  // name, GUID text
  struct ActiveFault {
    VariableFault fault;
    uint64_t seen = 0;
  };
  static Key KeyOf(std::u16string_view name, const EFI_GUID& guid);
  std::optional<EFI_STATUS> Injected(VariableService service, std::u16string_view name,
                                     const EFI_GUID& guid);
  // Replaces the contents; saves when a non-volatile variable changes.
  // Throws std::system_error when the file cannot be written.
  void Commit(std::map<Key, Variable> next, bool save);
  void Save(const std::map<Key, Variable>& contents) const;
  void Load();

  std::filesystem::path file_;
  std::map<Key, Variable> vars_;
  std::vector<SetVariableCall> set_log_;
  std::vector<GetVariableCall> get_log_;
  std::vector<ActiveFault> faults_;
  uint64_t boot_ = 0;
  BeforeRenameHook before_rename_;
};

}  // namespace sim
