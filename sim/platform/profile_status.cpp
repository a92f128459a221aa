/*
 * Reads a status from a profile field, either as a number or by comparing the text with the names
 * the export prints, and can insist that it is an error.
 */
#include "sim/platform/profile_status.h"

#include "sim/browser/export.h"

namespace sim {

EFI_STATUS ProfileStatus(const ProfileNode& node) {
  if (!node.json().is_string()) return node.Unsigned(UINT64_MAX);
  const std::string text = node.String();
  // A leading digit marks a number written as text, which the node's own parser handles.
  if (!text.empty() && text[0] >= '0' && text[0] <= '9') return node.Unsigned(UINT64_MAX);
  // The names the export knows: success and the error codes below 32.
  for (uint64_t code = 0; code < 32; ++code) {
    const EFI_STATUS status = code == 0 ? EFI_SUCCESS : EfiError(code);
    if (browser::StatusName(status) == text) return status;
  }
  node.Fail("a status name (EFI_SUCCESS, EFI_UNSUPPORTED, EFI_NOT_FOUND, ...) or a number is expected, got \"" +
            text + "\"");
}

std::optional<EFI_STATUS> OptionalErrorStatus(const ProfileNode& section, std::string_view key) {
  auto field = section.Optional(key);
  if (!field) return std::nullopt;
  const EFI_STATUS status = ProfileStatus(*field);
  // Success would make the member skip its text yet report it written.
  if (!IsError(status)) field->Fail("an error status is expected (EFI_DEVICE_ERROR, ...), got a success");
  return status;
}

}  // namespace sim
