// Two platform services behind the service dispatcher that answer the
// 24-byte function request {UINT32 Function, UINT64 Value, UINT64 Status}:
//
// - ExtraFormService (profile section "extra_form"), Function 0: whether the
//   platform offers its extra setup form; answers Status and Value.
// - SettingRefreshService (section "setting_refresh"), Function 1: refreshes
//   a platform setting; Value is the address of the caller's 32-bit
//   variable, which the service may fill; answers Status.
//
// "answers": false makes the service leave the request as it is (no
// answer); another function number is answered UNSUPPORTED. Each
// registers with the dispatcher at Start; without a "service_dispatch"
// section it cannot be reached.
#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "services/platform_protocols.h"
#include "sim/components.h"

namespace sim {

struct FunctionServiceConfig {
  bool answers = true;  // false: the request stays as the caller preset it
  EFI_STATUS status = EFI_SUCCESS;
  std::optional<uint64_t> value;  // extra form: the Value answered (none: 0); refresh: written, if given
};

class FunctionServiceComponent : public PlatformComponent {
 public:
  enum class Kind { ExtraForm, SettingRefresh };
  FunctionServiceComponent(Kind kind, FunctionServiceConfig config) : kind_(kind), config_(config) {}
  void Start(Boot& boot) override;
  EFI_STATUS Answer(FunctionValueRequest& request);
  Kind kind() const { return kind_; }
  size_t Requests() const { return requests_; }

 private:
  // Answers the request and describes the answer for the call log.
  void Handle(FunctionValueRequest& request, nlohmann::ordered_json& answer);

  Kind kind_;
  FunctionServiceConfig config_;
  size_t requests_ = 0;
};

ComponentType ExtraFormServiceComponentType();
ComponentType SettingRefreshServiceComponentType();

}  // namespace sim
