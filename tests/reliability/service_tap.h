// The service tap: counts every call the driver makes to the boot services,
// the runtime services and the members of the interfaces it obtains, and
// fails the calls a plan names.
//
// The tap replaces the slots of the boot's two service tables, and the
// function slots of every interface the driver obtains (LocateProtocol,
// HandleProtocol), with thunks built from the typed definitions the driver
// itself uses (swept_interfaces.cpp lists the members and the error
// statuses each may answer). A call counts as the driver's when it returns
// into the driver module; calls of the simulator and the browser pass
// untouched. So a sweep can enumerate the calls a clean boot makes and then
// fail each in turn, without naming a page: a page's calls are swept as
// soon as the page is in the build.
//
// One tap at a time (the simulator is single-threaded); the destructor puts
// back every slot it replaced.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "services/efi_tables.h"
#include "service_tap_thunks.h"

namespace sim {
class Boot;
}

namespace reliability {

// A table or interface whose members the tap knows.
struct SweptInterface {
  const char* name;               // the type's name, as the members are named: "EFI_HII_PROTOCOL.NewString"
  std::optional<EFI_GUID> guid;   // none for the two service tables
  std::vector<tap::SlotRow> slots;
};
// swept_interfaces.cpp: the boot-service table, the runtime-service table,
// then the interfaces.
const std::vector<SweptInterface>& SweptInterfaces();

// A member's full name, "BootServices.LocateProtocol", and the statuses a
// failure of it answers.
struct MemberStatuses {
  std::string member;
  std::vector<EFI_STATUS> statuses;
};
std::vector<MemberStatuses> FallibleMembers();

struct ServiceFault {
  std::string member;  // full name
  uint64_t nth = 0;    // 1-based: the nth call of the driver to the member
  EFI_STATUS status = 0;
};

class ServiceTap {
 public:
  // Taps the boot's service tables. Throws std::logic_error while another
  // tap is active.
  explicit ServiceTap(sim::Boot& boot);
  ~ServiceTap();
  ServiceTap(const ServiceTap&) = delete;
  ServiceTap& operator=(const ServiceTap&) = delete;

  // Throws std::invalid_argument for a member no row names.
  void Fail(const ServiceFault& fault);
  // Counts calls from the code of the program or library that holds `code`
  // as the driver's too: for tests of the harness, whose steps stand in for
  // a faulty driver.
  void CountAsDriver(const void* code);

  // Called for every SetVariable of the driver, before the call goes on.
  std::function<void(const CHAR16* name, const EFI_GUID& guid, UINT32 attributes, UINTN size, const void* data)>
      on_driver_set_variable;

  // Calls of the driver so far, by full member name (members never called
  // are left out).
  std::map<std::string, uint64_t> DriverCalls() const;
  // Calls of the tapped members by others (the browser, the simulator).
  uint64_t OtherCalls() const { return other_calls_; }
  // Interfaces the driver obtained that no row describes and that it did not
  // install itself (GUIDs as text); their members' calls are not counted.
  std::vector<std::string> Unswept() const;
  // Problems of the tap itself: an interface whose slot held another
  // function than the tapped one of its type, more interface pairs than a
  // thunk forwards, a slot in memory that cannot be written.
  const std::vector<std::string>& TapProblems() const { return problems_; }

  // For the thunks (service_tap.cpp).
  tap::CallEntry Enter(size_t member, void* caller);
  void Obtained(EFI_STATUS status, const EFI_GUID* guid, VOID** interface);
  void Installed(EFI_STATUS status, const EFI_GUID* guid);
  void Problem(std::string what);
  void SetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32 attributes, UINTN size, const VOID* data);

 private:
  struct Patched {
    void** slot;
    void* thunk;
    void* original;
    void** original_home;
  };
  void TapAll(void* base, const SweptInterface& row);
  bool FromDriver(void* caller);

  sim::Boot& boot_;
  std::vector<Patched> patched_;
  std::set<void*> tapped_interfaces_;
  std::vector<uint64_t> calls_;  // by member number
  uint64_t other_calls_ = 0;
  std::multimap<size_t, std::pair<uint64_t, EFI_STATUS>> plan_;  // member -> (nth, status)
  std::set<std::string> installed_;  // GUIDs the driver installed
  std::set<std::string> unswept_;
  std::vector<std::string> problems_;
  bool module_known_ = false;
  std::vector<std::pair<uintptr_t, uintptr_t>> driver_code_;  // [first, end) of code counted as the driver's
};

}  // namespace reliability
