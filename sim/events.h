// Events, event groups and task priority levels of one boot.
//
// Signalling a notify-signal event queues its notify function; queued
// functions run, highest TPL first and in signal order within a level, as
// soon as the current TPL is below theirs: at once when the signal comes
// from TPL_APPLICATION, otherwise when the TPL is restored. Each function
// runs with the TPL raised to its event's level; the level is recorded.
// Signalling an event that is already queued does not queue it twice.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "services/efi_tables.h"
#include "sim/event_log.h"

namespace sim {

class Boot;

struct NotifyRecord {
  EFI_EVENT event = nullptr;
  EFI_TPL tpl = 0;  // the TPL the function ran at
  EFI_EVENT_NOTIFY function = nullptr;
  void* context = nullptr;
  std::optional<EFI_GUID> group;
};

struct TplChange {
  bool raise = true;  // RaiseTPL, else RestoreTPL
  EFI_TPL from = 0;
  EFI_TPL to = 0;
};

class Events {
 public:
  // owner: the boot that notify functions run for (may be null in tests).
  Events(EventLog& log, Boot* owner);
  ~Events();

  // CreateEvent / CreateEventEx (group null for CreateEvent). Supported:
  // type 0 and EVT_NOTIFY_SIGNAL at TPL_CALLBACK or TPL_NOTIFY.
  EFI_STATUS Create(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY function, const VOID* context,
                    const EFI_GUID* group, EFI_EVENT* event);
  // SignalEvent: an event of a group signals every member of the group.
  EFI_STATUS Signal(EFI_EVENT event);
  // Simulator side: signals every member of the group, as SignalEvent on a
  // member would. Returns the number of members.
  size_t SignalGroup(const EFI_GUID& group);
  // Signals events together without logging a SignalEvent (protocol
  // notification): all are queued before any runs.
  void SignalInternal(const std::vector<EFI_EVENT>& events);

  EFI_TPL Raise(EFI_TPL tpl);
  void Restore(EFI_TPL tpl);
  EFI_TPL CurrentTpl() const { return tpl_; }

  bool IsEvent(EFI_EVENT event) const;
  size_t GroupSize(const EFI_GUID& group) const;
  size_t Count() const { return events_.size(); }
  std::optional<EFI_GUID> GroupOf(EFI_EVENT event) const;
  std::optional<EFI_TPL> NotifyTplOf(EFI_EVENT event) const;

  const std::vector<NotifyRecord>& NotifyRuns() const { return runs_; }
  const std::vector<TplChange>& TplChanges() const { return tpl_changes_; }

 private:
  struct Event {
    UINT32 type = 0;
    EFI_TPL tpl = 0;
    EFI_EVENT_NOTIFY function = nullptr;
    void* context = nullptr;
    std::optional<EFI_GUID> group;
    bool queued = false;
    bool signaled = false;
  };
  Event* Find(EFI_EVENT event) const;
  void Queue(Event* e);
  void Dispatch();
  void Fault(const std::string& what);

  EventLog& log_;
  Boot* owner_;
  std::vector<std::unique_ptr<Event>> events_;
  std::vector<Event*> queue_;
  EFI_TPL tpl_ = TPL_APPLICATION;
  std::vector<NotifyRecord> runs_;
  std::vector<TplChange> tpl_changes_;
};

}  // namespace sim
