// One boot of a simulated machine: a fresh pool, protocol database, event
// system, system table, status-code protocol and processor, the platform
// components of the profile, and the driver module loaded fresh for this
// boot. Built by Machine::PowerOn; torn down by the next PowerOn, ShutDown
// or the Machine's destruction.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "services/efi_protocols.h"
#include "sim/active.h"
#include "sim/components.h"
#include "sim/cpu.h"
#include "sim/event_log.h"
#include "sim/events.h"
#include "sim/memory_map.h"
#include "sim/module.h"
#include "sim/platform_calls.h"
#include "sim/pool.h"
#include "sim/profile.h"
#include "sim/protocols.h"
#include "sim/status_code.h"
#include "sim/system_table.h"
#include "sim/variables.h"

namespace sim {

class Cmos;
class Machine;

class Boot {
 public:
  // Builds the firmware of boot number `number` (1-based) of the machine and
  // starts the profile's platform components. Throws ProfileError when the
  // profile holds back a protocol that no component offers.
  Boot(Machine& machine, uint64_t number);
  ~Boot();
  Boot(const Boot&) = delete;
  Boot& operator=(const Boot&) = delete;

  uint64_t number() const { return number_; }
  Machine& machine() { return machine_; }
  const Profile& profile() const;

  // --- The driver ----------------------------------------------------------
  // Loads the machine's driver module, attaches the simulated processor
  // (HostCpuAttach) and calls SetupDriverEntry with the image handle and the
  // system table; returns and records its status. Once per boot; throws
  // ModuleError when the module cannot be loaded or lacks an entry point.
  EFI_STATUS RunDriver();
  EFI_STATUS RunModule(const std::filesystem::path& module);
  bool driver_started() const { return module_ != nullptr; }
  std::optional<EFI_STATUS> entry_status() const { return entry_status_; }
  // An exported symbol of the loaded module, or null.
  void* ModuleSymbol(const char* name) const;
  template <class Fn>
  Fn ModuleFunction(const char* name) const {
    return reinterpret_cast<Fn>(ModuleSymbol(name));
  }
  const DriverModule* module() const { return module_.get(); }

  // --- The firmware --------------------------------------------------------
  EFI_SYSTEM_TABLE* system_table() { return tables_.Table(); }
  EFI_BOOT_SERVICES* boot_services() { return tables_.BootServices(); }
  EFI_RUNTIME_SERVICES* runtime_services() { return tables_.RuntimeServices(); }
  EFI_HANDLE image_handle() const { return image_handle_; }
  EFI_LOADED_IMAGE_PROTOCOL& loaded_image() { return loaded_image_; }

  SystemTable& tables() { return tables_; }
  Pool& pool() { return pool_; }
  Events& events() { return events_; }
  ProtocolDatabase& protocols() { return protocols_; }
  MemoryMap& memory_map() { return memory_map_; }
  StatusCode& status_code() { return status_code_; }
  Cpu& cpu() { return cpu_; }
  EventLog& log() { return log_; }
  VariableStore& variables();  // the machine's store
  Cmos& cmos();                // the machine's CMOS

  // --- Scripts: acting on the running boot -----------------------------------
  // Installs an interface as a platform driver would (on *handle, or on a
  // new handle when handle or *handle is null); notify functions of the
  // driver run before this returns.
  EFI_STATUS InstallProtocol(const EFI_GUID& guid, void* interface, EFI_HANDLE* handle = nullptr);
  // Signals an event group; every member's notify function runs before this
  // returns. Returns the number of members.
  size_t SignalEventGroup(const EFI_GUID& group);
  // Platform work that waits until the driver code now running has
  // returned: a platform driver that signals an event group once the setup
  // driver has started, or after a request it answered (a notify function
  // must not run in the middle of the driver's callback). It runs, in the
  // order given, when the entry point returns and when the browser's
  // callback returns (RunWhenDriverReturned).
  void WhenDriverReturns(std::function<void()> work);
  // Runs the work waiting so far (also work that it adds); returns how many
  // pieces ran.
  size_t RunWhenDriverReturned();
  // Runs f with this boot marked as the one calling driver code, so that
  // firmware calls made inside f reach this boot.
  template <class F>
  decltype(auto) CallDriver(F&& f) {
    detail::ActiveScope scope(this);
    return std::forward<F>(f)();
  }

  // --- Platform components -------------------------------------------------
  // A component offers each protocol it provides under a name. The install
  // function runs at once, unless the profile's boot.held_back lists the
  // name; then it waits for InstallHeldBack. Names are unique per boot.
  void Offer(const std::string& name, std::function<void()> install);
  // Throws std::invalid_argument for a name that is not held back.
  void InstallHeldBack(const std::string& name);
  // Work a component leaves for the moment the platform connects its
  // controllers (a disk controller's drives get their disk information
  // then). The boot connects them once every component has started when
  // the profile's boot.connect_controllers says so; else never.
  void WhenControllersConnect(std::function<void()> work);
  bool controllers_connected() const { return controllers_connected_; }
  std::vector<std::string> HeldBack() const;  // offered, not installed yet
  std::vector<std::string> Offered() const;   // all offers, in order
  // The first started component of type T, or null.
  template <class T>
  T* Component() const {
    for (const auto& c : components_)
      if (auto* t = dynamic_cast<T*>(c.get())) return t;
    return nullptr;
  }

  // --- What happened ---------------------------------------------------------
  const std::vector<std::string>& DebugMessages() const { return status_code_.DebugMessages(); }
  std::vector<SetVariableCall> SetVariableCalls() const;  // this boot's, in order
  std::vector<std::string> UnexpectedCalls() const;       // service names, in order
  std::vector<std::string> Faults() const;
  void RecordUnexpectedCall(const std::string& service);
  void RecordFault(const std::string& what);
  // The calls of the platform drivers' members (sim/platform_calls.h).
  PlatformCallLog& platform_calls() { return platform_calls_; }

 private:
  struct LiveRegistration {
    explicit LiveRegistration(Boot* b) : boot(b) { detail::RegisterLiveBoot(b); }
    ~LiveRegistration() { detail::UnregisterLiveBoot(boot); }
    Boot* boot;
  };
  struct Offering {
    std::string name;
    std::function<void()> install;
    bool installed = false;
  };

  LiveRegistration live_;
  Machine& machine_;
  uint64_t number_;
  EventLog log_;
  PlatformCallLog platform_calls_;
  Pool pool_;
  Events events_;
  ProtocolDatabase protocols_;
  MemoryMap memory_map_;
  StatusCode status_code_;
  Cpu cpu_;
  SystemTable tables_;
  EFI_HANDLE status_code_handle_ = nullptr;
  EFI_HANDLE image_handle_ = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL loaded_image_{};
  alignas(8) uint8_t image_path_[24]{};
  std::vector<std::unique_ptr<PlatformComponent>> components_;
  std::vector<Offering> offers_;
  std::vector<std::function<void()>> after_driver_;
  std::vector<std::function<void()>> at_connect_;
  bool controllers_connected_ = false;
  std::unique_ptr<DriverModule> module_;
  std::optional<EFI_STATUS> entry_status_;
};

}  // namespace sim
