/*
 * Answers requests for information items from lists read out of the profile, and logs each request
 * as a platform call. ParseItems checks the lists while the profile is read; Start hooks Answer to
 * the dispatcher, which hands over the request as an untyped pointer. Answer asks ItemsNow for the
 * list in force at that moment, so the same GUID can get another answer later in the boot.
 */
#include "sim/platform/info_items.h"

#include <algorithm>
#include <cstring>

#include "services/guids.h"
#include "sim/boot.h"
#include "sim/platform/platform_info.h"
#include "sim/platform/profile_status.h"
#include "sim/platform/service_dispatch.h"
#include "sim/text.h"

namespace sim {

void InfoItemsComponent::Start(Boot& boot) {
  boot_ = &boot;
  if (auto* dispatcher = boot.Component<ServiceDispatchComponent>())
    dispatcher->RegisterService(kInfoItemServiceGuid, "InfoItemService", [this](void* request) {
      return Answer(*static_cast<InfoItemRequest*>(request));
    });
}

const std::vector<InfoItemAnswer>& InfoItemsComponent::ItemsNow() const {
  const auto* info = boot_ ? boot_->Component<PlatformInfoComponent>() : nullptr;
  const size_t installed = info ? info->ReadyInstallations() : 0;
  // Up to the first installation the base list counts. The test also keeps the unsigned
  // subtractions below from wrapping.
  if (installed < 2 || config_.reinstalls.empty()) return config_.items;
  // The last entry stays in force once the list runs out: with two entries, installations 2, 3 and
  // 4 give indexes 0, 1 and 1.
  return config_.reinstalls[std::min(installed - 2, config_.reinstalls.size() - 1)];
}

EFI_STATUS InfoItemsComponent::Answer(InfoItemRequest& request) {
  ++requests_;
  PlatformCall call{"InfoItemService", "Request", {{"item", GuidToText(request.Item)}}, {{"answered", false}}, std::nullopt};
  for (const InfoItemAnswer& a : ItemsNow()) {
    if (std::memcmp(&a.item, &request.Item, sizeof a.item) != 0) continue;
    if (!a.answers) break;  // no answer
    request.Valid = a.valid;
    request.HasText = a.has_text;
    std::memset(request.Text, 0, sizeof request.Text);
    // ParseItems has limited the text to the size of the field, so the copy fits; the clearing
    // before it leaves zeros after a shorter text.
    std::memcpy(request.Text, a.text.data(), a.text.size());
    request.Status = a.status;
    call.answer = {{"answered", true}, {"valid", a.valid}, {"has_text", a.has_text}, {"text", Utf8FromEightBit(a.text)}};
    break;
  }
  call.status = request.Status;  // the preset, when the request was not answered
  if (boot_ != nullptr) boot_->platform_calls().Add(std::move(call));
  // Success says only that the request was taken; whether the item was answered shows in the
  // request itself.
  return EFI_SUCCESS;
}

namespace {

std::vector<InfoItemAnswer> ParseItems(const ProfileNode& items) {
  std::vector<InfoItemAnswer> out;
  for (const ProfileNode& item : items.Items()) {
    item.ExpectObject({"guid", "answers", "status", "valid", "has_text", "text"});
    InfoItemAnswer a;
    a.item = item["guid"].Guid();
    // Answer stops at the first match, so a second entry for the same GUID could not be reached.
    for (const InfoItemAnswer& other : out)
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
    // Read after the text, so that an explicit value overrides the 1 a text implies.
    if (auto h = item.Optional("has_text")) a.has_text = h->Uint<uint32_t>();
    out.push_back(std::move(a));
  }
  return out;
}

}  // namespace

ComponentType InfoItemsComponentType() {
  return {"info_items",
          [](const ProfileNode& node) -> std::any {
            node.ExpectObject({"items", "reinstalls"});
            InfoItemsConfig config;
            if (auto items = node.Optional("items")) config.items = ParseItems(*items);
            if (auto reinstalls = node.Optional("reinstalls"))
              for (const ProfileNode& later : reinstalls->Items()) {
                later.ExpectObject({"items"});
                // An entry without "items" still takes its place as an empty list, so the entries
                // after it keep their index.
                config.reinstalls.push_back(later.Has("items") ? ParseItems(later["items"]) : std::vector<InfoItemAnswer>{});
              }
            return config;
          },
          [](const std::any& config) -> std::unique_ptr<PlatformComponent> {
            return std::make_unique<InfoItemsComponent>(ComponentConfig<InfoItemsConfig>(config));
          }};
}

}  // namespace sim
