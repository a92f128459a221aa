/*
 * Simulates event signalling and task priority levels without threads: a notify function runs
 * inside the call that made it eligible. The signalling methods put events on queue_ and then call
 * Dispatch, which runs those whose level lies above tpl_. Restore lowers tpl_ and dispatches too,
 * so functions held back by a raised level run there. What happens is recorded on the way in the
 * shared log, runs_ and tpl_changes_.
 */
#include "sim/events.h"

#include <algorithm>

#include "sim/active.h"
#include "sim/text.h"

namespace sim {

Events::Events(EventLog& log, Boot* owner) : log_(log), owner_(owner) {}
Events::~Events() = default;

// An event handle is the address of its Event. The value is only compared, not dereferenced, so an
// unknown handle simply gives null.
Events::Event* Events::Find(EFI_EVENT event) const {
  for (const auto& e : events_)
    if (e.get() == event) return e.get();
  return nullptr;
}

bool Events::IsEvent(EFI_EVENT event) const { return event && Find(event); }

void Events::Fault(const std::string& what) {
  LoggedEvent e;
  e.kind = EventKind::Fault;
  e.detail = what;
  log_.Add(std::move(e));
}

// *event is written only on success. The group GUID is copied, so the caller's need not outlive
// the call.
EFI_STATUS Events::Create(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY function,
                          const VOID* context, const EFI_GUID* group, EFI_EVENT* event) {
  if (!event) return EFI_INVALID_PARAMETER;
  if (type != 0 && type != EVT_NOTIFY_SIGNAL) {
    LoggedEvent u;
    u.kind = EventKind::UnexpectedCall;
    u.detail = "CreateEvent of type " + std::to_string(type);
    log_.Add(std::move(u));
    return EFI_UNSUPPORTED;
  }
  // These rules bind only notify-signal events; one of type 0 may lack a function because Queue
  // does not put it on queue_.
  if (type == EVT_NOTIFY_SIGNAL) {
    if (!function) return EFI_INVALID_PARAMETER;
    if (tpl != TPL_CALLBACK && tpl != TPL_NOTIFY) return EFI_INVALID_PARAMETER;
  }
  auto e = std::make_unique<Event>();
  e->type = type;
  e->tpl = tpl;
  e->function = function;
  e->context = const_cast<VOID*>(context);
  if (group) e->group = *group;
  *event = e.get();
  // Holding events by unique_ptr keeps their addresses fixed when the vector grows, and both the
  // handles and queue_ rely on that.
  events_.push_back(std::move(e));
  return EFI_SUCCESS;
}

void Events::Queue(Event* e) {
  e->signaled = true;
  // Two signals before the function has run therefore lead to one run.
  if (e->type != EVT_NOTIFY_SIGNAL || e->queued) return;
  e->queued = true;
  queue_.push_back(e);
}

void Events::SignalInternal(const std::vector<EFI_EVENT>& events) {
  for (EFI_EVENT event : events)
    if (Event* e = Find(event)) Queue(e);
  Dispatch();
}

EFI_STATUS Events::Signal(EFI_EVENT event) {
  Event* e = Find(event);
  if (!e) return EFI_INVALID_PARAMETER;
  LoggedEvent l;
  l.kind = EventKind::SignalEvent;
  l.pointer = event;
  log_.Add(std::move(l));
  // The event is itself a member of its group, so SignalGroup queues it along with the others. The
  // log shows SignalEvent first, then SignalGroup.
  if (e->group) {
    SignalGroup(*e->group);
    return EFI_SUCCESS;
  }
  Queue(e);
  Dispatch();
  return EFI_SUCCESS;
}

size_t Events::SignalGroup(const EFI_GUID& group) {
  LoggedEvent l;
  l.kind = EventKind::SignalGroup;
  l.guid = group;
  log_.Add(std::move(l));
  size_t members = 0;
  for (const auto& e : events_) {
    if (e->group && *e->group == group) {
      Queue(e.get());
      ++members;
    }
  }
  // Dispatching waits until the loop is over, because a notify function may create events and so
  // reallocate events_ in mid-iteration.
  Dispatch();
  return members;
}

void Events::Dispatch() {
  // Called again from inside a notify function (a signal or RestoreTPL
  // there), this runs only what lies above that function's level.
  detail::ActiveScope scope(owner_);
  for (;;) {
    Event* next = nullptr;
    // The strict comparison keeps the earliest of equals. At TPL 4 with A (8), B (16) and C (8)
    // queued, the order is B, A, C. The scan restarts each round since a function may have changed
    // the queue.
    for (Event* e : queue_)
      if (e->tpl > tpl_ && (!next || e->tpl > next->tpl)) next = e;
    if (!next) break;
    queue_.erase(std::find(queue_.begin(), queue_.end(), next));
    // Cleared before the call so that the function can signal its own event again; that run waits
    // until the level has dropped back.
    next->queued = false;
    next->signaled = false;
    const EFI_TPL saved = tpl_;
    tpl_ = next->tpl;
    runs_.push_back({next, tpl_, next->function, next->context, next->group});
    LoggedEvent l;
    l.kind = EventKind::NotifyRun;
    l.pointer = next;
    l.tpl = tpl_;
    if (next->group) l.guid = *next->group;
    log_.Add(std::move(l));
    next->function(next, next->context);
    if (tpl_ != next->tpl)
      Fault("notify function returned at TPL " + std::to_string(tpl_) + " instead of " +
            std::to_string(next->tpl));
    // Put back even after a mismatch, so one faulty function does not shift the level for the
    // rest.
    tpl_ = saved;
  }
}

EFI_TPL Events::Raise(EFI_TPL tpl) {
  const EFI_TPL old = tpl_;
  tpl_changes_.push_back({true, old, tpl});
  if (tpl < old)
    Fault("RaiseTPL(" + std::to_string(tpl) + ") below the current TPL " + std::to_string(old));
  else if (tpl > TPL_HIGH_LEVEL)
    Fault("RaiseTPL(" + std::to_string(tpl) + ") above TPL_HIGH_LEVEL");
  // A bad request is logged as a fault but still takes effect.
  tpl_ = tpl;
  return old;
}

void Events::Restore(EFI_TPL tpl) {
  tpl_changes_.push_back({false, tpl_, tpl});
  if (tpl > tpl_)
    Fault("RestoreTPL(" + std::to_string(tpl) + ") above the current TPL " + std::to_string(tpl_));
  // The level must drop before Dispatch, which compares queued events with tpl_.
  tpl_ = tpl;
  Dispatch();
}

size_t Events::GroupSize(const EFI_GUID& group) const {
  size_t n = 0;
  for (const auto& e : events_)
    if (e->group && *e->group == group) ++n;
  return n;
}

// Empty both for an unknown event and for one without a group.
std::optional<EFI_GUID> Events::GroupOf(EFI_EVENT event) const {
  if (Event* e = Find(event)) return e->group;
  return std::nullopt;
}

std::optional<EFI_TPL> Events::NotifyTplOf(EFI_EVENT event) const {
  if (Event* e = Find(event)) return e->tpl;
  return std::nullopt;
}

}  // namespace sim
