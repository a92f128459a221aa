// The platform's setting store: numbered settings in one namespace, read
// and written by the setup pages through SettingStoreProtocol (Get, Set).
//
// The profile section "setting_store" gives the factory values; values the
// driver sets are kept in the non-volatile variable "PlatformSettings" (GUID
// kSettingStoreVariableGuid) and win over the factory values on later boots,
// as on a real platform. Every Get and Set of a boot is recorded in order
// (the export's "settings").
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "services/platform_protocols.h"
#include "sim/browser/settings_log.h"
#include "sim/components.h"

namespace sim {

inline constexpr EFI_GUID kSettingStoreVariableGuid = GuidFromText("5C1D7A3E-92B4-4F06-8E1A-3D6B0C9F2E71");
inline constexpr char16_t kSettingStoreVariableName[] = u"PlatformSettings";

struct SettingStoreConfig {
  std::map<uint16_t, std::vector<uint8_t>> values;  // factory values by id
};

class SettingStoreComponent;

// The interface record the driver holds, followed by its owner.
struct SettingStoreInstance {
  SettingStoreProtocol api;
  SettingStoreComponent* self;
};

class SettingStoreComponent : public PlatformComponent, public browser::SettingCallSource {
 public:
  explicit SettingStoreComponent(SettingStoreConfig config);
  void Start(Boot& boot) override;

  SettingStoreProtocol* Protocol() { return &protocol_.api; }
  // The value a Get would answer now, or nullopt.
  std::optional<std::vector<uint8_t>> Value(uint16_t id) const;
  std::vector<browser::SettingCall> SettingCalls() const override { return calls_; }

  // The members, with the protocol's semantics.
  EFI_STATUS Get(UINT16 id, const EFI_GUID* name_space, UINTN* size, VOID* value);
  EFI_STATUS Set(UINT16 id, const EFI_GUID* name_space, UINTN size, const VOID* value);

 private:
  EFI_STATUS Persist();

  SettingStoreConfig config_;
  Boot* boot_ = nullptr;
  SettingStoreInstance protocol_{};
  std::map<uint16_t, std::vector<uint8_t>> values_;
  std::vector<browser::SettingCall> calls_;
};

// The stored form of the settings a driver changed: per setting a UINT16 id,
// a UINT16 size and the bytes, little-endian, back to back. Decoding stops at
// the first entry that does not fit (the store never writes one).
std::vector<uint8_t> EncodeSettings(const std::map<uint16_t, std::vector<uint8_t>>& values);
std::map<uint16_t, std::vector<uint8_t>> DecodeSettings(const std::vector<uint8_t>& data);

ComponentType SettingStoreComponentType();

}  // namespace sim
