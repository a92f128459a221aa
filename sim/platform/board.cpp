/*
 * Turns the two optional ids of a profile section into pairs of offset and value, and hands them
 * to PutPlatformSetupBytes when the component starts.
 */
#include "sim/platform/board.h"

#include "setup/setup_data.h"
#include "sim/platform/setup_record_bytes.h"

namespace sim {

void BoardComponent::Start(Boot& boot) {
  std::vector<std::pair<size_t, uint8_t>> bytes;
  // An id of 0 is passed on like any other value; only an id missing from the profile adds no
  // pair.
  if (config_.board_id) bytes.emplace_back(SetupField::BoardId, *config_.board_id);
  if (config_.fab_id) bytes.emplace_back(SetupField::BoardFabId, *config_.fab_id);
  PutPlatformSetupBytes(boot, bytes);
}

ComponentType BoardComponentType() {
  return {"board",
          [](const ProfileNode& node) -> std::any {
            node.ExpectObject({"board_id", "fab_id"});
            BoardConfig c;
            if (auto v = node.Optional("board_id")) c.board_id = v->Uint<uint8_t>();
            if (auto v = node.Optional("fab_id")) c.fab_id = v->Uint<uint8_t>();
            return c;
          },
          [](const std::any& config) -> std::unique_ptr<PlatformComponent> {
            return std::make_unique<BoardComponent>(ComponentConfig<BoardConfig>(config));
          }};
}

}  // namespace sim
