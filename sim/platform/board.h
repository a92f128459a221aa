// The board driver: the board id (index of the board-name table; 7 is the
// board with four memory sockets) and the board's fabrication id, which it
// keeps in bytes 549 and 548 of "Setup". Profile section "board"
// (docs/PROFILE.md).
#pragma once

#include <cstdint>
#include <optional>

#include "sim/components.h"

namespace sim {

struct BoardConfig {
  std::optional<uint8_t> board_id;  // none: the byte is left alone
  std::optional<uint8_t> fab_id;
};

class BoardComponent : public PlatformComponent {
 public:
  explicit BoardComponent(BoardConfig config) : config_(config) {}
  void Start(Boot& boot) override;

 private:
  BoardConfig config_;
};

ComponentType BoardComponentType();

}  // namespace sim
