#include "sim/platform/date_source.h"

#include <cstring>

#include "sim/active.h"
#include "sim/boot.h"

namespace sim {
namespace {

constexpr unsigned kFirstUseMember = 17;
constexpr unsigned kManufactureMember = 19;
constexpr size_t kDateLength = 8;

EFI_STATUS Answer(unsigned member, UINT8* buffer) {
  Boot& boot = detail::ActiveBootFor("DateSourceProtocol member");
  auto* source = boot.Component<DateSourceComponent>();
  const EFI_STATUS status = source ? source->Answer(member, buffer) : EFI_NOT_FOUND;
  PlatformCall call{"DateSourceProtocol", member == kFirstUseMember ? "FirstUseDate" : "ManufactureDate",
                    {{"member", member}}, {}, status};
  if (status == EFI_SUCCESS) call.answer["date"] = std::string(reinterpret_cast<const char*>(buffer), kDateLength);
  boot.platform_calls().Add(std::move(call));
  return status;
}

EFI_STATUS EFIAPI FirstUseEntry(UINT8* Buffer) { return Answer(kFirstUseMember, Buffer); }
EFI_STATUS EFIAPI ManufactureEntry(UINT8* Buffer) { return Answer(kManufactureMember, Buffer); }
EFI_STATUS EFIAPI UnusedMember() { return detail::UnexpectedService("DateSourceProtocol member"); }

bool CarriesPattern(const UINT8* buffer) {
  // The pattern repeats if it is shorter than the buffer, and all kDateBufferSize bytes must
  // match, so the caller must provide that many readable bytes.
  for (size_t i = 0; i < kDateBufferSize; ++i)
    if (buffer[i] != UINT8(kDateRequestPattern[i % sizeof kDateRequestPattern])) return false;
  return true;
}

std::optional<std::string> DateField(const ProfileNode& node, std::string_view name) {
  auto field = node.Optional(name);
  if (!field || field->IsNull()) return std::nullopt;
  std::string date = field->String();
  if (date.size() != kDateLength) field->Fail("a date is eight characters YYYYMMDD, got \"" + date + "\"");
  for (char c : date)
    if (c < 0x20 || c > 0x7E) field->Fail("a date is eight printable ASCII characters");
  return date;
}

}  // namespace

void DateSourceComponent::Start(Boot& boot) {
  for (VOID*& m : protocol_.Members0To16) m = reinterpret_cast<VOID*>(&UnusedMember);
  protocol_.Member18 = reinterpret_cast<VOID*>(&UnusedMember);
  protocol_.FirstUseDate = FirstUseEntry;
  protocol_.ManufactureDate = ManufactureEntry;
  boot.Offer("DateSourceProtocol", [this, &boot] { boot.InstallProtocol(kDateSourceProtocolGuid, Protocol()); });
}

EFI_STATUS DateSourceComponent::Answer(unsigned member, UINT8* buffer) {
  const auto& date = member == kFirstUseMember ? config_.first_use_date : config_.manufacture_date;
  DateSourceCall call{member, EFI_SUCCESS};
  // The buffer is judged before the date, so a bad request gets EFI_INVALID_PARAMETER even when no
  // date is configured. A successful answer overwrites the pattern, so the caller must refill the
  // buffer before using it again.
  if (buffer == nullptr || !CarriesPattern(buffer)) call.status = EFI_INVALID_PARAMETER;
  else if (!date) call.status = EFI_DEVICE_ERROR;
  else std::memcpy(buffer, date->data(), kDateLength);
  // Refused calls are recorded too, with the status they received.
  calls_.push_back(call);
  return call.status;
}

ComponentType DateSourceComponentType() {
  return {"date_source",
          [](const ProfileNode& node) -> std::any {
            node.ExpectObject({"manufacture_date", "first_use_date"});
            // Initialised by position: the order must follow the members of DateSourceConfig, or
            // the two dates change places.
            return DateSourceConfig{DateField(node, "manufacture_date"), DateField(node, "first_use_date")};
          },
          [](const std::any& config) -> std::unique_ptr<PlatformComponent> {
            return std::make_unique<DateSourceComponent>(ComponentConfig<DateSourceConfig>(config));
          }};
}

}  // namespace sim
