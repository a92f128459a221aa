// Bytes of the setup record that belong to platform drivers (the processor
// code name, the board id and fabrication id): a platform driver that runs
// before the setup driver writes them into the stored "Setup", so the
// setup pages read them there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace sim {

class Boot;

// Changes bytes (offsets below 1956) of the stored "Setup" record in place,
// attributes kept, with one write of the record when any byte differs. Like
// a platform driver, which reads and writes the whole 1956-byte record, it
// writes nothing while no record is stored (the setup driver creates it on
// a machine's first start, from its defaults) or while the stored record
// has another size.
void PutPlatformSetupBytes(Boot& boot, const std::vector<std::pair<size_t, uint8_t>>& bytes);

}  // namespace sim
