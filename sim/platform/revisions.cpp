/*
 * Writes up to four revision numbers from the profile into the boot's variable store when the
 * component starts. Parsing keeps a missing number as an empty optional, and PutRevision skips
 * those, so the driver finds no variable rather than a zero.
 */
#include "sim/platform/revisions.h"

#include "services/guids.h"
#include "sim/boot.h"

namespace sim {
namespace {

// Without the non-volatile attribute the variables do not persist, so Start has to create them at
// every boot.
constexpr uint32_t kRevisionAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

template <class T>
void PutRevision(Boot& boot, const char16_t* name, const std::optional<T>& value) {
  if (!value) return;
  std::vector<uint8_t> data;
  // Stores the low byte first, whatever the host's byte order: a 16-bit 0x1234 becomes 34 12. The
  // width of T sets the variable's size.
  for (size_t i = 0; i < sizeof(T); ++i) data.push_back(uint8_t(*value >> (8 * i)));
  boot.variables().Put({name, kGlobalVariableGuid, kRevisionAttributes, std::move(data)});
}

// A number of the field's width; left out or null: not created.
template <class T>
std::optional<T> OptionalRevision(const ProfileNode& node, std::string_view key) {
  const auto v = node.Optional(key);
  // Zero is a real revision and creates a variable; null does not.
  if (!v || v->IsNull()) return std::nullopt;
  return v->Uint<T>();
}

}  // namespace

void RevisionsComponent::Start(Boot& boot) {
  PutRevision(boot, u"ECRev1", config_.ec_rev1);
  PutRevision(boot, u"ECRev2", config_.ec_rev2);
  PutRevision(boot, u"NBRev", config_.nb_rev);
  PutRevision(boot, u"SBRev", config_.sb_rev);
}

ComponentType RevisionsComponentType() {
  return {"revisions",
          [](const ProfileNode& node) -> std::any {
            node.ExpectObject({"ec_rev1", "ec_rev2", "nb_rev", "sb_rev"});
            RevisionsConfig c;
            c.ec_rev1 = OptionalRevision<uint8_t>(node, "ec_rev1");
            c.ec_rev2 = OptionalRevision<uint8_t>(node, "ec_rev2");
            c.nb_rev = OptionalRevision<uint16_t>(node, "nb_rev");
            c.sb_rev = OptionalRevision<uint16_t>(node, "sb_rev");
            return c;
          },
          [](const std::any& config) -> std::unique_ptr<PlatformComponent> {
            return std::make_unique<RevisionsComponent>(ComponentConfig<RevisionsConfig>(config));
          }};
}

}  // namespace sim
