// The battery-backed CMOS of the real-time clock: 128 registers that keep
// their contents across reboots and restarts of the simulator. They live in
// a file of the machine's state directory, rewritten after every change.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>

namespace sim {

class Cmos {
 public:
  static constexpr uint8_t kDiagnosticStatus = 0x0E;

  // Reads the file if it exists, else starts from initial (and writes it).
  // An empty path keeps the registers in memory only. Throws
  // std::runtime_error for a file of the wrong size.
  Cmos(std::filesystem::path file, const std::array<uint8_t, 128>& initial);

  uint8_t Read(uint8_t reg) const { return regs_[reg & 0x7F]; }
  void Write(uint8_t reg, uint8_t value);
  const std::array<uint8_t, 128>& Contents() const { return regs_; }
  // Loses the battery: back to the given contents.
  void Reset(const std::array<uint8_t, 128>& contents);
  const std::filesystem::path& file() const { return file_; }

 private:
  void Save() const;
  std::filesystem::path file_;
  std::array<uint8_t, 128> regs_{};
};

}  // namespace sim
