/*
 * Puts counting thunks into the slots of the boot's service tables and of each known interface the
 * driver obtains, and lets a plan turn chosen calls into failures. The free functions in the tap
 * namespace pass every event to the one active ServiceTap, which looks at the caller's return
 * address to tell the driver's calls from others. Member numbers, handed out once by Index(), tie
 * together the thunks, the call counters and the plan. Successful lookups come back through
 * Obtained, which taps further interfaces, so the set of patched slots grows while the boot runs.
 */
#include "service_tap.h"

#include <link.h>

#include <cstdio>
#include <fstream>
#include <algorithm>
#include <stdexcept>

#include "sim/boot.h"
#include "sim/text.h"

namespace reliability {
namespace {

// Set by the constructor and cleared by the destructor. The functions in the tap namespace have no
// other way to reach the tap, and do nothing or return a default CallEntry while this is null.
ServiceTap* gActive = nullptr;

// Every member of every row, numbered in row order; the thunks learn their
// numbers here.
struct MemberIndex {
  // Both vectors are indexed by member number, so they must grow together. The slot pointers point
  // into the table SweptInterfaces() returns, which therefore has to stay in place.
  std::vector<std::string> names;
  std::vector<const tap::SlotRow*> slots;
};

// Built on first use and then kept. The constructor sizes its counters from it before it patches a
// slot, so every thunk has its number by the time it can be called.
const MemberIndex& Index() {
  static const MemberIndex index = [] {
    MemberIndex out;
    for (const SweptInterface& row : SweptInterfaces())
      for (const tap::SlotRow& slot : row.slots) {
        *slot.id = out.names.size();
        out.names.push_back(std::string(row.name) + "." + slot.member);
        out.slots.push_back(&slot);
      }
    return out;
  }();
  return index;
}

const SweptInterface* RowOf(const EFI_GUID& guid) {
  for (const SweptInterface& row : SweptInterfaces())
    if (row.guid && *row.guid == guid) return &row;
  return nullptr;
}

// Whether [address, address + 8) lies in memory the process may write.
bool Writable(const void* address) {
  const auto at = reinterpret_cast<uintptr_t>(address);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    uintptr_t first = 0, end = 0;
    char perms[5] = {};
    // Keeps only lines that yield a range and its permissions, such as "rw-p", whose second
    // character tells whether writing is allowed.
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &first, &end, perms) != 3) continue;
    if (at >= first && at + sizeof(void*) <= end) return perms[1] == 'w';
  }
  return false;
}

// The executable segments of the loaded object that holds `address` (or
// whose load address is `base`): [first, end).
std::optional<std::pair<uintptr_t, uintptr_t>> CodeOf(uintptr_t address, bool by_base) {
  // The callback is a captureless lambda, as a C function pointer requires, so the question and
  // the answer both travel through this struct.
  struct Search {
    uintptr_t address;
    bool by_base;
    uintptr_t first = UINTPTR_MAX;
    uintptr_t end = 0;
  } search{address, by_base};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        uintptr_t first = UINTPTR_MAX, end = 0;
        bool holds = s->by_base && info->dlpi_addr == s->address;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& p = info->dlpi_phdr[i];
          if (p.p_type != PT_LOAD || !(p.p_flags & PF_X)) continue;
          const uintptr_t from = info->dlpi_addr + p.p_vaddr, to = from + p.p_memsz;
          first = std::min(first, from);
          end = std::max(end, to);
          if (!s->by_base && s->address >= from && s->address < to) holds = true;
        }
        // Zero goes on to the next loaded object; the 1 below ends the walk. The range runs from
        // the lowest to the highest executable segment, so a gap between two of them counts as
        // inside.
        if (!holds) return 0;
        s->first = first;
        s->end = end;
        return 1;
      },
      &search);
  // The end stays 0 when no object matched, or when the matching one has no executable segment.
  if (search.end == 0) return std::nullopt;
  return std::make_pair(search.first, search.end);
}

}  // namespace

// --- Called by the thunks ----------------------------------------------------

namespace tap {

CallEntry Enter(size_t member, void* caller) {
  return gActive ? gActive->Enter(member, caller) : CallEntry{};
}

void DriverSetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32 attributes, UINTN size, const VOID* data) {
  if (gActive) gActive->SetVariable(name, guid, attributes, size, data);
}

void DriverObtained(EFI_STATUS status, const EFI_GUID* guid, VOID** interface) {
  if (gActive) gActive->Obtained(status, guid, interface);
}

void DriverInstalled(EFI_STATUS status, const EFI_GUID* guid) {
  if (gActive) gActive->Installed(status, guid);
}

void TooManyPairs(size_t member) {
  if (gActive)
    gActive->Problem(Index().names[member] + " was called with more interface pairs than the tap forwards");
}

}  // namespace tap

// --- The tap -----------------------------------------------------------------

std::vector<MemberStatuses> FallibleMembers() {
  std::vector<MemberStatuses> out;
  const MemberIndex& index = Index();
  for (size_t i = 0; i < index.names.size(); ++i)
    if (!index.slots[i]->statuses.empty()) out.push_back({index.names[i], index.slots[i]->statuses});
  return out;
}

// The check comes before gActive is set, and a throwing constructor runs no destructor, so a
// refused second tap leaves the first one active. Rows 0 and 1 must be the boot and runtime
// tables, in that order.
ServiceTap::ServiceTap(sim::Boot& boot) : boot_(boot), calls_(Index().names.size(), 0) {
  if (gActive != nullptr) throw std::logic_error("a service tap is already active");
  gActive = this;
  const std::vector<SweptInterface>& rows = SweptInterfaces();
  TapAll(boot.boot_services(), rows.at(0));
  TapAll(boot.runtime_services(), rows.at(1));
}

