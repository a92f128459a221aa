// The platform's information driver: PlatformInfoProtocol, whose member 1
// points to the mode record (UINT32 platform mode at byte 12) and member 5
// to the platform information record (292 bytes), and InfoReadyProtocol,
// installed each time the records are complete.
//
// Profile section "platform_info" (docs/PROFILE.md). The records are filled
// from the section before anything is installed; each lives in an
// allocation of exactly its size, so that a read past a record is caught by
// the sanitizer build. "mode_record": false or "information_record": false
// leaves that member null.
//
// InfoReadyProtocol is offered once per installation, as
// "InfoReadyProtocol", "InfoReadyProtocol2", ...: each installation is an
// interface on a new handle. By default they are installed once the setup
// driver has announced itself (its ready marker), so that the notify
// functions it registered during registration run; "at": "start" installs
// them before the driver runs (its notify functions then never run), and a
// held-back name waits for a script.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "services/platform_protocols.h"
#include "sim/components.h"

namespace sim {

struct PlatformInfoConfig {
  std::optional<uint32_t> mode = 1;  // none: member 1 is null
  std::optional<std::array<uint8_t, kPlatformInfoRecordSize>> information =
      std::array<uint8_t, kPlatformInfoRecordSize>{};  // none: member 5 is null
  enum class ReadyAt { SetupReady, Start } ready_at = ReadyAt::SetupReady;
  unsigned installations = 1;
};

class PlatformInfoComponent : public PlatformComponent {
 public:
  explicit PlatformInfoComponent(PlatformInfoConfig config);
  void Start(Boot& boot) override;

  PlatformInfoProtocol* Protocol() { return &protocol_; }
  // The name under which installation n (1-based) is offered.
  static std::string ReadyOfferName(unsigned n);
  // InfoReadyProtocol installations so far.
  size_t ReadyInstallations() const { return installed_; }

  // Runs when the driver installs its ready marker.
  void OnSetupReady();

 private:
  void InstallReady(unsigned n);

  PlatformInfoConfig config_;
  Boot* boot_ = nullptr;
  PlatformInfoProtocol protocol_{};
  std::unique_ptr<uint8_t[]> mode_record_;
  std::unique_ptr<uint8_t[]> information_record_;
  // One interface record per installation (the driver never reads them).
  std::vector<std::unique_ptr<uint64_t>> ready_interfaces_;
  std::vector<unsigned> waiting_;  // offered and not held back: installed at the ready marker
  bool starting_ = false;
  size_t installed_ = 0;
};

ComponentType PlatformInfoComponentType();

}  // namespace sim
