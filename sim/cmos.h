// The battery-backed CMOS of the real-time clock: 128 registers that keep
// their contents across reboots and restarts of the simulator. They live in
// a file of the machine's state directory; each change is kept in its
// journal at once, and the file is written when the machine's writes commit
// (sim/state_writes.h).
//
// A change that cannot be kept (disk full, ...) is kept in the registers
// all the same, as the chip would keep it, and the failure is kept in the
// machine's StateWrites for the caller to report after the boot: a port
// write from driver code never fails and never throws.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "sim/state_writes.h"

namespace sim {

class Cmos {
 public:
  static constexpr uint8_t kDiagnosticStatus = 0x0E;
  static constexpr size_t kFileSize = 128;

  // Reads the file if it exists (or the journal's latest record of it),
  // else starts from initial (and writes it). An empty path keeps the
  // registers in memory only. Throws StateFileError for contents of the
  // wrong size, StateWriteError when the initial contents cannot be
  // written. Writes go through writes, whose group holds the file (a group
  // of its own when null, sim/state_writes.h).
  Cmos(std::filesystem::path file, const std::array<uint8_t, 128>& initial,
       std::shared_ptr<StateWrites> writes = nullptr);
  // A new machine's CMOS: starts from initial whatever the file holds, and
  // writes it. Throws StateWriteError when it cannot.
  static Cmos Seeded(std::filesystem::path file, const std::array<uint8_t, 128>& initial,
                     std::shared_ptr<StateWrites> writes = nullptr);

  uint8_t Read(uint8_t reg) const { return regs_[reg & 0x7F]; }
  // Never throws; false when the change could not be written (see above).
  bool Write(uint8_t reg, uint8_t value);
  const std::array<uint8_t, 128>& Contents() const { return regs_; }
  // Loses the battery: back to the given contents. False as for Write.
  bool Reset(const std::array<uint8_t, 128>& contents);
  const std::filesystem::path& file() const { return file_; }

 private:
  Cmos(std::filesystem::path file, const std::array<uint8_t, 128>& initial,
       std::shared_ptr<StateWrites> writes, bool load);
  bool Save(const std::array<uint8_t, 128>& contents);
  std::filesystem::path file_;
  std::array<uint8_t, 128> regs_{};
  std::shared_ptr<StateWrites> writes_;
};

}  // namespace sim
