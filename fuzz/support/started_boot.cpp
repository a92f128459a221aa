#include "started_boot.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "entry/entry.h"
#include "services/host_cpu.h"
#include "sim/browser/script.h"
#include "sim/hii/hii_database.h"
#include "sim/machine.h"

namespace fuzz {
namespace {

struct Started {
  std::unique_ptr<sim::Machine> machine;
  sim::Boot* boot = nullptr;
  std::vector<FormSetHandle> form_sets;
};

Started& Start() {
  static Started* started = [] {
    auto* s = new Started;
    // The platform's password service hashes at its lowest cost: a
    // callback that installs a password would otherwise make every later
    // check and change of the process spend milliseconds in the hash,
    // which is the platform's work, not the driver's.
    nlohmann::json profile = sim::DefaultProfileJson();
    profile["password_service"]["hash_cost"] = {{"operations", 1u}, {"memory_kib", 8u}};
    s->machine = std::make_unique<sim::Machine>(
        sim::MachineOptions{{}, sim::ProfileFromJson(profile, "<fuzz profile>")});
    s->boot = &s->machine->PowerOn();
    sim::Boot& boot = *s->boot;
    const EFI_STATUS status = boot.CallDriver([&] {
      HostCpuAttach(boot.cpu().Hooks());
      return SetupDriverEntry(boot.image_handle(), boot.system_table());
    });
    (void)status;  // a first start flags the boot flow; either result is a start
    for (const std::string& name : boot.HeldBack()) boot.InstallHeldBack(name);
    for (const char* group : {"PasswordStateEvent"})
      if (auto guid = sim::browser::EventGroupByName(group)) boot.SignalEventGroup(*guid);
    if (void* found = boot.protocols().Find(kHiiProtocolGuid)) {
      if (auto* db = sim::HiiDatabase::FromProtocol(static_cast<EFI_HII_PROTOCOL*>(found)))
        for (const sim::HiiHandleInfo& info : db->HandleInfos())
          if (info.has_form_set) s->form_sets.push_back({info.handle, info.form_class});
    }
    if (s->form_sets.empty()) std::fprintf(stderr, "fuzz: the driver registered no form set\n");
    return s;
  }();
  return *started;
}

}  // namespace

sim::Boot& StartedBoot() { return *Start().boot; }

const std::vector<FormSetHandle>& RegisteredFormSets() { return Start().form_sets; }

}  // namespace fuzz
