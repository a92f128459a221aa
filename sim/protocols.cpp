/*
 * Keeps the handles, protocol instances and notify registrations of a boot in memory and answers
 * installs and lookups from them. An install appends the interface both to its handle's own list
 * and to a database-wide list in installation order, so the two must change together. It also
 * queues the instance's serial with each registration for that GUID and collects the events, which
 * are signalled only once the lists and the log are up to date. Lookups by handle read the first
 * list, lookups by GUID the second, and lookups by registration key consume the queued serials.
 */
#include "sim/protocols.h"

#include <algorithm>
#include <deque>

#include "sim/events.h"
#include "sim/pool.h"

namespace sim {

// The address of this object is the EFI_HANDLE that callers hold, so it lives behind a unique_ptr
// and must not move. Its list holds a GUID at most once: InstallOne enforces this, and
// RemoveInstance relies on it when it erases by GUID.
struct ProtocolDatabase::Handle {
  uint64_t serial = 0;
  std::vector<std::pair<EFI_GUID, void*>> protocols;
};

struct ProtocolDatabase::Registration {
  EFI_GUID guid{};
  EFI_EVENT event = nullptr;
  std::deque<uint64_t> fresh;  // serials of instances installed since, not yet located
};

ProtocolDatabase::ProtocolDatabase(Events& events, Pool& pool, EventLog& log)
    : events_(events), pool_(pool), log_(log) {}
// Defined here because destroying the unique_ptr members needs the complete Handle and
// Registration types, which the header only declares.
ProtocolDatabase::~ProtocolDatabase() = default;

ProtocolDatabase::Handle* ProtocolDatabase::FindHandle(EFI_HANDLE handle) const {
  // The value is only compared with the addresses of live handles, never dereferenced, so a
  // made-up one simply yields null.
  for (const auto& h : handles_)
    if (h.get() == handle) return h.get();
  return nullptr;
}

ProtocolDatabase::Registration* ProtocolDatabase::FindRegistration(void* key) const {
  for (const auto& r : registrations_)
    if (r.get() == key) return r.get();
  return nullptr;
}

bool ProtocolDatabase::IsHandle(EFI_HANDLE handle) const { return handle && FindHandle(handle); }

uint64_t ProtocolDatabase::HandleNumber(EFI_HANDLE handle) const {
  const Handle* h = handle ? FindHandle(handle) : nullptr;
  return h ? h->serial : 0;
}

void ProtocolDatabase::LogUnexpected(const std::string& what) {
  LoggedEvent e;
  e.kind = EventKind::Fault;
  e.detail = what;
  log_.Add(std::move(e));
}

// Adds one instance without logging or signalling, so that InstallMultiple can still undo it. A
// null *handle creates a handle; otherwise it must name a known handle that lacks this GUID. A
// refusal leaves the database and *handle as they were.
EFI_STATUS ProtocolDatabase::InstallOne(EFI_HANDLE* handle, const EFI_GUID* guid,
                                        void* interface, std::vector<EFI_EVENT>* to_signal) {
  if (!handle || !guid) return EFI_INVALID_PARAMETER;
  Handle* h = nullptr;
  if (*handle) {
    h = FindHandle(*handle);
    if (!h) return EFI_INVALID_PARAMETER;
    for (const auto& [g, i] : h->protocols)
      if (g == *guid) return EFI_INVALID_PARAMETER;
  } else {
    auto fresh = std::make_unique<Handle>();
    fresh->serial = next_handle_number_++;
    h = fresh.get();
    handles_.push_back(std::move(fresh));
    *handle = h;
  }
  h->protocols.emplace_back(*guid, interface);
  const ProtocolInstance instance{*guid, interface, h, next_serial_++};
  instances_.push_back(instance);
  for (const auto& r : registrations_) {
    if (r->guid == *guid) {
      // The queue keeps the serial and not a pointer, because elements of instances_ move when the
      // vector grows or an earlier one is erased.
      r->fresh.push_back(instance.serial);
      to_signal->push_back(r->event);
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::Install(EFI_HANDLE* handle, const EFI_GUID* guid,
                                     EFI_INTERFACE_TYPE type, void* interface) {
  EFI_STATUS status;
  std::vector<EFI_EVENT> to_signal;
  if (type != EFI_NATIVE_INTERFACE) status = EFI_INVALID_PARAMETER;
  else status = InstallOne(handle, guid, interface, &to_signal);
  LoggedEvent e;
  e.kind = EventKind::InstallProtocol;
  if (guid) e.guid = *guid;
  e.handle = handle ? *handle : nullptr;
  e.pointer = interface;
  e.status = status;
  log_.Add(std::move(e));
  // Signalled last, so that a notify function finds the instance in the lists and its install in
  // the log. The vector is empty when the install was refused.
  events_.SignalInternal(to_signal);
  return status;
}

// Takes the instance out of every place where InstallOne put it, including queues that have not
// handed it out yet. The handle stays even when this was its last protocol; InstallMultiple
// destroys it where needed.
void ProtocolDatabase::RemoveInstance(const ProtocolInstance& instance) {
  std::erase_if(instances_, [&](const ProtocolInstance& i) { return i.serial == instance.serial; });
  if (Handle* h = FindHandle(instance.handle))
    std::erase_if(h->protocols, [&](const auto& p) { return p.first == instance.guid; });
  for (const auto& r : registrations_) std::erase(r->fresh, instance.serial);
}

EFI_STATUS ProtocolDatabase::InstallMultiple(
    EFI_HANDLE* handle, std::span<const std::pair<const EFI_GUID*, void*>> pairs) {
  if (!handle) return EFI_INVALID_PARAMETER;
  const bool new_handle = *handle == nullptr;
  // Installs append, so after the loop everything from this index on was added by this call.
  const size_t first_instance = instances_.size();
  std::vector<EFI_EVENT> to_signal;
  EFI_STATUS status = EFI_SUCCESS;
  std::vector<LoggedEvent> logged;
  for (const auto& [guid, interface] : pairs) {
    // A GUID twice in one call is refused like one already on the handle.
    status = InstallOne(handle, guid, interface, &to_signal);
    LoggedEvent e;
    e.kind = EventKind::InstallProtocol;
    e.guid = *guid;
    e.handle = *handle;
    e.pointer = interface;
    e.status = status;
    logged.push_back(e);
    if (IsError(status)) break;
  }
  if (IsError(status)) {
    // Copied first, because RemoveInstance erases from instances_. For example, installing A, B, A
    // on a null handle in a new database gives A and B serials 1 and 2 and refuses the third pair;
    // both instances and handle number 1 are then removed. The next new handle gets number 2 and
    // its instance serial 3. The collected events are dropped unsignalled.
    std::vector<ProtocolInstance> undo(instances_.begin() + ptrdiff_t(first_instance),
                                       instances_.end());
    for (const auto& i : undo) RemoveInstance(i);
    if (new_handle && *handle) {
      std::erase_if(handles_, [&](const auto& h) { return h.get() == *handle; });
      *handle = nullptr;
    }
    // The installations that were undone are not logged as installed.
    LoggedEvent e = logged.back();
    log_.Add(std::move(e));
    return status;
  }
  for (auto& e : logged) log_.Add(std::move(e));
  events_.SignalInternal(to_signal);
  return EFI_SUCCESS;
}

// A known handle without the GUID gives UNSUPPORTED and a null interface. An unknown or null
// handle gives INVALID_PARAMETER and leaves *interface untouched.
EFI_STATUS ProtocolDatabase::HandleProtocol(EFI_HANDLE handle, const EFI_GUID* guid,
                                            void** interface) const {
  if (!guid || !interface) return EFI_INVALID_PARAMETER;
  Handle* h = FindHandle(handle);
  if (!h) return EFI_INVALID_PARAMETER;
  for (const auto& [g, i] : h->protocols) {
    if (g == *guid) {
      *interface = i;
      return EFI_SUCCESS;
    }
  }
  *interface = nullptr;
  return EFI_UNSUPPORTED;
}

EFI_STATUS ProtocolDatabase::Locate(const EFI_GUID* guid, void* registration, void** interface) {
  if (!interface) return EFI_INVALID_PARAMETER;
  // A registration key takes precedence: the GUID is then ignored and may be null.
  if (registration) {
    Registration* r = FindRegistration(registration);
    if (!r) {
      *interface = nullptr;
      LogUnexpected("LocateProtocol with a registration key that RegisterProtocolNotify did not return");
      return EFI_INVALID_PARAMETER;
    }
    // Each success uses up one serial. With 5 and 7 queued, the first call returns instance 5, the
    // second instance 7 and the third NOT_FOUND.
    while (!r->fresh.empty()) {
      const uint64_t serial = r->fresh.front();
      r->fresh.pop_front();
      for (const auto& i : instances_) {
        if (i.serial == serial) {
          *interface = i.interface;
          return EFI_SUCCESS;
        }
      }
    }
    *interface = nullptr;
    return EFI_NOT_FOUND;
  }
  if (!guid) return EFI_INVALID_PARAMETER;
  for (const auto& i : instances_) {
    if (i.guid == *guid) {
      *interface = i.interface;
      return EFI_SUCCESS;
    }
  }
  *interface = nullptr;
  return EFI_NOT_FOUND;
}

EFI_STATUS ProtocolDatabase::LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* guid,
                                                void* key, UINTN* count, EFI_HANDLE** buffer) {
  if (!count || !buffer) return EFI_INVALID_PARAMETER;
  std::vector<EFI_HANDLE> found;
  switch (type) {
    case AllHandles:
      found = Handles();
      break;
    case ByProtocol:
      if (!guid) return EFI_INVALID_PARAMETER;
      found = HandlesWith(*guid);
      break;
    // Yields at most one handle per call and draws on the same queue as Locate, so an instance
    // handed out by one is not reported again by the other for that key.
    case ByRegisterNotify: {
      Registration* r = FindRegistration(key);
      if (!r) return EFI_INVALID_PARAMETER;
      while (!r->fresh.empty() && found.empty()) {
        const uint64_t serial = r->fresh.front();
        r->fresh.pop_front();
        for (const auto& i : instances_)
          if (i.serial == serial) found.push_back(i.handle);
      }
      break;
    }
    default:
      return EFI_INVALID_PARAMETER;
  }
  *count = 0;
  *buffer = nullptr;
  // From here on a failure leaves the outputs at 0 and null, whereas the argument errors above
  // return before touching them.
  if (found.empty()) return EFI_NOT_FOUND;
  void* mem = nullptr;
  const EFI_STATUS s = pool_.Allocate(EfiBootServicesData, found.size() * sizeof(EFI_HANDLE), &mem);
  if (IsError(s)) return s;
  auto* out = static_cast<EFI_HANDLE*>(mem);
  for (size_t i = 0; i < found.size(); ++i) out[i] = found[i];
  *count = found.size();
  *buffer = out;
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::RegisterNotify(const EFI_GUID* guid, EFI_EVENT event,
                                            void** registration) {
  if (!guid || !registration || !events_.IsEvent(event)) return EFI_INVALID_PARAMETER;
  // The key given out is this object's own address, which stays valid when the vector grows. The
  // queue starts empty, so instances installed earlier are neither reported nor signalled.
  auto r = std::make_unique<Registration>();
  r->guid = *guid;
  r->event = event;
  *registration = r.get();
  registrations_.push_back(std::move(r));
  return EFI_SUCCESS;
}

std::vector<EFI_HANDLE> ProtocolDatabase::Handles() const {
  std::vector<EFI_HANDLE> out;
  for (const auto& h : handles_) out.push_back(h.get());
  return out;
}

std::vector<EFI_HANDLE> ProtocolDatabase::HandlesWith(const EFI_GUID& guid) const {
  std::vector<EFI_HANDLE> out;
  // No handle appears twice, since a handle carries a GUID at most once.
  for (const auto& i : instances_)
    if (i.guid == guid) out.push_back(i.handle);
  return out;
}

std::vector<ProtocolInstance> ProtocolDatabase::Instances() const { return instances_; }

std::vector<ProtocolInstance> ProtocolDatabase::InstancesOf(const EFI_GUID& guid) const {
  std::vector<ProtocolInstance> out;
  for (const auto& i : instances_)
    if (i.guid == guid) out.push_back(i);
  return out;
}

std::vector<std::pair<EFI_GUID, void*>> ProtocolDatabase::ProtocolsOn(EFI_HANDLE handle) const {
  if (Handle* h = FindHandle(handle)) return h->protocols;
  return {};
}

void* ProtocolDatabase::Find(const EFI_GUID& guid) const {
  for (const auto& i : instances_)
    if (i.guid == guid) return i.interface;
  return nullptr;
}

size_t ProtocolDatabase::RegistrationCount(const EFI_GUID& guid) const {
  size_t n = 0;
  for (const auto& r : registrations_)
    if (r->guid == guid) ++n;
  return n;
}

}  // namespace sim
