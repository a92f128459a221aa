// The platform's processor information driver: CpuInfoProtocol with the
// record of processor 0, the frequency-entries gate, and the processor
// code-name byte it keeps in "Setup". Profile section "cpu_info"
// (docs/PROFILE.md).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "services/processor_protocols.h"
#include "sim/components.h"

namespace sim {

enum class BrandSource : uint8_t {
  Cpuid,  // the CPUID brand string (leaves 0x80000002 to 0x80000004)
  Text,   // the profile's text
  Null,   // a null brand pointer (brand_present false)
};

struct CpuInfoConfig {
  std::optional<uint32_t> identifier;  // none: CPUID leaf 1 EAX
  BrandSource brand_source = BrandSource::Cpuid;
  std::string brand;                   // 8-bit text, for BrandSource::Text
  uint8_t capability_a = 0;
  uint8_t core_count = 1;
  uint32_t bus_clock = 0;
  uint32_t speed = 0;                  // MHz
  uint32_t second_identifier = 0;
  std::optional<uint8_t> code_name;    // byte 179 of "Setup"; none: left alone
  bool answers = true;                 // GetInfo hands out the record
  bool frequency_entries_gate = true;  // offers FrequencyEntriesGateProtocol
};

class CpuInfoComponent : public PlatformComponent {
 public:
  explicit CpuInfoComponent(CpuInfoConfig config) : config_(std::move(config)) {}
  void Start(Boot& boot) override;

  // The record GetInfo hands out; tests and fuzz targets may change it
  // (its brand pointer too).
  CpuInfoRecord& record() { return interface_.record; }
  uint64_t get_info_calls() const { return get_info_calls_; }

 private:
  struct Interface {
    CpuInfoProtocol protocol;
    CpuInfoComponent* self;
    CpuInfoRecord record;
  };
  static EFI_STATUS EFIAPI GetInfo(CpuInfoProtocol* This, UINTN ProcessorIndex, CpuInfoRecord** Record);

  CpuInfoConfig config_;
  std::string brand_;
  Interface interface_{};
  uint8_t gate_marker_ = 0;  // the gate's interface: only its presence counts
  uint64_t get_info_calls_ = 0;
};

ComponentType CpuInfoComponentType();

}  // namespace sim
