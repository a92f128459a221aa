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

// value_max is the largest "value" the section accepts. The refresh service writes 32 bits, so its
// limit keeps the cast in Answer from dropping any; the extra form answers all 64.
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
  // The refresh's Value is an address of the caller's: not logged, so that
  // the log holds no address.
  PlatformCall call{Info(kind_).name, "Request", {{"function", request.Function}}, {}, {}};
  if (kind_ == Kind::ExtraForm) call.arguments["value"] = request.Value;
  else call.arguments["variable"] = request.Value != 0;
  Handle(request, call.answer);
  call.status = request.Status;  // the preset, when the request was not answered
  ActiveCallLog(Info(kind_).name).Add(std::move(call));
  return EFI_SUCCESS;
}

void FunctionServiceComponent::Handle(FunctionValueRequest& request, nlohmann::ordered_json& answer) {
  answer["answered"] = false;
  if (request.Function != Info(kind_).function) {
    request.Status = EFI_UNSUPPORTED;
    return;
  }
  if (!config_.answers) return;  // the request stays as the caller preset it
  answer["answered"] = true;
  if (kind_ == Kind::ExtraForm) {
    request.Value = config_.value.value_or(0);
    answer["value"] = request.Value;
  } else if (config_.value && request.Value != 0) {
    const uint32_t v = uint32_t(*config_.value);
    std::memcpy(reinterpret_cast<void*>(uintptr_t(request.Value)), &v, sizeof v);
    answer["variable"] = v;
  }
  request.Status = config_.status;
}

ComponentType ExtraFormServiceComponentType() {
  return FunctionServiceType("extra_form", FunctionServiceComponent::Kind::ExtraForm, UINT64_MAX);
}

ComponentType SettingRefreshServiceComponentType() {
  return FunctionServiceType("setting_refresh", FunctionServiceComponent::Kind::SettingRefresh, UINT32_MAX);
}

}  // namespace sim