ServiceTap::~ServiceTap() {
  // Back to front, so that a slot tapped twice ends with its first function.
  for (auto it = patched_.rbegin(); it != patched_.rend(); ++it) {
    // A slot that someone has since overwritten keeps its newer value. Clearing the saved original
    // lets a later tap start afresh, with functions at other addresses. The slots' memory must
    // still exist here, so the boot has to outlive the tap.
    if (*it->slot == it->thunk) *it->slot = it->original;
    *it->original_home = nullptr;
  }
  gActive = nullptr;
}

void ServiceTap::TapAll(void* base, const SweptInterface& row) {
  if (row.slots.empty()) return;
  // The driver locates most interfaces many times: once tapped, one has
  // nothing left to patch, and where it lies need not be looked up again.
  const bool untapped = std::any_of(row.slots.begin(), row.slots.end(), [&](const tap::SlotRow& slot) {
    void* const* at = reinterpret_cast<void* const*>(static_cast<const char*>(base) + slot.offset);
    return *at != nullptr && *at != slot.thunk;
  });
  if (!untapped) return;
  if (!Writable(base)) {
    Problem(std::string(row.name) + " is in memory that cannot be written: its members are not counted");
    return;
  }
  for (const tap::SlotRow& slot : row.slots) {
    void** at = reinterpret_cast<void**>(static_cast<char*>(base) + slot.offset);
    if (*at == nullptr || *at == slot.thunk) continue;
    // A member has one thunk and one saved original for all instances. Patching an instance with a
    // different function would send its calls to the first instance's function, so that slot is
    // left as it is.
    if (*slot.original != nullptr && *slot.original != *at) {
      Problem(std::string(row.name) + "." + slot.member +
              ": a second instance holds another function than the first; its calls are not counted");
      continue;
    }
    patched_.push_back({at, slot.thunk, *at, slot.original});
    *slot.original = *at;
    *at = slot.thunk;
  }
}

bool ServiceTap::FromDriver(void* caller) {
  // The driver module may not be loaded yet when the tap is made, so its code range is looked up
  // at the first call after it appears, and only once. Until then, only ranges from CountAsDriver
  // match.
  if (!module_known_ && boot_.module() != nullptr) {
    module_known_ = true;
    if (auto code = CodeOf(reinterpret_cast<uintptr_t>(boot_.module()->Base()), true)) driver_code_.push_back(*code);
  }
  const auto at = reinterpret_cast<uintptr_t>(caller);
  for (const auto& [first, end] : driver_code_)
    if (at >= first && at < end) return true;
  return false;
}

void ServiceTap::CountAsDriver(const void* code) {
  if (auto range = CodeOf(reinterpret_cast<uintptr_t>(code), false)) driver_code_.push_back(*range);
}

tap::CallEntry ServiceTap::Enter(size_t member, void* caller) {
  tap::CallEntry e;
  e.driver = FromDriver(caller);
  if (!e.driver) {
    ++other_calls_;
    return e;
  }
  // Counts from 1, and failed calls count too: with a planned nth of 3, two calls pass, the third
  // fails and the fourth passes again. If two faults name the same call, the one added last sets
  // the status.
  const uint64_t nth = ++calls_[member];
  const auto [first, end] = plan_.equal_range(member);
  for (auto it = first; it != end; ++it)
    if (it->second.first == nth) {
      e.fail = true;
      e.status = it->second.second;
    }
  return e;
}

void ServiceTap::Fail(const ServiceFault& fault) {
  const MemberIndex& index = Index();
  for (size_t i = 0; i < index.names.size(); ++i)
    if (index.names[i] == fault.member) {
      plan_.insert({i, {fault.nth, fault.status}});
      return;
    }
  throw std::invalid_argument("the service tap knows no member " + fault.member);
}

void ServiceTap::Obtained(EFI_STATUS status, const EFI_GUID* guid, VOID** interface) {
  if (IsError(status) || guid == nullptr || interface == nullptr || *interface == nullptr) return;
  if (const SweptInterface* row = RowOf(*guid)) {
    // Each interface address is tried once, even if patching it failed, so an unwritable one is
    // reported a single time.
    if (tapped_interfaces_.insert(*interface).second) TapAll(*interface, *row);
    return;
  }
  const std::string text = sim::GuidToText(*guid);
  if (!installed_.count(text)) unswept_.insert(text);
}

void ServiceTap::Installed(EFI_STATUS status, const EFI_GUID* guid) {
  if (!IsError(status) && guid != nullptr) installed_.insert(sim::GuidToText(*guid));
}

void ServiceTap::SetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32 attributes, UINTN size,
                             const VOID* data) {
  if (on_driver_set_variable && name != nullptr && guid != nullptr)
    on_driver_set_variable(name, *guid, attributes, size, data);
}

void ServiceTap::Problem(std::string what) {
  if (problems_.size() < 16) problems_.push_back(std::move(what));
}

std::map<std::string, uint64_t> ServiceTap::DriverCalls() const {
  std::map<std::string, uint64_t> out;
  const MemberIndex& index = Index();
  for (size_t i = 0; i < calls_.size(); ++i)
    if (calls_[i] != 0) out[index.names[i]] = calls_[i];
  return out;
}

std::vector<std::string> ServiceTap::Unswept() const {
  std::vector<std::string> out;
  // Checked again because the driver may install an interface after it first obtained one with
  // that GUID.
  for (const std::string& g : unswept_)
    if (!installed_.count(g)) out.push_back(g);
  return out;
}

}  // namespace reliability
