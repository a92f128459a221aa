// The simulated processor and chipset of one boot: CPUID leaves, MSRs,
// port I/O (the CMOS index port 0x70 and data port 0x71) and memory-mapped
// registers, all from the profile. The driver module reaches them through
// the HostCpuHooks that the loader attaches before the entry point runs.
//
// Unknown CPUID leaves, MSRs, ports and memory-mapped registers read as 0
// (ports as 0xFF) and are recorded in UnknownAccesses.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "services/host_cpu.h"
#include "sim/profile.h"

namespace sim {

class Cmos;

enum class CpuAccessKind { Cpuid, Msr, IoRead, IoWrite, Mmio };

struct CpuAccess {
  CpuAccessKind kind = CpuAccessKind::Cpuid;
  uint64_t address = 0;  // leaf, MSR index, port or physical address
  uint32_t detail = 0;   // CPUID sub-leaf, MMIO width
  uint64_t value = 0;    // value read or written
};

class Cpu {
 public:
  Cpu(const Profile::Cpu& profile, Cmos& cmos);

  void Cpuid(uint32_t leaf, uint32_t subleaf, uint32_t out[4]);
  uint64_t ReadMsr(uint32_t index);
  uint8_t IoRead8(uint16_t port);
  void IoWrite8(uint16_t port, uint8_t value);
  uint64_t MmioRead(uint64_t address, uint32_t width);

  // What the loader hands to HostCpuAttach; valid for the Cpu's lifetime.
  const HostCpuHooks* Hooks() const { return &hooks_; }

  // Changes for tests and scripts.
  void SetCpuid(uint32_t leaf, std::optional<uint32_t> subleaf, uint32_t eax, uint32_t ebx,
                uint32_t ecx, uint32_t edx);
  void SetMsr(uint32_t index, uint64_t value);
  void SetMmio(uint64_t address, uint32_t width, uint32_t value);

  uint8_t CmosIndex() const { return cmos_index_; }
  const std::vector<CpuAccess>& UnknownAccesses() const { return unknown_; }
  // Every port access, in order.
  const std::vector<CpuAccess>& IoLog() const { return io_log_; }

 private:
  std::map<std::pair<uint32_t, int64_t>, std::array<uint32_t, 4>> cpuid_;  // sub-leaf -1: any
  std::map<uint32_t, uint64_t> msrs_;
  std::map<uint64_t, uint8_t> mmio_bytes_;
  Cmos& cmos_;
  uint8_t cmos_index_ = 0;
  HostCpuHooks hooks_;
  std::vector<CpuAccess> unknown_;
  std::vector<CpuAccess> io_log_;
};

}  // namespace sim
