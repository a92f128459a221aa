// The protocol database of one boot: handles, the protocol interfaces
// installed on them, and protocol-notify registrations.
//
// Installing an instance signals every event registered for its GUID; each
// registration remembers the instances installed since it was made, and
// LocateProtocol with the registration key hands them out one by one, in
// installation order (NOT_FOUND when none is left).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "services/efi_tables.h"
#include "sim/event_log.h"

namespace sim {

class Events;
class Pool;

struct ProtocolInstance {
  EFI_GUID guid{};
  void* interface = nullptr;
  EFI_HANDLE handle = nullptr;
  uint64_t serial = 0;  // installation order
};

class ProtocolDatabase {
 public:
  ProtocolDatabase(Events& events, Pool& pool, EventLog& log);
  ~ProtocolDatabase();

  // The boot services, with their UEFI results.
  EFI_STATUS Install(EFI_HANDLE* handle, const EFI_GUID* guid, EFI_INTERFACE_TYPE type,
                     void* interface);
  // All pairs or none: on a failure the pairs installed so far are removed
  // again (and a handle created for them). Notify functions run after the
  // last pair is installed.
  EFI_STATUS InstallMultiple(EFI_HANDLE* handle,
                             std::span<const std::pair<const EFI_GUID*, void*>> pairs);
  EFI_STATUS HandleProtocol(EFI_HANDLE handle, const EFI_GUID* guid, void** interface) const;
  EFI_STATUS Locate(const EFI_GUID* guid, void* registration, void** interface);
  // ByProtocol and AllHandles; the buffer comes from the pool and the caller
  // frees it.
  EFI_STATUS LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* guid, void* key,
                                UINTN* count, EFI_HANDLE** buffer);
  EFI_STATUS RegisterNotify(const EFI_GUID* guid, EFI_EVENT event, void** registration);

  // Inspection.
  bool IsHandle(EFI_HANDLE handle) const;
  // The handle's own number: 1 for the first handle this database created,
  // 2 for the next, never reused; 0 for null or a value that is none of its
  // handles. The same boot gives the same numbers, unlike the addresses.
  uint64_t HandleNumber(EFI_HANDLE handle) const;
  std::vector<EFI_HANDLE> Handles() const;  // creation order
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID& guid) const;  // installation order
  std::vector<ProtocolInstance> Instances() const;                  // installation order
  std::vector<ProtocolInstance> InstancesOf(const EFI_GUID& guid) const;
  std::vector<std::pair<EFI_GUID, void*>> ProtocolsOn(EFI_HANDLE handle) const;
  void* Find(const EFI_GUID& guid) const;  // first instance's interface, or null
  size_t RegistrationCount(const EFI_GUID& guid) const;

 private:
  struct Handle;
  struct Registration;
  Handle* FindHandle(EFI_HANDLE handle) const;
  Registration* FindRegistration(void* key) const;
  EFI_STATUS InstallOne(EFI_HANDLE* handle, const EFI_GUID* guid, void* interface,
                        std::vector<EFI_EVENT>* to_signal);
  void RemoveInstance(const ProtocolInstance& instance);
  void LogUnexpected(const std::string& what);

  Events& events_;
  Pool& pool_;
  EventLog& log_;
  std::vector<std::unique_ptr<Handle>> handles_;
  std::vector<ProtocolInstance> instances_;
  std::vector<std::unique_ptr<Registration>> registrations_;
  uint64_t next_serial_ = 1;
  uint64_t next_handle_number_ = 1;
};

}  // namespace sim
