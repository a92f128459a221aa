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
      writes_(writes ? std::move(writes) : OwnStateWrites(file_)) {
  if (file_.empty()) return;
  if (load) {
    if (auto text = writes_->Read(file_.filename().string())) {
      if (text->bytes.size() != kFileSize)
        throw StateFileError(text->source + ": CMOS state holds " + std::to_string(text->bytes.size()) +
                             " bytes instead of 128");
      for (size_t i = 0; i < regs_.size(); ++i) regs_[i] = uint8_t(text->bytes[i]);
      return;
    }
  }
  if (!Save(regs_)) writes_->ThrowIfFailed();
}

bool Cmos::Write(uint8_t reg, uint8_t value) {
  if (regs_[reg & 0x7F] == value) return true;  // nothing changes
  std::array<uint8_t, 128> next = regs_;
  next[reg & 0x7F] = value;
  const bool kept = Save(next);
  regs_ = next;  // kept by the chip, whatever the disk does
  return kept;
}

bool Cmos::Reset(const std::array<uint8_t, 128>& contents) {
  const bool kept = Save(contents);
  regs_ = contents;
  return kept;
}

bool Cmos::Save(const std::array<uint8_t, 128>& contents) {
  if (file_.empty()) return true;
  return writes_->Write(file_, std::string(contents.begin(), contents.end()));
}

}  // namespace sim
