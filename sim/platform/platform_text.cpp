/*
 * Answers the two text calls from the profile's settings and leaves a log line for each call. The
 * members get no interface pointer, so each entry function looks up the component through the
 * active boot, lets Member choose between an error and a written text, and passes the outcome
 * through Logged. The component owns the interface record and hands out its address, so it must
 * outlive the boot's use of it.
 */
#include "sim/platform/platform_text.h"

#include <cstring>

#include "sim/active.h"
#include "sim/boot.h"
#include "sim/platform/profile_status.h"

namespace sim {
namespace {

// The longest text the profile may give; a member cuts it to the size the
// caller offers.
constexpr size_t kMaxTextLength = 255;

// Called without the interface pointer: the driver of the calling boot answers.
PlatformTextComponent* Texts(const char* member) {
  // The entry functions check the result for null and then answer NOT_FOUND.
  return detail::ActiveBootFor(member).Component<PlatformTextComponent>();
}

// A member's line in the boot's platform calls, with the text it wrote.
EFI_STATUS Logged(const char* member, CHAR8* buffer, UINT8 size, EFI_STATUS status) {
  PlatformCall call{"PlatformTextProtocol", member, {{"size", size}}, {}, status};
  // The bound by size matters for unterminated texts: four given bytes in a buffer of 4 leave no
  // zero byte to stop at.
  if (status == EFI_SUCCESS && buffer != nullptr)
    call.answer["text"] = Utf8FromEightBit(std::string_view(buffer, strnlen(buffer, size)));
  ActiveCallLog(member).Add(std::move(call));
  return status;
}

EFI_STATUS EFIAPI GetFirstTextEntry(CHAR8* Buffer, UINT8 Size) {
  auto* t = Texts("PlatformTextProtocol.GetFirstText");
  const EFI_STATUS status = t ? t->Member(t->config().first_error, t->config().first, Buffer, Size) : EFI_NOT_FOUND;
  return Logged("GetFirstText", Buffer, Size, status);
}

EFI_STATUS EFIAPI GetSecondTextEntry(CHAR8* Buffer, UINT8 Size) {
  auto* t = Texts("PlatformTextProtocol.GetSecondText");
  const EFI_STATUS status = t ? t->Member(t->config().second_error, t->config().second, Buffer, Size) : EFI_NOT_FOUND;
  return Logged("GetSecondText", Buffer, Size, status);
}

std::optional<PlatformText> OptionalText(const ProfileNode& node, std::string_view key) {
  auto field = node.Optional(key);
  // An explicit null counts as a missing field, so the member answers NOT_FOUND unless an error is
  // set for it.
  if (!field || field->IsNull()) return std::nullopt;
  return PlatformTextField(*field, kMaxTextLength);
}

}  // namespace

PlatformTextComponent::PlatformTextComponent(PlatformTextConfig config) {
  protocol_.GetFirstText = GetFirstTextEntry;
  protocol_.GetSecondText = GetSecondTextEntry;
  Reconfigure(std::move(config));
}

// Changes the interface record in place, so a driver that already holds its pointer sees the new
// limit and flag.
void PlatformTextComponent::Reconfigure(PlatformTextConfig config) {
  config_ = std::move(config);
  protocol_.LengthLimit = config_.length_limit;
  protocol_.SecondTextFlag = config_.second_text_flag;
}

void PlatformTextComponent::Start(Boot& boot) {
  boot.Offer("PlatformTextProtocol", [this, &boot] { boot.InstallProtocol(PlatformTextProtocol::Guid, &protocol_); });
}

EFI_STATUS PlatformTextComponent::Member(const std::optional<EFI_STATUS>& error, const std::optional<PlatformText>& text,
                                         CHAR8* buffer, UINT8 size) const {
  // The configured error comes before the buffer checks, so it is returned even for a null buffer
  // or a size of 0.
  return error ? *error : Write(text, buffer, size);
}

EFI_STATUS PlatformTextComponent::Write(const std::optional<PlatformText>& text, CHAR8* buffer, UINT8 size) const {
  // A missing text is reported before the arguments are looked at.
  if (!text) return EFI_NOT_FOUND;
  if (buffer == nullptr || size == 0) return EFI_INVALID_PARAMETER;
  if (!text->terminated) {
    text->WriteTo(reinterpret_cast<uint8_t*>(buffer), size);
    return EFI_SUCCESS;
  }
  PlatformText cut = *text;  // a text that does not fit ends one byte early, terminated
  // With size 8, a text of 8 characters is cut to 7 and the terminator takes the last byte; one of
  // 7 stays whole. Size 0 was refused above, so the subtraction cannot wrap.
  if (cut.bytes.size() >= size) cut.bytes.resize(size - 1u);
  cut.WriteTo(reinterpret_cast<uint8_t*>(buffer), size);
  return EFI_SUCCESS;
}

ComponentType PlatformTextComponentType() {
  return {"platform_text",
          [](const ProfileNode& node) -> std::any {
            node.ExpectObject({"length_limit", "first_text", "second_text", "second_text_flag", "first_text_status",
                               "second_text_status"});
            PlatformTextConfig c;
            if (auto limit = node.Optional("length_limit")) c.length_limit = limit->Uint<uint8_t>();
            c.first = OptionalText(node, "first_text");
            c.second = OptionalText(node, "second_text");
            // The flag follows the presence of a second text unless the profile sets it explicitly
            // on the next line.
            c.second_text_flag = c.second ? 1 : 0;
            if (auto flag = node.Optional("second_text_flag")) c.second_text_flag = flag->Uint<uint32_t>();
            c.first_error = OptionalErrorStatus(node, "first_text_status");
            c.second_error = OptionalErrorStatus(node, "second_text_status");
            return c;
          },
          [](const std::any& config) -> std::unique_ptr<PlatformComponent> {
            return std::make_unique<PlatformTextComponent>(ComponentConfig<PlatformTextConfig>(config));
          }};
}

}  // namespace sim
