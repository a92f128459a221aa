#include "sim/platform/service_dispatch.h"

#include <cstring>
#include <stdexcept>

#include "sim/active.h"
#include "sim/boot.h"
#include "sim/text.h"

namespace sim {
namespace {

bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Dispatch is called without the interface pointer: it reaches the
// dispatcher of the boot that is calling.
EFI_STATUS EFIAPI DispatchEntry(const EFI_GUID* Service, VOID* Request) {
  Boot& boot = detail::ActiveBootFor("ServiceDispatchProtocol.Dispatch");
  auto* dispatcher = boot.Component<ServiceDispatchComponent>();
  return dispatcher ? dispatcher->Dispatch(Service, Request) : EFI_NOT_FOUND;
}

// Member0 and Member1 both point here, so a call through either is reported under the same name.
EFI_STATUS EFIAPI UnusedMember() { return detail::UnexpectedService("ServiceDispatchProtocol.Member"); }

}  // namespace

void ServiceDispatchComponent::Start(Boot& boot) {
  boot_ = &boot;
  protocol_.Member0 = reinterpret_cast<VOID*>(&UnusedMember);
  protocol_.Member1 = reinterpret_cast<VOID*>(&UnusedMember);
  protocol_.Dispatch = DispatchEntry;
  boot.Offer("ServiceDispatchProtocol",
             [this, &boot] { boot.InstallProtocol(kServiceDispatchProtocolGuid, Protocol()); });
}

// A second registration throws because Dispatch stops at the first match, so the later handler
// would never run.
void ServiceDispatchComponent::RegisterService(const EFI_GUID& service, std::string name, Handler handler) {
  for (const Service& s : services_)
    if (SameGuid(s.guid, service)) throw std::logic_error("service " + GuidToText(service) + " is registered twice");
  services_.push_back({service, std::move(name), std::move(handler)});
}

EFI_STATUS ServiceDispatchComponent::Dispatch(const EFI_GUID* service, void* request) {
  ServiceDispatchCall call;
  // Listed before the service's own line, completed once it has answered.
  PlatformCall logged{"ServiceDispatchProtocol", "Dispatch", {}, {}, std::nullopt};
  logged.arguments["service"] = nullptr;
  if (service) logged.arguments["service"] = GuidToText(*service);
  const size_t place = boot_->platform_calls().Add(logged);
  if (service == nullptr || request == nullptr) {
    call.status = EFI_INVALID_PARAMETER;
    if (service) call.service = *service;
  } else {
    call.service = *service;
    call.status = EFI_NOT_FOUND;
    for (const Service& s : services_) {
      if (!SameGuid(s.guid, *service)) continue;
      call.name = s.name;
      boot_->platform_calls()[place].arguments["name"] = s.name;
      call.status = s.handler(request);
      break;
    }
  }
  calls_.push_back(call);
  boot_->platform_calls()[place].status = call.status;
  return call.status;
}

ComponentType ServiceDispatchComponentType() {
  return {"service_dispatch",
          [](const ProfileNode& node) -> std::any {
            node.ExpectObject({});
            // The section takes no keys, so this is a placeholder that the second function
            // ignores.
            return 0;
          },
          [](const std::any&) -> std::unique_ptr<PlatformComponent> {
            return std::make_unique<ServiceDispatchComponent>();
          }};
}

}  // namespace sim
