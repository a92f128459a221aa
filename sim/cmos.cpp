/*
 * Holds 128 CMOS registers in memory and mirrors them to a file. Both public ways to construct one
 * meet in the private constructor, where load decides whether an existing file replaces the
 * initial contents. Write and Reset change the registers first and then rewrite the whole file
 * through Save.
 */
#include "sim/cmos.h"

#include <string>

namespace sim {

Cmos::Cmos(std::filesystem::path file, const std::array<uint8_t, 128>& initial,
           std::shared_ptr<StateWrites> writes)
    : Cmos(std::move(file), initial, std::move(writes), true) {}

Cmos Cmos::Seeded(std::filesystem::path file, const std::array<uint8_t, 128>& initial,
                  std::shared_ptr<StateWrites> writes) {
  return Cmos(std::move(file), initial, std::move(writes), false);
}

Cmos::Cmos(std::filesystem::path file, const std::array<uint8_t, 128>& initial,
           std::shared_ptr<StateWrites> writes, bool load)
    : file_(std::move(file)),
      regs_(initial),
      writes_(writes ? std::move(writes) : std::make_shared<StateWrites>()) {
  if (file_.empty()) return;
  if (load) {
    if (auto bytes = ReadWholeFile(file_)) {
      if (bytes->size() != kFileSize)
        throw StateFileError(file_.string() + ": CMOS state holds " + std::to_string(bytes->size()) +
                             " bytes instead of 128");
      for (size_t i = 0; i < regs_.size(); ++i) regs_[i] = uint8_t((*bytes)[i]);
      return;
    }
  }
  // Reached when a new machine is seeded or the file gave no bytes, so the file exists from the
  // start.
  if (!Save()) writes_->ThrowIfFailed();
}

bool Cmos::Write(uint8_t reg, uint8_t value) {
  // The mask wraps the index into 128 registers: 0x8E writes 0x0E.
  regs_[reg & 0x7F] = value;
  return Save();
}

bool Cmos::Reset(const std::array<uint8_t, 128>& contents) {
  regs_ = contents;
  return Save();
}

bool Cmos::Save() {
  // Memory-only registers count as saved.
  if (file_.empty()) return true;
  return writes_->Write(file_, std::string(regs_.begin(), regs_.end()));
}

}  // namespace sim
