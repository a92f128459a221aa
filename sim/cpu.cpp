#include "sim/cpu.h"

#include "services/platform_constants.h"
#include "sim/cmos.h"

namespace sim {
namespace {

VOID EFIAPI HookCpuid(VOID* context, UINT32 leaf, UINT32 subleaf, UINT32 out[4]) {
  static_cast<Cpu*>(context)->Cpuid(leaf, subleaf, out);
}
UINT64 EFIAPI HookReadMsr(VOID* context, UINT32 index) {
  return static_cast<Cpu*>(context)->ReadMsr(index);
}
UINT8 EFIAPI HookIoRead8(VOID* context, UINT16 port) {
  return static_cast<Cpu*>(context)->IoRead8(port);
}
VOID EFIAPI HookIoWrite8(VOID* context, UINT16 port, UINT8 value) {
  static_cast<Cpu*>(context)->IoWrite8(port, value);
}
UINT64 EFIAPI HookMmioRead(VOID* context, UINT64 address, UINT32 width) {
  return static_cast<Cpu*>(context)->MmioRead(address, width);
}

}  // namespace

Cpu::Cpu(const Profile::Cpu& profile, Cmos& cmos) : cmos_(cmos) {
  for (const auto& l : profile.cpuid)
    SetCpuid(l.leaf, l.subleaf, l.eax, l.ebx, l.ecx, l.edx);
  for (const auto& m : profile.msrs) msrs_[m.index] = m.value;
  for (const auto& m : profile.mmio) SetMmio(m.address, m.width, m.value);
  hooks_.Cpuid = HookCpuid;
  hooks_.ReadMsr = HookReadMsr;
  hooks_.IoRead8 = HookIoRead8;
  hooks_.IoWrite8 = HookIoWrite8;
  hooks_.MmioRead = HookMmioRead;
  // The hooks hold this object's address, so the Cpu must stay where it was built: a copy's hooks
  // would still call the original.
  hooks_.Context = this;
}

void Cpu::SetCpuid(uint32_t leaf, std::optional<uint32_t> subleaf, uint32_t eax, uint32_t ebx,
                   uint32_t ecx, uint32_t edx) {
  // The key is 64 bits wide so that -1, meaning any sub-leaf, cannot collide with a real sub-leaf
  // such as 0xFFFFFFFF.
  cpuid_[{leaf, subleaf ? int64_t(*subleaf) : -1}] = {eax, ebx, ecx, edx};
}

void Cpu::SetMsr(uint32_t index, uint64_t value) { msrs_[index] = value; }

void Cpu::SetMmio(uint64_t address, uint32_t width, uint32_t value) {
  // Stored low byte first: 0x12345678 with width 4 becomes 78 56 34 12. The width must not exceed
  // 4, the size of value.
  for (uint32_t i = 0; i < width; ++i) mmio_bytes_[address + i] = uint8_t(value >> (8 * i));
}

void Cpu::Cpuid(uint32_t leaf, uint32_t subleaf, uint32_t out[4]) {
  // An exact sub-leaf wins over the entry for any sub-leaf.
  auto it = cpuid_.find({leaf, int64_t(subleaf)});
  if (it == cpuid_.end()) it = cpuid_.find({leaf, -1});
  if (it == cpuid_.end()) {
    out[0] = out[1] = out[2] = out[3] = 0;
    unknown_.push_back({CpuAccessKind::Cpuid, leaf, subleaf, 0});
    return;
  }
  for (int i = 0; i < 4; ++i) out[i] = it->second[i];
}

uint64_t Cpu::ReadMsr(uint32_t index) {
  auto it = msrs_.find(index);
  if (it == msrs_.end()) {
    unknown_.push_back({CpuAccessKind::Msr, index, 0, 0});
    return 0;
  }
  return it->second;
}

uint8_t Cpu::IoRead8(uint16_t port) {
  uint8_t value = 0xFF;
  if (port == kCmosIndexPort) {
    value = cmos_index_;
  } else if (port == kCmosDataPort) {
    value = cmos_.Read(cmos_index_);
  } else {
    unknown_.push_back({CpuAccessKind::IoRead, port, 0, value});
  }
  io_log_.push_back({CpuAccessKind::IoRead, port, 0, value});
  return value;
}

void Cpu::IoWrite8(uint16_t port, uint8_t value) {
  io_log_.push_back({CpuAccessKind::IoWrite, port, 0, value});
  if (port == kCmosIndexPort) {
    // The index stays latched, so a driver selects a register here and then uses the data port,
    // repeatedly if it likes.
    cmos_index_ = value & 0x7F;  // bit 7 masks NMIs
  } else if (port == kCmosDataPort) {
    // The result is dropped because a port write has no way to report failure; StateWrites keeps
    // it.
    cmos_.Write(cmos_index_, value);
  } else {
    unknown_.push_back({CpuAccessKind::IoWrite, port, 0, value});
  }
}

uint64_t Cpu::MmioRead(uint64_t address, uint32_t width) {
  if (width != 1 && width != 2 && width != 4) {
    unknown_.push_back({CpuAccessKind::Mmio, address, width, 0});
    return 0;
  }
  uint64_t value = 0;
  bool known = true;
  // Assembling bytes lets a read differ in width from the setup: after the value 0x12345678, two
  // bytes at offset 2 give 0x1234.
  for (uint32_t i = 0; i < width; ++i) {
    auto it = mmio_bytes_.find(address + i);
    if (it == mmio_bytes_.end()) known = false;
    else value |= uint64_t(it->second) << (8 * i);
  }
  // One missing byte makes the whole read unknown, so no partial value is returned.
  if (!known) {
    unknown_.push_back({CpuAccessKind::Mmio, address, width, 0});
    return 0;
  }
  return value;
}

}  // namespace sim
