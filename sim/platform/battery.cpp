/*
 * Answers the battery protocol from a section of the profile. The section is parsed into a
 * BatteryConfig, the component type builds a BatteryComponent from that, and Start offers the
 * component's protocol table to the boot. The table holds plain functions that carry no object, so
 * the entries look up the component of the calling boot, ask it for the answer and log the call
 * with its arguments and result.
 */
#include "sim/platform/battery.h"

#include <string>

#include "sim/active.h"
#include "sim/boot.h"
#include "sim/platform/profile_fields.h"
#include "sim/platform/profile_status.h"

namespace sim {
namespace {

// The members are called without the interface pointer: they reach the
// battery driver of the boot that is calling.
BatteryComponent* Battery(const char* member) {
  // The entries take a null from here as a boot without a battery driver and answer mask 0 or
  // NOT_FOUND.
  return detail::ActiveBootFor(member).Component<BatteryComponent>();
}

PlatformCallLog& Log() { return ActiveCallLog("BatteryInfoProtocol"); }

UINT8 EFIAPI GetPresentMaskEntry() {
  auto* b = Battery("BatteryInfoProtocol.GetPresentMask");
  const UINT8 mask = b ? b->PresentMask() : 0;
  // This member returns a mask and no status, so the status of the logged call stays empty.
  Log().Add({"BatteryInfoProtocol", "GetPresentMask", {}, {{"mask", mask}}, std::nullopt});
  return mask;
}
EFI_STATUS EFIAPI GetStatusEntry(UINT8 Index, UINTN Unused, BatteryStatusRecord* Record) {
  auto* b = Battery("BatteryInfoProtocol.GetStatus");
  const EFI_STATUS status = b ? b->Status(Index, Record) : EFI_NOT_FOUND;
  // The second argument has no effect on the answer; it is logged so that a caller passing
  // something other than 0 shows up.
  PlatformCall call{"BatteryInfoProtocol", "GetStatus", {{"battery", Index}, {"zero", Unused}}, {}, status};
  // Record may be read only after success: Status refuses a null one, and leaves it unwritten when
  // it fails.
  if (status == EFI_SUCCESS) call.answer = {{"charge", Record->ChargePercent}, {"state", Record->StateFlags}};
  Log().Add(std::move(call));
  return status;
}
EFI_STATUS EFIAPI GetAdapterEntry(UINTN Index, AdapterRecord* Record) {
  auto* b = Battery("BatteryInfoProtocol.GetAdapter");
  const EFI_STATUS status = b ? b->Adapter(Record) : EFI_NOT_FOUND;
  // Index is logged but not passed on, as there is one adapter whatever the caller asks for.
  PlatformCall call{"BatteryInfoProtocol", "GetAdapter", {{"zero", Index}}, {}, status};
  if (status == EFI_SUCCESS) call.answer = {{"watts", Record->RatingWatts}};
  Log().Add(std::move(call));
  return status;
}
EFI_STATUS EFIAPI GetHealthEntry(UINT8 Index, BatteryHealthRecord* Record) {
  auto* b = Battery("BatteryInfoProtocol.GetHealth");
  const EFI_STATUS status = b ? b->Health(Index, Record) : EFI_NOT_FOUND;
  PlatformCall call{"BatteryInfoProtocol", "GetHealth", {{"battery", Index}}, {}, status};
  if (status == EFI_SUCCESS) call.answer = {{"health", Record->HealthCode}, {"fault", Record->FaultCode}};
  Log().Add(std::move(call));
  return status;
}
// Fills the slots that have no modelled member, so that a call to one reaches UnexpectedService
// instead of jumping through a null pointer.
EFI_STATUS EFIAPI UnusedMember() { return detail::UnexpectedService("BatteryInfoProtocol.Member"); }

BatteryConfig::Battery ParseBattery(const ProfileNode& node) {
  node.ExpectObject({"charge", "state", "health", "fault", "status_error", "health_error"});
  BatteryConfig::Battery b;
  if (auto v = node.Optional("charge")) b.charge = v->Uint<uint8_t>();
  // A listed battery counts as installed unless its state says otherwise: {} gives an idle battery
  // with charge 0, health 0 and no fault.
  b.state_flags = kBatteryInstalled;
  // 0xFF is the largest value the cast to uint8_t keeps, as 0xFFFFFFFF is for the uint32_t fields
  // below.
  if (auto v = node.Optional("state"))
    b.state_flags = uint8_t(NamedValue(*v,
                                       {{"not_installed", 0},
                                        {"idle", kBatteryInstalled},
                                        {"discharging", kBatteryInstalled | kBatteryDischarging},
                                        {"charging", kBatteryInstalled | kBatteryCharging}},
                                       0xFF));
  if (auto v = node.Optional("health"))
    b.health = uint32_t(NamedValue(*v, {{"unknown", 0}, {"good", 1}, {"fair", 2}, {"poor", 3}, {"service", 4}},
                                   0xFFFFFFFF));
  if (auto v = node.Optional("fault"))
    b.fault = uint32_t(NamedValue(*v, {{"none", 0}, {"overheated", 5}, {"cell_failure", 6}}, 0xFFFFFFFF));
  b.status_error = OptionalErrorStatus(node, "status_error");
  b.health_error = OptionalErrorStatus(node, "health_error");
  return b;
}

BatteryConfig ParseBatteries(const ProfileNode& node) {
  node.ExpectObject({"batteries", "present_mask", "adapter"});
  BatteryConfig c;
  if (auto list = node.Optional("batteries")) {
    const auto items = list->Items();
    // Checked before the loop, which indexes the fixed array without a check of its own.
    if (items.size() > c.batteries.size())
      list->Fail("at most " + std::to_string(c.batteries.size()) + " batteries are expected, got " +
                 std::to_string(items.size()));
    // A null entry keeps its place: [null, {}] leaves battery 0 without a record and describes
    // battery 1.
    for (size_t i = 0; i < items.size(); ++i)
      if (!items[i].IsNull()) c.batteries[i] = ParseBattery(items[i]);
  }
  // By default the mask has one bit for each described battery, so [null, {}] gives 1 << 1 = 2. A
  // battery whose state is not_installed still sets its bit.
  for (size_t i = 0; i < c.batteries.size(); ++i)
    if (c.batteries[i]) c.present_mask |= uint8_t(1u << i);
  // A given mask replaces the derived one and is not compared with the list, so it can name a
  // battery that has no record.
  if (auto mask = node.Optional("present_mask")) c.present_mask = mask->Uint<uint8_t>();
  if (auto adapter = node.Optional("adapter"); adapter && !adapter->IsNull()) {
    adapter->ExpectObject({"watts"});
    // A rating of 0 still counts as an adapter; only an empty optional makes GetAdapter answer
    // NOT_FOUND.
    c.adapter_watts = (*adapter)["watts"].Uint<uint16_t>();
  }
  return c;
}

}  // namespace

BatteryComponent::BatteryComponent(BatteryConfig config) : config_(config) {
  protocol_.GetPresentMask = GetPresentMaskEntry;
  protocol_.Member1 = reinterpret_cast<VOID*>(&UnusedMember);
  protocol_.GetStatus = GetStatusEntry;
  protocol_.GetAdapter = GetAdapterEntry;
  protocol_.Member4 = reinterpret_cast<VOID*>(&UnusedMember);
  protocol_.Member5 = reinterpret_cast<VOID*>(&UnusedMember);
  protocol_.GetHealth = GetHealthEntry;
}

void BatteryComponent::Start(Boot& boot) {
  // The boot is given the address of protocol_ inside this object, so the component must stay in
  // place for as long as the interface is in use.
  boot.Offer("BatteryInfoProtocol", [this, &boot] { boot.InstallProtocol(BatteryInfoProtocol::Guid, &protocol_); });
}

// Only the batteries of the table: an index past it, or a battery the
// profile left out, has no record.
const BatteryConfig::Battery* BatteryComponent::Find(UINT8 battery) const {
  if (battery >= config_.batteries.size() || !config_.batteries[battery]) return nullptr;
  // Points into config_, so it must not be kept across a call of Reconfigure.
  return &*config_.batteries[battery];
}

// The checks run in a fixed order: null record, missing battery, then the error the profile names.
// The record is written only once all have passed, and is cleared first so that no field keeps the
// caller's old bytes.
EFI_STATUS BatteryComponent::Status(UINT8 battery, BatteryStatusRecord* record) const {
  if (record == nullptr) return EFI_INVALID_PARAMETER;
  const auto* b = Find(battery);
  if (b == nullptr) return EFI_NOT_FOUND;
  if (b->status_error) return *b->status_error;
  *record = BatteryStatusRecord{};
  record->ChargePercent = b->charge;
  record->StateFlags = b->state_flags;
  return EFI_SUCCESS;
}

EFI_STATUS BatteryComponent::Adapter(AdapterRecord* record) const {
  if (record == nullptr) return EFI_INVALID_PARAMETER;
  if (!config_.adapter_watts) return EFI_NOT_FOUND;
  *record = AdapterRecord{};
  record->RatingWatts = *config_.adapter_watts;
  return EFI_SUCCESS;
}

EFI_STATUS BatteryComponent::Health(UINT8 battery, BatteryHealthRecord* record) const {
  if (record == nullptr) return EFI_INVALID_PARAMETER;
  const auto* b = Find(battery);
  if (b == nullptr) return EFI_NOT_FOUND;
  if (b->health_error) return *b->health_error;
  *record = BatteryHealthRecord{};
  record->HealthCode = b->health;
  record->FaultCode = b->fault;
  return EFI_SUCCESS;
}

ComponentType BatteryComponentType() {
  // The parser's result travels as std::any, so the type named in ComponentConfig below must be
  // the one ParseBatteries returns.
  return {"battery", [](const ProfileNode& node) -> std::any { return ParseBatteries(node); },
          [](const std::any& config) -> std::unique_ptr<PlatformComponent> {
            return std::make_unique<BatteryComponent>(ComponentConfig<BatteryConfig>(config));
          }};
}

}  // namespace sim
