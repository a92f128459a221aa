/*
 * Publishes a protocol that points to two platform records, and installs a ready protocol a
 * configured number of times. The profile section becomes a config, from which the constructor
 * builds the records and sets the pointers. Start offers the protocols to the boot. A ready
 * installation offered during Start either happens at once or waits in waiting_ until the setup
 * driver's marker triggers OnSetupReady; both ways end in InstallReady.
 */
#include "sim/platform/platform_info.h"

#include <cstring>

#include "services/guids.h"
#include "services/info_ready_protocol.h"
#include "sim/boot.h"

namespace sim {
namespace {

// Named fields of the information record, as the profile gives them.
struct InformationField {
  const char* name;
  size_t offset;
  size_t width;  // 1 or 2 bytes, little-endian
};
constexpr InformationField kInformationFields[] = {
    {"keyboard_backlight", PlatformInfoField::Flags, 1},
    {"capabilities", PlatformInfoField::CapabilityWord, 2},
    {"expansion_connector", PlatformInfoField::Byte280, 1},
    {"thermal_sensor", PlatformInfoField::Byte281, 1},
    {"feature_set", PlatformInfoField::FeatureWord, 2},
    {"docking", PlatformInfoField::PairBits, 1},
    {"power_profiles", PlatformInfoField::ModeTextWord, 2},
};

constexpr unsigned kMostInstallations = 8;

// The event interface takes a plain function, so the component travels as the context pointer that
// Start passes when it creates the event.
void EFIAPI SetupReadyNotify(EFI_EVENT, VOID* context) {
  static_cast<PlatformInfoComponent*>(context)->OnSetupReady();
}

// The raw bytes are laid down first and the named fields over them, so a named field wins where
// both are given. A short raw record is filled up with zeros.
std::array<uint8_t, kPlatformInfoRecordSize> ParseInformation(const ProfileNode& node) {
  node.ExpectObject({"record", "keyboard_backlight", "capabilities", "expansion_connector", "thermal_sensor",
                     "feature_set", "docking", "power_profiles"});
  std::array<uint8_t, kPlatformInfoRecordSize> record{};
  if (auto raw = node.Optional("record")) {
    const std::vector<uint8_t> bytes = raw->Bytes();
    if (bytes.size() > record.size())
      raw->Fail("the information record holds " + std::to_string(record.size()) + " bytes, got " +
                std::to_string(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), record.begin());
  }
  for (const InformationField& f : kInformationFields) {
    auto value = node.Optional(f.name);
    if (!value) continue;
    const uint64_t v = value->Unsigned(f.width == 1 ? 0xFF : 0xFFFF);
    // Low byte first: 0x0102 for a field of width 2 stores 02 at its offset and 01 after it.
    for (size_t i = 0; i < f.width; ++i) record[f.offset + i] = uint8_t(v >> (8 * i));
  }
  return record;
}

}  // namespace

PlatformInfoComponent::PlatformInfoComponent(PlatformInfoConfig config) : config_(std::move(config)) {
  // A record the config lacks is not allocated, and its pointer in the protocol stays null.
  if (config_.mode) {
    mode_record_ = std::make_unique<uint8_t[]>(kPlatformModeRecordSize);
    for (size_t i = 0; i < 4; ++i) mode_record_[kPlatformModeOffset + i] = uint8_t(*config_.mode >> (8 * i));
  }
  if (config_.information) {
    information_record_ = std::make_unique<uint8_t[]>(kPlatformInfoRecordSize);
    std::memcpy(information_record_.get(), config_.information->data(), kPlatformInfoRecordSize);
  }
  protocol_.ModeRecord = mode_record_.get();
  protocol_.InformationRecord = information_record_.get();
}

// The first installation has no number in its name; the second is "InfoReadyProtocol2".
std::string PlatformInfoComponent::ReadyOfferName(unsigned n) {
  return n <= 1 ? "InfoReadyProtocol" : "InfoReadyProtocol" + std::to_string(n);
}

void PlatformInfoComponent::Start(Boot& boot) {
  boot_ = &boot;
  boot.Offer("PlatformInfoProtocol", [this, &boot] { boot.InstallProtocol(kPlatformInfoProtocolGuid, Protocol()); });
  // The watch is set up before the offers below, and is left out when no installation could wait
  // for the marker.
  if (config_.ready_at == PlatformInfoConfig::ReadyAt::SetupReady && config_.installations > 0) {
    EFI_EVENT event = nullptr;
    void* registration = nullptr;
    if (IsError(boot.events().Create(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, SetupReadyNotify, this, nullptr, &event)) ||
        IsError(boot.protocols().RegisterNotify(&kSetupReadyMarkerGuid, event, &registration)))
      throw std::logic_error("platform_info: cannot watch for the setup driver's ready marker");
  }
  // Tells an offer carried out inside the loop from one carried out later. The latter finds the
  // flag cleared and installs at once, even with setup_ready.
  starting_ = true;
  for (unsigned n = 1; n <= config_.installations; ++n) {
    // Each installation gets its own heap object, whose address stays valid while the vector
    // grows.
    ready_interfaces_.push_back(std::make_unique<uint64_t>(n));
    boot.Offer(ReadyOfferName(n), [this, n] {
      // Offered now and not held back: waits for the ready marker, unless
      // the profile says the platform installs it at once.
      if (starting_ && config_.ready_at == PlatformInfoConfig::ReadyAt::SetupReady) waiting_.push_back(n);
      else InstallReady(n);
    });
  }
  starting_ = false;
}

void PlatformInfoComponent::OnSetupReady() {
  std::vector<unsigned> waiting;
  // The list is emptied before anything is installed, so a repeated marker does not install the
  // same numbers again, and code run by an installation cannot alter the list being walked.
  waiting.swap(waiting_);
  for (unsigned n : waiting) InstallReady(n);
}

void PlatformInfoComponent::InstallReady(unsigned n) {
  ++installed_;  // counted first: the notify functions that run inside see this installation
  // Installations count from 1 and the vector from 0.
  boot_->InstallProtocol(kInfoReadyProtocolGuid, ready_interfaces_.at(n - 1).get());
}

ComponentType PlatformInfoComponentType() {
  return {"platform_info",
          [](const ProfileNode& node) -> std::any {
            node.ExpectObject({"mode", "information", "mode_record", "information_record", "ready"});
            PlatformInfoConfig config;
            if (auto mode = node.Optional("mode")) config.mode = mode->Uint<uint32_t>();
            if (auto info = node.Optional("information")) config.information = ParseInformation(*info);
            // Must follow the parsing of mode: false drops the record even when a value was given,
            // while true changes nothing. The information record below works the same way.
            if (auto present = node.Optional("mode_record"); present && !present->Bool()) config.mode.reset();
            if (auto present = node.Optional("information_record"); present && !present->Bool())
              config.information.reset();
            if (auto ready = node.Optional("ready")) {
              ready->ExpectObject({"installations", "at"});
              if (auto n = ready->Optional("installations"))
                config.installations = unsigned(n->Unsigned(kMostInstallations));
              if (auto at = ready->Optional("at")) {
                const std::string when = at->String();
                // Without "at" the config keeps its default moment.
                if (when == "setup_ready") config.ready_at = PlatformInfoConfig::ReadyAt::SetupReady;
                else if (when == "start") config.ready_at = PlatformInfoConfig::ReadyAt::Start;
                else at->Fail("\"setup_ready\" or \"start\" is expected, got \"" + when + "\"");
              }
            }
            return config;
          },
          [](const std::any& config) -> std::unique_ptr<PlatformComponent> {
            return std::make_unique<PlatformInfoComponent>(ComponentConfig<PlatformInfoConfig>(config));
          }};
}

}  // namespace sim
