#include "sim/platform/function_services.h"

#include <cstring>

#include "services/guids.h"
#include "sim/boot.h"
#include "sim/platform/profile_status.h"
#include "sim/platform/service_dispatch.h"

namespace sim {
namespace {

struct ServiceInfo {
  const char* name;
  const EFI_GUID* guid;
  UINT32 function;
};

ServiceInfo Info(FunctionServiceComponent::Kind kind) {
  return kind == FunctionServiceComponent::Kind::ExtraForm
             ? ServiceInfo{"ExtraFormService", &kExtraFormServiceGuid, 0}
             : ServiceInfo{"SettingRefreshService", &kSettingRefreshServiceGuid, 1};
}

ComponentType FunctionServiceType(const char* section, FunctionServiceComponent::Kind kind, uint64_t value_max) {
  return {section,
          [value_max](const ProfileNode& node) -> std::any {
            node.ExpectObject({"answers", "status", "value"});
            FunctionServiceConfig config;
            if (auto a = node.Optional("answers")) config.answers = a->Bool();
            if (auto s = node.Optional("status")) config.status = ProfileStatus(*s);
            if (auto v = node.Optional("value")) config.value = v->Unsigned(value_max);
            return config;
          },
          [kind](const std::any& config) -> std::unique_ptr<PlatformComponent> {
            return std::make_unique<FunctionServiceComponent>(kind, ComponentConfig<FunctionServiceConfig>(config));
          }};
}

}  // namespace

void FunctionServiceComponent::Start(Boot& boot) {
  const ServiceInfo info = Info(kind_);
  if (auto* dispatcher = boot.Component<ServiceDispatchComponent>())
    dispatcher->RegisterService(*info.guid, info.name, [this](void* request) {
      return Answer(*static_cast<FunctionValueRequest*>(request));
    });
}

EFI_STATUS FunctionServiceComponent::Answer(FunctionValueRequest& request) {
  ++requests_;
  if (request.Function != Info(kind_).function) {
    request.Status = EFI_UNSUPPORTED;
    return EFI_SUCCESS;
  }
  if (!config_.answers) return EFI_SUCCESS;  // the request stays as the caller preset it
  if (kind_ == Kind::ExtraForm) {
    request.Value = config_.value.value_or(0);
  } else if (config_.value && request.Value != 0) {
    const uint32_t v = uint32_t(*config_.value);
    std::memcpy(reinterpret_cast<void*>(uintptr_t(request.Value)), &v, sizeof v);
  }
  request.Status = config_.status;
  return EFI_SUCCESS;
}

ComponentType ExtraFormServiceComponentType() {
  return FunctionServiceType("extra_form", FunctionServiceComponent::Kind::ExtraForm, UINT64_MAX);
}

ComponentType SettingRefreshServiceComponentType() {
  return FunctionServiceType("setting_refresh", FunctionServiceComponent::Kind::SettingRefresh, UINT32_MAX);
}

}  // namespace sim
