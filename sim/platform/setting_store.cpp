#include "sim/platform/setting_store.h"

#include <cstring>
#include <string>

#include "sim/boot.h"
#include "sim/platform/platform_state.h"
#include "sim/text.h"

namespace sim {
namespace {

// The cast works because api is the first member of SettingStoreInstance, so both share one
// address. It holds only for the pointer that Protocol() hands out; a copy of the protocol record
// alone has no self behind it.
SettingStoreComponent* Self(SettingStoreProtocol* This) {
  return This ? reinterpret_cast<SettingStoreInstance*>(This)->self : nullptr;
}

EFI_STATUS EFIAPI GetEntry(SettingStoreProtocol* This, UINT16 Id, const EFI_GUID* Namespace, UINTN* Size,
                           VOID* Value) {
  SettingStoreComponent* self = Self(This);
  return self ? self->Get(Id, Namespace, Size, Value) : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI SetEntry(SettingStoreProtocol* This, UINT16 Id, const EFI_GUID* Namespace, UINTN Size,
                           const VOID* Value) {
  SettingStoreComponent* self = Self(This);
  return self ? self->Set(Id, Namespace, Size, Value) : EFI_INVALID_PARAMETER;
}

bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

// Setting 0x0102 with bytes AA BB becomes 02 01 02 00 AA BB. The map's order puts the ids in
// ascending order, so equal settings give equal bytes.
std::vector<uint8_t> EncodeSettings(const std::map<uint16_t, std::vector<uint8_t>>& values) {
  std::vector<uint8_t> out;
  for (const auto& [id, bytes] : values) {
    const uint16_t size = uint16_t(bytes.size());
    out.insert(out.end(), {uint8_t(id), uint8_t(id >> 8), uint8_t(size), uint8_t(size >> 8)});
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

std::map<uint16_t, std::vector<uint8_t>> DecodeSettings(const std::vector<uint8_t>& data) {
  std::map<uint16_t, std::vector<uint8_t>> values;
  size_t at = 0;
  // The position never passes the end, so the unsigned subtraction cannot wrap. One to three
  // leftover bytes are too few for a header and are ignored.
  while (data.size() - at >= 4) {
    const uint16_t id = uint16_t(data[at] | data[at + 1] << 8);
    const size_t size = size_t(data[at + 2] | data[at + 3] << 8);
    at += 4;
    // A value cut short is dropped whole, while the entries decoded before it are kept.
    if (data.size() - at < size) break;
    values[id].assign(data.begin() + at, data.begin() + at + size);
    at += size;
  }
  return values;
}

// The record holds a raw pointer to this object, so the component must stay at its address as long
// as a driver may use the interface.
SettingStoreComponent::SettingStoreComponent(SettingStoreConfig config) : config_(std::move(config)) {
  protocol_.api.Get = GetEntry;
  protocol_.api.Set = SetEntry;
  protocol_.self = this;
}

void SettingStoreComponent::Start(Boot& boot) {
  boot_ = &boot;
  // The factory values must go in first, so that stored ones replace them. Factory {5: 01} with
  // stored {5: 02, 9: 07} gives {5: 02, 9: 07}.
  values_ = config_.values;
  if (auto stored = boot.variables().Data(kSettingStoreVariableName, kSettingStoreVariableGuid))
    for (auto& [id, bytes] : DecodeSettings(*stored)) values_[id] = std::move(bytes);
  boot.Offer("SettingStoreProtocol",
             [this, &boot] { boot.InstallProtocol(kSettingStoreProtocolGuid, Protocol()); });
}

std::optional<std::vector<uint8_t>> SettingStoreComponent::Value(uint16_t id) const {
  auto it = values_.find(id);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

EFI_STATUS SettingStoreComponent::Get(UINT16 id, const EFI_GUID* name_space, UINTN* size, VOID* value) {
  browser::SettingCall call{browser::SettingOp::Get, id, {}, EFI_SUCCESS};
  auto it = values_.find(id);
  if (size == nullptr || name_space == nullptr) {
    call.status = EFI_INVALID_PARAMETER;
  } else if (!SameGuid(*name_space, kSettingNamespaceGuid) || it == values_.end()) {
    call.status = EFI_NOT_FOUND;
  } else if (*size < it->second.size() || (value == nullptr && !it->second.empty())) {
    *size = it->second.size();
    call.status = EFI_BUFFER_TOO_SMALL;
  } else {
    if (!it->second.empty()) std::memcpy(value, it->second.data(), it->second.size());
    *size = it->second.size();
    call.value = it->second;
  }
  calls_.push_back(call);
  PlatformCall logged{"SettingStoreProtocol", "Get", {{"id", id}}, {}, call.status};
  if (size != nullptr) logged.arguments["size"] = *size;
  if (call.status == EFI_SUCCESS) logged.answer["value"] = ToHex(call.value);
  boot_->platform_calls().Add(std::move(logged));
  return call.status;
}

EFI_STATUS SettingStoreComponent::Set(UINT16 id, const EFI_GUID* name_space, UINTN size, const VOID* value) {
  browser::SettingCall call{browser::SettingOp::Set, id, {}, EFI_SUCCESS};
  if (name_space == nullptr || (value == nullptr && size != 0) || size > 0xFFFF) {
    call.status = EFI_INVALID_PARAMETER;
  } else {
    const auto* bytes = static_cast<const uint8_t*>(value);
    call.value.assign(bytes, bytes + size);
    if (!SameGuid(*name_space, kSettingNamespaceGuid)) {
      call.status = EFI_NOT_FOUND;
    } else {
      std::vector<uint8_t> before;
      const bool had = values_.count(id) != 0;
      if (had) before = values_[id];
      values_[id] = call.value;
      call.status = Persist();
      if (call.status != EFI_SUCCESS) {  // the platform keeps its last stored value
        if (had) values_[id] = before;
        else values_.erase(id);
      }
    }
  }
  calls_.push_back(call);
  boot_->platform_calls().Add(
      {"SettingStoreProtocol", "Set", {{"id", id}, {"size", size}, {"value", ToHex(call.value)}}, {}, call.status});
  return call.status;
}

// Only what differs from the factory values is stored.
EFI_STATUS SettingStoreComponent::Persist() {
  // A setting put back to its factory value drops out of the stored form, and an id the profile
  // lacks is always included.
  std::map<uint16_t, std::vector<uint8_t>> changed;
  for (const auto& [id, bytes] : values_) {
    auto factory = config_.values.find(id);
    if (factory == config_.values.end() || factory->second != bytes) changed[id] = bytes;
  }
  return KeepPlatformState(*boot_, kSettingStoreVariableName, kSettingStoreVariableGuid, EncodeSettings(changed),
                           "setting store: cannot keep the settings");
}

ComponentType SettingStoreComponentType() {
  return {"setting_store",
          [](const ProfileNode& node) -> std::any {
            node.ExpectObject({"values"});
            SettingStoreConfig config;
            if (auto values = node.Optional("values")) {
              values->ExpectObject();
              for (const auto& [key, value] : values->Members()) {
                unsigned long id = 0;
                // Five digits are enough for 65535 and keep a decimal id far from overflow;
                // "99999" passes here and fails the range check. After a non-digit the computed id
                // is meaningless, but the flag is already false and the key is rejected.
                bool decimal = !key.empty() && key.size() <= 5;
                for (char c : key) {
                  decimal = decimal && c >= '0' && c <= '9';
                  id = id * 10 + unsigned(c - '0');
                }
                if (!decimal || id > 0xFFFF)
                  value.Fail("a setting id (0 to 65535) is expected as the key, got \"" + key + "\"");
                std::vector<uint8_t> bytes = value.Bytes();
                if (bytes.empty()) value.Fail("a setting holds at least one byte");
                config.values[uint16_t(id)] = std::move(bytes);
              }
            }
            return config;
          },
          [](const std::any& config) -> std::unique_ptr<PlatformComponent> {
            return std::make_unique<SettingStoreComponent>(ComponentConfig<SettingStoreConfig>(config));
          }};
}

}  // namespace sim
