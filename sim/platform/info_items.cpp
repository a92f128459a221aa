#include "sim/platform/info_items.h"

#include <cstring>

#include "services/guids.h"
#include "sim/boot.h"
#include "sim/platform/profile_status.h"
#include "sim/platform/service_dispatch.h"

namespace sim {

void InfoItemsComponent::Start(Boot& boot) {
  if (auto* dispatcher = boot.Component<ServiceDispatchComponent>())
    dispatcher->RegisterService(kInfoItemServiceGuid, "InfoItemService", [this](void* request) {
      return Answer(*static_cast<InfoItemRequest*>(request));
    });
}

EFI_STATUS InfoItemsComponent::Answer(InfoItemRequest& request) {
  ++requests_;
  for (const InfoItemAnswer& a : config_.items) {
    if (std::memcmp(&a.item, &request.Item, sizeof a.item) != 0) continue;
    if (!a.answers) break;  // no answer
    request.Valid = a.valid;
    request.HasText = a.has_text;
    std::memset(request.Text, 0, sizeof request.Text);
    std::memcpy(request.Text, a.text.data(), a.text.size());
    request.Status = a.status;
    break;
  }
  return EFI_SUCCESS;
}

ComponentType InfoItemsComponentType() {
  return {"info_items",
          [](const ProfileNode& node) -> std::any {
            node.ExpectObject({"items"});
            InfoItemsConfig config;
            if (auto items = node.Optional("items")) {
              for (const ProfileNode& item : items->Items()) {
                item.ExpectObject({"guid", "answers", "status", "valid", "has_text", "text"});
                InfoItemAnswer a;
                a.item = item["guid"].Guid();
                for (const InfoItemAnswer& other : config.items)
                  if (std::memcmp(&other.item, &a.item, sizeof a.item) == 0) item["guid"].Fail("the item is listed twice");
                if (auto answers = item.Optional("answers")) a.answers = answers->Bool();
                if (auto s = item.Optional("status")) a.status = ProfileStatus(*s);
                if (auto v = item.Optional("valid")) a.valid = v->Uint<uint32_t>();
                if (auto t = item.Optional("text")) {
                  a.text = t->String();
                  if (a.text.size() > sizeof(InfoItemRequest::Text))
                    t->Fail("the text field holds " + std::to_string(sizeof(InfoItemRequest::Text)) + " bytes, got " +
                            std::to_string(a.text.size()));
                  a.has_text = 1;
                }
                if (auto h = item.Optional("has_text")) a.has_text = h->Uint<uint32_t>();
                config.items.push_back(std::move(a));
              }
            }
            return config;
          },
          [](const std::any& config) -> std::unique_ptr<PlatformComponent> {
            return std::make_unique<InfoItemsComponent>(ComponentConfig<InfoItemsConfig>(config));
          }};
}

}  // namespace sim
