// The legacy BIOS (compatibility support) of the platform: Int86 runs a
// real-mode interrupt. Only the video BIOS's revision query (interrupt
// 15h, AX 5F01h) is answered, with the profile's DX and BX; every other
// call returns TRUE with the carry flag set and the other registers as they
// were. Profile
// section "legacy_bios" (docs/PROFILE.md).
#pragma once

#include <cstdint>
#include <vector>

#include "services/legacy_bios.h"
#include "sim/components.h"

namespace sim {

struct LegacyBiosConfig {
  // What the video BIOS answers to 5F01h: the revision's digits as text
  // characters, high two in DX and low two in BX ("19" "24" for 1924).
  uint16_t video_revision_dx = 0x3030;
  uint16_t video_revision_bx = 0x3030;
};

struct Int86Call {
  uint8_t interrupt = 0;
  uint16_t ax = 0;
  bool answered = false;
};

class LegacyBiosComponent : public PlatformComponent {
 public:
  explicit LegacyBiosComponent(LegacyBiosConfig config) : config_(config) {}
  void Start(Boot& boot) override;

  const std::vector<Int86Call>& calls() const { return calls_; }

 private:
  struct Interface {
    EFI_LEGACY_BIOS_PROTOCOL protocol;
    LegacyBiosComponent* self;
  };
  static BOOLEAN EFIAPI Int86(EFI_LEGACY_BIOS_PROTOCOL* This, UINT8 BiosInt, EFI_IA32_REGISTER_SET* Regs);

  LegacyBiosConfig config_;
  Interface interface_{};
  std::vector<Int86Call> calls_;
};

ComponentType LegacyBiosComponentType();

}  // namespace sim
