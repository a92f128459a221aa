// The platform's service dispatcher: ServiceDispatchProtocol's Dispatch
// hands a request record to the platform service named by a GUID. Services
// are other platform components; each registers itself at Start:
//
//   if (auto* dispatcher = boot.Component<ServiceDispatchComponent>())
//     dispatcher->RegisterService(kPasswordServiceGuid, "PasswordService",
//                                 [this](void* request) { return Answer(request); });
//
// A platform whose profile has no "service_dispatch" section has no
// dispatcher, and its services are unreachable. Dispatch of a GUID no
// service holds returns NOT_FOUND and leaves the request untouched. Every
// dispatch of a boot is recorded in order, and listed in the boot's
// platform calls before the line of the service that answered it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "services/platform_protocols.h"
#include "sim/components.h"

namespace sim {

struct ServiceDispatchCall {
  EFI_GUID service{};
  std::string name;  // the service's name, "" when no service holds the GUID
  EFI_STATUS status = EFI_SUCCESS;
};

class ServiceDispatchComponent : public PlatformComponent {
 public:
  using Handler = std::function<EFI_STATUS(void* request)>;

  void Start(Boot& boot) override;
  ServiceDispatchProtocol* Protocol() { return &protocol_; }

  // Throws std::logic_error when the GUID is taken already.
  void RegisterService(const EFI_GUID& service, std::string name, Handler handler);
  EFI_STATUS Dispatch(const EFI_GUID* service, void* request);
  const std::vector<ServiceDispatchCall>& Calls() const { return calls_; }

 private:
  struct Service {
    EFI_GUID guid;
    std::string name;
    Handler handler;
  };
  Boot* boot_ = nullptr;
  ServiceDispatchProtocol protocol_{};
  std::vector<Service> services_;
  std::vector<ServiceDispatchCall> calls_;
};

ComponentType ServiceDispatchComponentType();

}  // namespace sim
