/*
 * Offers an Int86 entry that edits the caller's register set in place instead of running an
 * interrupt. Start ties the protocol table to its component, so that the static entry can get from
 * the This pointer back to the settings and the call list. Answered or not, a call goes both to
 * that list and to the active call log.
 */
#include "sim/platform/legacy_bios.h"

#include "sim/boot.h"

namespace sim {
namespace {

constexpr uint8_t kSystemServicesInterrupt = 0x15;
constexpr uint16_t kVideoRevisionFunction = 0x5F01;
constexpr uint16_t kFunctionSupported = 0x005F;  // AL = 5Fh, AH = 0: supported and done

}  // namespace

void LegacyBiosComponent::Start(Boot& boot) {
  interface_.protocol.Int86 = &LegacyBiosComponent::Int86;
  interface_.self = this;
  boot.Offer("LegacyBiosProtocol",
             [this, &boot] { boot.InstallProtocol(kLegacyBiosProtocolGuid, &interface_.protocol); });
}

BOOLEAN EFIAPI LegacyBiosComponent::Int86(EFI_LEGACY_BIOS_PROTOCOL* This, UINT8 BiosInt,
                                          EFI_IA32_REGISTER_SET* Regs) {
  // The protocol is the first member of Interface, so both share one address; another member
  // placed before it would break this cast.
  LegacyBiosComponent& self = *reinterpret_cast<Interface*>(This)->self;
  // AX is copied before an answer overwrites it, so both records show the function asked for.
  // Without a register set it is recorded as 0.
  Int86Call call{BiosInt, Regs ? Regs->X.AX : uint16_t(0), false};
  if (Regs != nullptr && BiosInt == kSystemServicesInterrupt && Regs->X.AX == kVideoRevisionFunction) {
    Regs->X.AX = kFunctionSupported;
    Regs->X.DX = self.config_.video_revision_dx;
    Regs->X.BX = self.config_.video_revision_bx;
    Regs->X.Flags &= uint16_t(~1u);  // carry clear
    call.answered = true;
  } else if (Regs != nullptr) {
    Regs->X.Flags |= 1u;  // carry set: not supported
  }
  self.calls_.push_back(call);
  PlatformCall logged{"LegacyBiosProtocol", "Int86", {{"interrupt", BiosInt}}, {{"carry", !call.answered}}, std::nullopt};
  if (Regs != nullptr) {
    logged.arguments["ax"] = call.ax;
    if (call.answered) logged.answer.update({{"ax", Regs->X.AX}, {"bx", Regs->X.BX}, {"dx", Regs->X.DX}});
  }
  ActiveCallLog("LegacyBiosProtocol.Int86").Add(std::move(logged));
  // The sense is inverted: FALSE means the interrupt was answered.
  return call.answered ? kFalse : kTrue;
}

ComponentType LegacyBiosComponentType() {
  return {"legacy_bios",
          [](const ProfileNode& node) -> std::any {
            node.ExpectObject({"video_revision_dx", "video_revision_bx"});
            LegacyBiosConfig c;
            if (auto v = node.Optional("video_revision_dx")) c.video_revision_dx = v->Uint<uint16_t>();
            if (auto v = node.Optional("video_revision_bx")) c.video_revision_bx = v->Uint<uint16_t>();
            return c;
          },
          [](const std::any& config) -> std::unique_ptr<PlatformComponent> {
            return std::make_unique<LegacyBiosComponent>(ComponentConfig<LegacyBiosConfig>(config));
          }};
}

}  // namespace sim
