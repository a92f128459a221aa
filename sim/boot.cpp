#include "sim/boot.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "services/guids.h"
#include "services/host_cpu.h"
#include "sim/machine.h"
#include "sim/text.h"

namespace sim {
namespace {

using EntryPoint = EFI_STATUS(EFIAPI*)(EFI_HANDLE, EFI_SYSTEM_TABLE*);
using AttachFunction = VOID (*)(const HostCpuHooks*);

}  // namespace

Boot::Boot(Machine& machine, uint64_t number)
    : live_(this),
      machine_(machine),
      number_(number),
      events_(log_, this),
      protocols_(events_, pool_, log_),
      memory_map_(machine.profile().memory_map),
      cpu_(machine.profile().cpu, machine.cmos()),
      tables_(machine.profile()) {
  detail::ActiveScope scope(this);
  const Profile& p = profile();

  // Volatile variables that the platform creates at every boot.
  for (const auto& v : p.variables)
    if (!(v.attributes & EFI_VARIABLE_NON_VOLATILE) && !variables().Find(v.name, v.guid))
      variables().Put({v.name, v.guid, v.attributes, v.data});

  protocols_.Install(&status_code_handle_, &kStatusCodeProtocolGuid, EFI_NATIVE_INTERFACE,
                     status_code_.Protocol());

  // The driver's image: a firmware-volume file path naming its file GUID.
  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH file{};
  file.Header = {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP,
                 {uint8_t(sizeof file), uint8_t(sizeof file >> 8)}};
  file.FvFileName = p.image.file_guid;
  const EFI_DEVICE_PATH_PROTOCOL end{END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
  static_assert(sizeof file + sizeof end == sizeof image_path_);
  std::memcpy(image_path_, &file, sizeof file);
  std::memcpy(image_path_ + sizeof file, &end, sizeof end);
  loaded_image_.Revision = 0x1000;
  loaded_image_.SystemTable = tables_.Table();
  loaded_image_.FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(image_path_);
  loaded_image_.ImageCodeType = EfiBootServicesCode;
  loaded_image_.ImageDataType = EfiBootServicesData;
  protocols_.Install(&image_handle_, &kLoadedImageProtocolGuid, EFI_NATIVE_INTERFACE,
                     &loaded_image_);

  // Platform components, in registration order.
  for (const auto& type : ComponentTypes()) {
    auto it = p.components.find(type.section);
    if (it == p.components.end()) continue;
    components_.push_back(type.create(it->second));
    components_.back()->Start(*this);
  }
  if (p.boot.connect_controllers) {
    controllers_connected_ = true;
    detail::ActiveScope scope(this);
    for (auto& work : at_connect_) work();
    at_connect_.clear();
  }
  for (size_t i = 0; i < p.boot.held_back.size(); ++i) {
    const std::string& name = p.boot.held_back[i];
    if (std::none_of(offers_.begin(), offers_.end(),
                     [&](const Offering& o) { return o.name == name; }))
      throw ProfileError(p.source + ": at /boot/held_back/" + std::to_string(i) +
                         ": no platform component offers \"" + Abbreviated(name) + "\"");
  }
}

Boot::~Boot() = default;

const Profile& Boot::profile() const { return machine_.profile(); }
VariableStore& Boot::variables() { return machine_.variables(); }
Cmos& Boot::cmos() { return machine_.cmos(); }

EFI_STATUS Boot::RunDriver() { return RunModule(machine_.module()); }

EFI_STATUS Boot::RunModule(const std::filesystem::path& file) {
  // One module per boot, whatever status its entry point returned.
  if (module_) throw std::logic_error("the driver has already run in this boot");
  auto module = std::make_unique<DriverModule>(file);
  auto entry = reinterpret_cast<EntryPoint>(module->Symbol("SetupDriverEntry"));
  auto attach = reinterpret_cast<AttachFunction>(module->Symbol("HostCpuAttach"));
  if (!entry) throw ModuleError(file.string() + ": exports no SetupDriverEntry");
  if (!attach) throw ModuleError(file.string() + ": exports no HostCpuAttach");
  // Kept only after both symbols were found, so a file that fails to load or lacks an export
  // leaves the boot able to run another.
  module_ = std::move(module);
  loaded_image_.ImageBase = module_->Base();

  detail::ActiveScope scope(this);
  // The hooks go in before the entry point is called, so the driver has them from the start of its
  // own run.
  attach(cpu_.Hooks());
  log_.SetPhase(BootPhase::Entry);
  const EFI_STATUS status = entry(image_handle_, tables_.Table());
  log_.SetPhase(BootPhase::AfterEntry);
  entry_status_ = status;
  // An entry point has to restore the task priority level it was called at. A driver that raised
  // it and did not lower it again is recorded as a fault, and the boot carries on.
  if (events_.CurrentTpl() != TPL_APPLICATION)
    RecordFault("the entry point returned at TPL " + std::to_string(events_.CurrentTpl()));
  // Comes after the phase change, so what this work logs counts as after the entry point.
  RunWhenDriverReturned();
  return status;
}

// Only queues the work; it runs at the next RunWhenDriverReturned.
void Boot::WhenDriverReturns(std::function<void()> work) { after_driver_.push_back(std::move(work)); }

size_t Boot::RunWhenDriverReturned() {
  size_t ran = 0;
  while (!after_driver_.empty()) {
    std::vector<std::function<void()>> work;
    // Work may queue more work, and adding to the vector being walked would invalidate the loop's
    // iterators. Swapping leaves after_driver_ empty for additions, which the outer loop picks up:
    // two items, one of which queues a third, take two rounds and return 3.
    work.swap(after_driver_);
    detail::ActiveScope scope(this);
    for (auto& w : work) {
      w();
      ++ran;
    }
  }
  return ran;
}

void* Boot::ModuleSymbol(const char* name) const {
  return module_ ? module_->Symbol(name) : nullptr;
}

EFI_STATUS Boot::InstallProtocol(const EFI_GUID& guid, void* interface, EFI_HANDLE* handle) {
  detail::ActiveScope scope(this);
  // A caller that passes no handle gets the interface on a new one, because a null handle asks the
  // install for that; its value is then dropped.
  EFI_HANDLE local = nullptr;
  EFI_HANDLE* target = handle ? handle : &local;
  return protocols_.Install(target, &guid, EFI_NATIVE_INTERFACE, interface);
}

size_t Boot::SignalEventGroup(const EFI_GUID& group) {
  detail::ActiveScope scope(this);
  return events_.SignalGroup(group);
}

// Registers an installer under a unique name and runs it at once unless the profile holds that
// name back, in which case it waits for InstallHeldBack.
void Boot::Offer(const std::string& name, std::function<void()> install) {
  for (const auto& o : offers_)
    if (o.name == name) throw std::logic_error("protocol offer \"" + name + "\" made twice");
  const auto& held = profile().boot.held_back;
  offers_.push_back({name, std::move(install), false});
  if (std::find(held.begin(), held.end(), name) == held.end()) {
    detail::ActiveScope scope(this);
    // Set before the call, so code reached from the installer no longer sees this name among those
    // held back.
    offers_.back().installed = true;
    offers_.back().install();
  }
}

void Boot::WhenControllersConnect(std::function<void()> work) {
  if (controllers_connected_) {
    detail::ActiveScope scope(this);
    work();
    return;
  }
  at_connect_.push_back(std::move(work));
}

void Boot::InstallHeldBack(const std::string& name) {
  for (auto& o : offers_) {
    if (o.name != name) continue;
    // An offer that was never held back also ends here, since Offer has already installed it.
    if (o.installed) throw std::invalid_argument("\"" + name + "\" is installed already");
    o.installed = true;
    detail::ActiveScope scope(this);
    o.install();
    return;
  }
  throw std::invalid_argument("no platform component offers \"" + name + "\"");
}

std::vector<std::string> Boot::HeldBack() const {
  std::vector<std::string> out;
  for (const auto& o : offers_)
    if (!o.installed) out.push_back(o.name);
  return out;
}

std::vector<std::string> Boot::Offered() const {
  std::vector<std::string> out;
  for (const auto& o : offers_) out.push_back(o.name);
  return out;
}

std::vector<SetVariableCall> Boot::SetVariableCalls() const {
  std::vector<SetVariableCall> out;
  // The log is the machine's and can span several boots, so entries are picked by this boot's
  // number.
  for (const auto& c : machine_.variables().SetLog())
    if (c.boot == number_) out.push_back(c);
  return out;
}

std::vector<std::string> Boot::UnexpectedCalls() const {
  std::vector<std::string> out;
  for (const auto& e : log_.entries())
    if (e.kind == EventKind::UnexpectedCall) out.push_back(e.detail);
  return out;
}

std::vector<std::string> Boot::Faults() const {
  std::vector<std::string> out;
  for (const auto& e : log_.entries())
    if (e.kind == EventKind::Fault) out.push_back(e.detail);
  return out;
}

// UnexpectedService reports here. The call is only logged, and UnexpectedCalls later collects the
// names in log order.
void Boot::RecordUnexpectedCall(const std::string& service) {
  LoggedEvent e;
  e.kind = EventKind::UnexpectedCall;
  e.detail = service;
  log_.Add(std::move(e));
}

// Logs without throwing or stopping the boot; callers learn of faults by asking Faults.
void Boot::RecordFault(const std::string& what) {
  LoggedEvent e;
  e.kind = EventKind::Fault;
  e.detail = what;
  log_.Add(std::move(e));
}

}  // namespace sim
