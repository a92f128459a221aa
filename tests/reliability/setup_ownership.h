// Which bytes of the setup record the driver may change, and how.
//
// Every other byte of SETUP_DATA belongs to a form-set question or to a
// platform driver: the driver reads the record whole and writes it whole,
// but must bring those bytes back exactly as it found them. The sweeps, the
// integrity property and the callback fuzz target all judge a changed record
// by this one table; a page that starts writing a byte adds its row here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/setup_data.h"

namespace reliability {

// What a driver-owned byte may become when the driver changes it.
enum class ByteRule : uint8_t {
  Any,        // any value
  Flag,       // 0 or 1
  Zero,       // only 0 (forced or cleared, never set)
  Signature,  // the processor signature fields, from CPUID leaf 1
};

struct OwnedRange {
  size_t offset;
  size_t width;
  ByteRule rule;
  const char* field;
};

namespace field = SetupField;

inline constexpr OwnedRange kDriverOwnedSetupBytes[] = {
    // Written at every start.
    {field::CpuFamilyModel, 2, ByteRule::Signature, "CpuFamilyModel"},
    {field::CpuExtFamilyModel, 2, ByteRule::Signature, "CpuExtFamilyModel"},
    {field::StartClearedFlag, 1, ByteRule::Zero, "StartClearedFlag"},
    // Processor features: forced to 0 when the capability is absent.
    {field::CpuFeatureASetting, 1, ByteRule::Zero, "CpuFeatureASetting"},
    // Passwords: six slots of (found, missing, not set) and a second copy.
    {field::PasswordSlotState, field::PasswordSlotStateEnd - field::PasswordSlotState, ByteRule::Flag,
     "password slot state"},
    {field::PasswordA1NotSetCopy, 1, ByteRule::Flag, "PasswordA1NotSetCopy"},
    // Identity tags: two 30-byte texts and their presence flags.
    {field::IdentityTag1, field::IdentityTagSize, ByteRule::Any, "IdentityTag1"},
    {field::IdentityTag2, field::IdentityTagSize, ByteRule::Any, "IdentityTag2"},
    {field::IdentityTag1Present, 1, ByteRule::Flag, "IdentityTag1Present"},
    {field::IdentityTag2Present, 1, ByteRule::Flag, "IdentityTag2Present"},
    // Feature probe, video and batteries.
    {field::FeatureProbeResult, 1, ByteRule::Flag, "FeatureProbeResult"},
    {field::FeatureProbeSecond, 1, ByteRule::Zero, "FeatureProbeSecond"},
    {field::VideoFeatureFlag, 1, ByteRule::Flag, "VideoFeatureFlag"},
    {field::BatteryPresent0, 1, ByteRule::Flag, "BatteryPresent0"},
    {field::BatteryPresent1, 1, ByteRule::Flag, "BatteryPresent1"},
    // Platform-state refresh.
    {field::PlatformPairA, 1, ByteRule::Flag, "PlatformPairA"},
    {field::PlatformPairB, 1, ByteRule::Flag, "PlatformPairB"},
    {field::PlatformByte281, 1, ByteRule::Any, "PlatformByte281"},
    {field::PlatformByte280, 1, ByteRule::Any, "PlatformByte280"},
    {field::ExtraFormPresent, 1, ByteRule::Flag, "ExtraFormPresent"},
    {field::ExtraFormValueSet, 1, ByteRule::Flag, "ExtraFormValueSet"},
    {field::PlatformBit16A, 1, ByteRule::Flag, "PlatformBit16A"},
    {field::PlatformBit16B, 1, ByteRule::Flag, "PlatformBit16B"},
    {field::Setting50718Present, 1, ByteRule::Flag, "Setting50718Present"},
    {field::ModeTextShown, 1, ByteRule::Flag, "ModeTextShown"},
    {field::ModeTextFirstChoice, 1, ByteRule::Flag, "ModeTextFirstChoice"},
    // Log pages: the clear gates and what the provider lists.
    {field::LogClearGate1, 1, ByteRule::Any, "LogClearGate1"},
    {field::LogClearGate4, 1, ByteRule::Any, "LogClearGate4"},
    {field::LogClearGate3, 1, ByteRule::Any, "LogClearGate3"},
    {field::LogHasEntries1, 1, ByteRule::Flag, "LogHasEntries1"},
    {field::LogHasEntries4, 1, ByteRule::Flag, "LogHasEntries4"},
    {field::LogHasEntries3, 1, ByteRule::Flag, "LogHasEntries3"},
    {field::LogType2Present, 1, ByteRule::Flag, "LogType2Present"},
    // Capability-dependent items.
    {field::FeatureComboKnown, 1, ByteRule::Flag, "FeatureComboKnown"},
};

// The row covering a byte, if the driver owns it.
inline const OwnedRange* OwnerOf(size_t offset) {
  for (const OwnedRange& r : kDriverOwnedSetupBytes)
    if (offset >= r.offset && offset < r.offset + r.width) return &r;
  return nullptr;
}

inline bool DriverOwned(size_t offset) { return OwnerOf(offset) != nullptr; }

// The signature fields as the entry point writes them for CPUID leaf 1 EAX.
inline std::vector<uint8_t> SignatureBytes(uint32_t eax) {
  const uint16_t family_model = uint16_t(eax & 0x3FF0);
  const uint16_t ext = uint16_t((eax >> 16) & 0x0FFF);
  return {uint8_t(family_model), uint8_t(family_model >> 8), uint8_t(ext), uint8_t(ext >> 8)};
}

// Judges a record the driver wrote against the one it started from: every
// byte the driver does not own must be the `before` byte, every byte it owns
// and changed must obey its rule. `before` may be shorter than the record (a
// stored record that the entry point extends with zeros): the missing bytes
// count as 0. `signature` is CPUID leaf 1 EAX, if known. Returns one line per
// wrong byte (at most `limit`), empty when the record is right.
inline std::vector<std::string> RecordChangeProblems(const std::vector<uint8_t>& before,
                                                     const std::vector<uint8_t>& after,
                                                     std::optional<uint32_t> signature,
                                                     size_t limit = 8) {
  std::vector<std::string> out;
  if (after.size() != kSetupDataSize) {
    out.push_back("the record is " + std::to_string(after.size()) + " bytes, not " +
                  std::to_string(kSetupDataSize));
    return out;
  }
  const std::vector<uint8_t> sig = signature ? SignatureBytes(*signature) : std::vector<uint8_t>{};
  size_t wrong = 0;
  for (size_t i = 0; i < after.size(); ++i) {
    const uint8_t was = i < before.size() ? before[i] : 0;
    const uint8_t now = after[i];
    if (was == now) continue;
    const OwnedRange* owner = OwnerOf(i);
    std::string why;
    if (owner == nullptr) {
      why = "is not the driver's";
    } else {
      switch (owner->rule) {
        case ByteRule::Any:
          break;
        case ByteRule::Flag:
          if (now > 1) why = "is a flag of " + std::string(owner->field) + " but holds " + std::to_string(now);
          break;
        case ByteRule::Zero:
          if (now != 0) why = "may only be cleared (" + std::string(owner->field) + ")";
          break;
        case ByteRule::Signature:
          if (!sig.empty()) {
            const size_t at = i - field::CpuFamilyModel;
            if (at < sig.size() && now != sig[at]) why = "is not the processor signature";
          }
          break;
      }
    }
    if (why.empty()) continue;
    if (++wrong <= limit)
      out.push_back("byte " + std::to_string(i) + " changed from " + std::to_string(was) + " to " +
                    std::to_string(now) + ": it " + why);
  }
  if (wrong > limit) out.push_back("... and " + std::to_string(wrong - limit) + " more bytes");
  return out;
}

// Judges a record created where none was stored. The entry point builds it
// from zeros and the form sets' defaults, so a byte the driver does not own
// may hold only bits that `reference` (the record a clean first start
// creates) holds: a default image that could not be read leaves bits out,
// none may appear from elsewhere. Driver-owned bytes obey their rules.
inline std::vector<std::string> CreatedRecordProblems(const std::vector<uint8_t>& reference,
                                                      const std::vector<uint8_t>& created,
                                                      std::optional<uint32_t> signature,
                                                      size_t limit = 8) {
  std::vector<std::string> out;
  if (created.size() != kSetupDataSize || reference.size() != kSetupDataSize) {
    out.push_back("the created record is " + std::to_string(created.size()) + " bytes");
    return out;
  }
  std::vector<uint8_t> base(kSetupDataSize, 0);
  std::vector<uint8_t> owned_only(kSetupDataSize, 0);
  size_t wrong = 0;
  for (size_t i = 0; i < kSetupDataSize; ++i) {
    if (DriverOwned(i)) {
      // Defaults may fill driver-owned bytes too; what they do not explain
      // must obey the byte's rule.
      if ((created[i] & ~reference[i]) != 0) owned_only[i] = created[i];
      continue;
    }
    if ((created[i] & ~reference[i]) == 0) continue;
    if (++wrong <= limit)
      out.push_back("byte " + std::to_string(i) + " of the created record holds " + std::to_string(created[i]) +
                    ", bits no default sets (defaults give " + std::to_string(reference[i]) + ")");
  }
  if (wrong > limit) out.push_back("... and " + std::to_string(wrong - limit) + " more bytes");
  for (std::string& p : RecordChangeProblems(base, owned_only, signature, limit)) out.push_back(std::move(p));
  return out;
}

}  // namespace reliability
