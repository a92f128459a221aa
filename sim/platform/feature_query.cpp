#include "sim/platform/feature_query.h"

#include "sim/active.h"
#include "sim/boot.h"

namespace sim {
namespace {

// Called without the interface pointer: the driver of the calling boot answers.
BOOLEAN EFIAPI QueryFeatureEntry() {
  Boot& boot = detail::ActiveBootFor("FeatureQueryProtocol.QueryFeature");
  auto* query = boot.Component<FeatureQueryComponent>();
  BOOLEAN answer = kFalse;
  if (query != nullptr) {
    query->CountQuery();
    answer = query->answer();
  }
  boot.platform_calls().Add({"FeatureQueryProtocol", "QueryFeature", {}, {{"answer", answer}}, std::nullopt});
  return answer;
}

EFI_STATUS EFIAPI UnusedMember() { return detail::UnexpectedService("FeatureQueryProtocol.Member"); }

}  // namespace

FeatureQueryComponent::FeatureQueryComponent(FeatureQueryConfig config) : config_(config) {
  // The table starts zeroed; with a callable address in each slot, a stray call is reported
  // instead of jumping to null.
  for (VOID*& member : protocol_.Members) member = reinterpret_cast<VOID*>(&UnusedMember);
  protocol_.QueryFeature = QueryFeatureEntry;
}

void FeatureQueryComponent::Start(Boot& boot) {
  boot.Offer("FeatureQueryProtocol", [this, &boot] { boot.InstallProtocol(FeatureQueryProtocol::Guid, &protocol_); });
}

ComponentType FeatureQueryComponentType() {
  return {"feature_query",
          [](const ProfileNode& node) -> std::any {
            node.ExpectObject({"answer"});
            FeatureQueryConfig c;
            // A JSON boolean becomes 1 or 0, while a number is passed on as a raw byte: 2 reaches
            // the caller as 2.
            if (auto answer = node.Optional("answer"))
              c.answer = answer->json().is_boolean() ? (answer->Bool() ? 1 : 0) : answer->Uint<uint8_t>();
            return c;
          },
          [](const std::any& config) -> std::unique_ptr<PlatformComponent> {
            return std::make_unique<FeatureQueryComponent>(ComponentConfig<FeatureQueryConfig>(config));
          }};
}

}  // namespace sim
