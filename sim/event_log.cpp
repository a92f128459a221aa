/*
 * Keeps a boot's events in one vector, in the order they were added, and answers queries by
 * scanning it from the front. Add stamps each entry with its index and the current phase, so the
 * numbers the Find methods return can be compared to tell which event came first, and also index
 * entries(). No method removes or reorders entries, which is what keeps those numbers valid.
 */
#include "sim/event_log.h"

#include <cstdio>

#include "sim/text.h"

namespace sim {

// Overwrites whatever sequence and phase the caller filled in. The size is read before the push,
// so the first event gets 0 and entries_[n].sequence == n holds throughout.
void EventLog::Add(LoggedEvent event) {
  event.sequence = entries_.size();
  event.phase = phase_;
  entries_.push_back(std::move(event));
}

// The copies keep their sequence from the full log, so they can still be ordered against events of
// other kinds.
std::vector<LoggedEvent> EventLog::OfKind(EventKind kind) const {
  std::vector<LoggedEvent> out;
  for (const auto& e : entries_)
    if (e.kind == kind) out.push_back(e);
  return out;
}

// Failed installs are passed over: with an error at position 3 and a success at 5 for the same
// GUID, the result is 5.
std::optional<uint64_t> EventLog::FindInstall(const EFI_GUID& protocol) const {
  for (const auto& e : entries_)
    if (e.kind == EventKind::InstallProtocol && e.guid == protocol && !IsError(e.status))
      return e.sequence;
  return std::nullopt;
}

// Matches the name under any vendor GUID and does not look at status, so a write that returned an
// error is found too.
std::optional<uint64_t> EventLog::FindSetVariable(std::u16string_view name) const {
  for (const auto& e : entries_)
    if (e.kind == EventKind::SetVariable && e.name == name) return e.sequence;
  return std::nullopt;
}

std::optional<uint64_t> EventLog::FindSetVariable(std::u16string_view name,
                                                  const EFI_GUID& guid) const {
  for (const auto& e : entries_)
    if (e.kind == EventKind::SetVariable && e.name == name && e.guid == guid) return e.sequence;
  return std::nullopt;
}

// Events::SignalGroup logs the signal before it looks for members, so a hit does not show that a
// notify function ran.
std::optional<uint64_t> EventLog::FindGroupSignal(const EFI_GUID& group) const {
  for (const auto& e : entries_)
    if (e.kind == EventKind::SignalGroup && e.guid == group) return e.sequence;
  return std::nullopt;
}

const char* ToString(EventKind kind) {
  switch (kind) {
    case EventKind::SetVariable: return "SetVariable";
    case EventKind::InstallProtocol: return "InstallProtocol";
    case EventKind::SignalEvent: return "SignalEvent";
    case EventKind::SignalGroup: return "SignalGroup";
    case EventKind::NotifyRun: return "NotifyRun";
    case EventKind::UnexpectedCall: return "UnexpectedCall";
    case EventKind::Fault: return "Fault";
  }
  return "?";
}

const char* ToString(BootPhase phase) {
  switch (phase) {
    case BootPhase::Firmware: return "firmware";
    case BootPhase::Entry: return "entry";
    case BootPhase::AfterEntry: return "after-entry";
  }
  return "?";
}

// Only fixed-form numbers and pointers go through buf; names, GUIDs and details vary in length and
// are appended to the string directly.
std::string EventLog::Dump() const {
  std::string out;
  char buf[64];
  for (const auto& e : entries_) {
    out += std::to_string(e.sequence) + " [" + ToString(e.phase) + "] " + ToString(e.kind);
    switch (e.kind) {
      case EventKind::SetVariable:
        // The casts make the arguments match %llu and %llx whatever integer type lies behind the
        // 64-bit typedefs.
        std::snprintf(buf, sizeof buf, " attr=%u size=%llu status=0x%llx", e.attributes,
                      static_cast<unsigned long long>(e.size),
                      static_cast<unsigned long long>(e.status));
        out += " \"" + Ucs2ToUtf8(e.name) + "\" " + GuidToText(e.guid) + buf;
        break;
      case EventKind::InstallProtocol:
        std::snprintf(buf, sizeof buf, " handle=%p status=0x%llx", e.handle,
                      static_cast<unsigned long long>(e.status));
        out += " " + GuidToText(e.guid) + buf;
        break;
      case EventKind::SignalGroup: out += " " + GuidToText(e.guid); break;
      case EventKind::SignalEvent:
        std::snprintf(buf, sizeof buf, " event=%p", e.pointer);
        out += buf;
        break;
      case EventKind::NotifyRun:
        std::snprintf(buf, sizeof buf, " event=%p tpl=%llu", e.pointer,
                      static_cast<unsigned long long>(e.tpl));
        out += buf;
        break;
      case EventKind::UnexpectedCall:
      case EventKind::Fault: out += " " + e.detail; break;
    }
    out += "\n";
  }
  return out;
}

}  // namespace sim
