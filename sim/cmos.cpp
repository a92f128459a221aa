#include "sim/cmos.h"

#include <stdexcept>
#include <string>

#include "sim/atomic_file.h"

namespace sim {

Cmos::Cmos(std::filesystem::path file, const std::array<uint8_t, 128>& initial)
    : file_(std::move(file)), regs_(initial) {
  if (file_.empty()) return;
  if (auto bytes = ReadWholeFile(file_)) {
    if (bytes->size() != regs_.size())
      throw std::runtime_error(file_.string() + ": CMOS state holds " +
                               std::to_string(bytes->size()) + " bytes instead of 128");
    for (size_t i = 0; i < regs_.size(); ++i) regs_[i] = uint8_t((*bytes)[i]);
  } else {
    Save();
  }
}

void Cmos::Write(uint8_t reg, uint8_t value) {
  regs_[reg & 0x7F] = value;
  Save();
}

void Cmos::Reset(const std::array<uint8_t, 128>& contents) {
  regs_ = contents;
  Save();
}

void Cmos::Save() const {
  if (file_.empty()) return;
  WriteFileAtomically(file_, std::string(regs_.begin(), regs_.end()));
}

}  // namespace sim
