// The ordered log of one boot's significant firmware events: variable
// writes, protocol installations, event and group signals, notify functions
// run, calls of services the driver is not expected to use, and faults of
// the caller (bad TPL changes and the like). Tests compare positions:
// "the marker was installed before BootFlow was written".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/efi.h"

namespace sim {

enum class EventKind {
  SetVariable,      // guid, name, attributes, size, status
  InstallProtocol,  // guid, handle, pointer = interface, status
  SignalEvent,      // pointer = event (the SignalEvent service)
  SignalGroup,      // guid = group (SignalEvent of a group member, or the simulator)
  NotifyRun,        // pointer = event, tpl = level it ran at, guid = group if any
  UnexpectedCall,   // detail = service name
  Fault,            // detail = what the caller did wrong
};

// Where in the boot an event happened.
enum class BootPhase {
  Firmware,    // while the firmware was built, before the entry point
  Entry,       // during SetupDriverEntry
  AfterEntry,  // later: scripts, notifies, signals
};

struct LoggedEvent {
  uint64_t sequence = 0;  // position in the log
  EventKind kind = EventKind::Fault;
  BootPhase phase = BootPhase::Firmware;
  EFI_GUID guid{};
  std::u16string name;
  std::string detail;
  EFI_HANDLE handle = nullptr;
  void* pointer = nullptr;
  uint32_t attributes = 0;
  uint64_t size = 0;
  EFI_TPL tpl = 0;
  EFI_STATUS status = EFI_SUCCESS;
};

class EventLog {
 public:
  void Add(LoggedEvent event);
  void SetPhase(BootPhase phase) { phase_ = phase; }
  BootPhase phase() const { return phase_; }

  const std::vector<LoggedEvent>& entries() const { return entries_; }
  std::vector<LoggedEvent> OfKind(EventKind kind) const;

  // Positions (sequence numbers) of the first matching event, if any.
  std::optional<uint64_t> FindInstall(const EFI_GUID& protocol) const;
  std::optional<uint64_t> FindSetVariable(std::u16string_view name) const;
  std::optional<uint64_t> FindSetVariable(std::u16string_view name, const EFI_GUID& guid) const;
  std::optional<uint64_t> FindGroupSignal(const EFI_GUID& group) const;

  // One line per event, for failure messages.
  std::string Dump() const;

 private:
  std::vector<LoggedEvent> entries_;
  BootPhase phase_ = BootPhase::Firmware;
};

const char* ToString(EventKind kind);
const char* ToString(BootPhase phase);

}  // namespace sim
