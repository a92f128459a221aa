#include "sim/platform/cpu_info.h"

#include <cstring>

#include "setup/setup_data.h"
#include "sim/boot.h"
#include "sim/platform/setup_record_bytes.h"

namespace sim {
namespace {

constexpr size_t kMaxBrandLength = 4096;

// The brand string CPUID reports: 48 bytes in leaves 0x80000002 to
// 0x80000004, up to the first NUL.
std::string CpuidBrand(Cpu& cpu) {
  // Three leaves of 16 bytes fill 48; the 49th byte stays zero and ends the string even when the
  // processor uses all 48.
  char text[49] = {};
  for (uint32_t i = 0; i < 3; ++i) {
    uint32_t regs[4] = {};
    cpu.Cpuid(0x80000002 + i, 0, regs);
    std::memcpy(text + 16 * i, regs, sizeof regs);
  }
  return std::string(text);
}

// A text of 8-bit characters: each character must lie below U+0100.
std::string EightBitText(const ProfileNode& node) {
  const std::u16string text = node.Ucs2();
  if (text.size() > kMaxBrandLength) node.Fail("a brand text holds at most 4096 characters");
  std::string out;
  for (char16_t c : text) {
    // This check keeps the narrowing below lossless: U+00AE becomes the single byte 0xAE, while
    // U+2122 is refused.
    if (c > 0xFF) node.Fail("a brand text holds 8-bit characters only (U+0000 to U+00FF)");
    out.push_back(char(c));
  }
  return out;
}

CpuInfoConfig ParseCpuInfo(const ProfileNode& node) {
  node.ExpectObject({"identifier", "brand", "brand_present", "capability_a", "core_count", "bus_clock", "speed",
                     "second_identifier", "code_name", "answers", "frequency_entries_gate"});
  CpuInfoConfig c;
  if (auto v = node.Optional("identifier")) c.identifier = v->Uint<uint32_t>();
  if (auto v = node.Optional("brand"); v && !v->IsNull()) {
    c.brand_source = BrandSource::Text;
    c.brand = EightBitText(*v);
  }
  // Comes after the brand text so that brand_present false wins even when a brand is given. A
  // value of true changes nothing, leaving the source as Text or Cpuid.
  if (auto v = node.Optional("brand_present"); v && !v->Bool()) c.brand_source = BrandSource::Null;
  if (auto v = node.Optional("capability_a")) c.capability_a = v->Uint<uint8_t>();
  if (auto v = node.Optional("core_count")) c.core_count = v->Uint<uint8_t>();
  if (auto v = node.Optional("bus_clock")) c.bus_clock = v->Uint<uint32_t>();
  if (auto v = node.Optional("speed")) c.speed = v->Uint<uint32_t>();
  if (auto v = node.Optional("second_identifier")) c.second_identifier = v->Uint<uint32_t>();
  if (auto v = node.Optional("code_name")) c.code_name = v->Uint<uint8_t>();
  if (auto v = node.Optional("answers")) c.answers = v->Bool();
  if (auto v = node.Optional("frequency_entries_gate")) c.frequency_entries_gate = v->Bool();
  return c;
}

}  // namespace

void CpuInfoComponent::Start(Boot& boot) {
  uint32_t leaf1[4] = {};
  boot.cpu().Cpuid(1, 0, leaf1);
  // The record stores only a pointer to the text, so the string is kept in a member that lives as
  // long as the record.
  brand_ = config_.brand_source == BrandSource::Cpuid ? CpuidBrand(boot.cpu()) : config_.brand;

  interface_.protocol.GetInfo = &CpuInfoComponent::GetInfo;
  interface_.self = this;
  CpuInfoRecord& r = interface_.record;
  r.Identifier = config_.identifier.value_or(leaf1[0]);
  r.BrandText = config_.brand_source == BrandSource::Null ? nullptr : brand_.c_str();
  r.CapabilityA = config_.capability_a;
  r.CoreCount = config_.core_count;
  r.BusClock = config_.bus_clock;
  r.Speed = config_.speed;
  r.SecondIdentifier = config_.second_identifier;

  if (config_.code_name) PutPlatformSetupBytes(boot, {{SetupField::ProcessorCodeName, *config_.code_name}});

  boot.Offer("CpuInfoProtocol", [this, &boot] { boot.InstallProtocol(kCpuInfoProtocolGuid, &interface_.protocol); });
  if (config_.frequency_entries_gate)
    boot.Offer("FrequencyEntriesGateProtocol",
               [this, &boot] { boot.InstallProtocol(kFrequencyEntriesGateProtocolGuid, &gate_marker_); });
}

EFI_STATUS EFIAPI CpuInfoComponent::GetInfo(CpuInfoProtocol* This, UINTN ProcessorIndex, CpuInfoRecord** Record) {
  auto* interface = reinterpret_cast<Interface*>(This);
  CpuInfoComponent& self = *interface->self;
  ++self.get_info_calls_;
  EFI_STATUS status = EFI_SUCCESS;
  if (Record == nullptr || ProcessorIndex != 0) status = EFI_INVALID_PARAMETER;
  else if (!self.config_.answers) status = EFI_NOT_READY;
  else *Record = &interface->record;
  ActiveCallLog("CpuInfoProtocol.GetInfo")
      .Add({"CpuInfoProtocol", "GetInfo", {{"processor", ProcessorIndex}}, {{"record", status == EFI_SUCCESS}}, status});
  return status;
}

ComponentType CpuInfoComponentType() {
  return {"cpu_info", [](const ProfileNode& node) -> std::any { return ParseCpuInfo(node); },
          [](const std::any& config) -> std::unique_ptr<PlatformComponent> {
            return std::make_unique<CpuInfoComponent>(ComponentConfig<CpuInfoConfig>(config));
          }};
}

}  // namespace sim
