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

#include "setup/setup_data.h"

namespace reliability {

// What a driver-owned byte may become when the driver changes it. Every
// rule is judged against the record the run started from (or the user last
// saved); NeverCleared is also judged write by write.
enum class ByteRule : uint8_t {
  Any,           // any value
  Flag,          // 0 or 1
  Zero,          // only 0 (forced or cleared, never set)
  Signature,     // the processor signature fields, from CPUID leaf 1
  NeverCleared,  // set to 1, never cleared: no driver write takes it from non-zero to 0
  SetOnly,       // only set to 1, or brought back to the value the record had
  Text8,         // UCS-2 characters widened from 8-bit text, zero-filled after its end
};

// A byte derived from the platform information record (PlatformInfoProtocol,
// member 5): the value the driver must write, judged whenever the record is
// installed at the time of the write.
using InfoFact = uint8_t (*)(const uint8_t* info);

struct OwnedRange {
  size_t offset;
  size_t width;
  ByteRule rule;
  const char* field;
  // A presence flag: 1 exactly when the `presence_width` bytes at
  // `presence_of` hold a non-zero byte (judged when either changed).
  size_t presence_of = 0;
  size_t presence_width = 0;
  InfoFact fact = nullptr;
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
    {field::IdentityTag1, field::IdentityTagSize, ByteRule::Text8, "IdentityTag1"},
    {field::IdentityTag2, field::IdentityTagSize, ByteRule::Text8, "IdentityTag2"},
    {field::IdentityTag1Present, 1, ByteRule::Flag, "IdentityTag1Present", field::IdentityTag1,
     field::IdentityTagSize},
    {field::IdentityTag2Present, 1, ByteRule::Flag, "IdentityTag2Present", field::IdentityTag2,
     field::IdentityTagSize},
    // Feature probe, video and batteries.
    {field::FeatureProbeResult, 1, ByteRule::Flag, "FeatureProbeResult"},
    {field::FeatureProbeSecond, 1, ByteRule::Zero, "FeatureProbeSecond"},
    {field::VideoFeatureFlag, 1, ByteRule::NeverCleared, "VideoFeatureFlag"},
    {field::BatteryPresent0, 1, ByteRule::Flag, "BatteryPresent0"},
    {field::BatteryPresent1, 1, ByteRule::Flag, "BatteryPresent1"},
    // Platform-state refresh.
    {field::PlatformPairA, 1, ByteRule::Flag, "PlatformPairA", 0, 0,
     [](const uint8_t* info) { return uint8_t((info[284] & 0x3) != 0); }},
    {field::PlatformPairB, 1, ByteRule::Flag, "PlatformPairB", 0, 0,
     [](const uint8_t* info) { return uint8_t((info[284] & 0xC) != 0); }},
    {field::PlatformByte281, 1, ByteRule::Any, "PlatformByte281", 0, 0, [](const uint8_t* info) { return info[281]; }},
    {field::PlatformByte280, 1, ByteRule::Any, "PlatformByte280", 0, 0, [](const uint8_t* info) { return info[280]; }},
    {field::ExtraFormPresent, 1, ByteRule::Flag, "ExtraFormPresent"},
    {field::ExtraFormValueSet, 1, ByteRule::NeverCleared, "ExtraFormValueSet"},
    {field::PlatformBit16A, 1, ByteRule::Flag, "PlatformBit16A", 0, 0,
     [](const uint8_t* info) { return uint8_t(info[16] & 0x1); }},
    {field::PlatformBit16B, 1, ByteRule::Flag, "PlatformBit16B", 0, 0,
     [](const uint8_t* info) { return uint8_t((info[16] & 0x3) == 0x3); }},
    {field::Setting50718Present, 1, ByteRule::Flag, "Setting50718Present"},
    {field::ModeTextShown, 1, ByteRule::Flag, "ModeTextShown"},
    {field::ModeTextFirstChoice, 1, ByteRule::Flag, "ModeTextFirstChoice"},
    // Log pages: the clear gates (the user's answers, which the gate reset
    // sets to 1 and the page's last write brings back) and what the
    // provider lists.
    {field::LogClearGate1, 1, ByteRule::SetOnly, "LogClearGate1"},
    {field::LogClearGate4, 1, ByteRule::SetOnly, "LogClearGate4"},
    {field::LogClearGate3, 1, ByteRule::SetOnly, "LogClearGate3"},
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

// What a judgement knows besides the records.
struct JudgeContext {
  std::optional<uint32_t> signature;  // CPUID leaf 1 EAX
  // The platform information record (kPlatformInfoRecordSize bytes) when
  // PlatformInfoProtocol is installed; empty otherwise, and then InfoFact
  // bytes are judged by their rule alone.
  std::vector<uint8_t> info;
};

namespace detail {

inline uint8_t ByteOf(const std::vector<uint8_t>& record, size_t i) { return i < record.size() ? record[i] : 0; }

inline bool RangeChanged(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after, size_t at,
                         size_t width) {
  for (size_t i = at; i < at + width; ++i)
    if (ByteOf(before, i) != ByteOf(after, i)) return true;
  return false;
}

inline bool AnyNonZero(const std::vector<uint8_t>& record, size_t at, size_t width) {
  for (size_t i = at; i < at + width; ++i)
    if (ByteOf(record, i) != 0) return true;
  return false;
}

// Why a Text8 field is wrong, or empty.
inline std::string Text8Problem(const std::vector<uint8_t>& record, const OwnedRange& r) {
  bool ended = false;
  for (size_t c = 0; c + 1 < r.width; c += 2) {
    const uint8_t low = ByteOf(record, r.offset + c), high = ByteOf(record, r.offset + c + 1);
    if (high != 0) return "character " + std::to_string(c / 2) + " is not 8-bit text";
    if (ended && low != 0) return "holds a character after the end of its text";
    if (low == 0) ended = true;
  }
  return {};
}

class ProblemList {
 public:
  explicit ProblemList(size_t limit) : limit_(limit) {}
  void Add(std::string line) {
    if (++count_ <= limit_) lines_.push_back(std::move(line));
  }
  std::vector<std::string> Lines() && {
    if (count_ > limit_) lines_.push_back("... and " + std::to_string(count_ - limit_) + " more problems");
    return std::move(lines_);
  }

 private:
  size_t limit_;
  size_t count_ = 0;
  std::vector<std::string> lines_;
};

inline std::string Changed(size_t i, uint8_t was, uint8_t now) {
  return "byte " + std::to_string(i) + " changed from " + std::to_string(was) + " to " + std::to_string(now) + ": it ";
}

// The rules of single bytes, for every byte that differs from `before`.
inline void ByteProblems(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                         const JudgeContext& context, ProblemList& out) {
  const std::vector<uint8_t> sig = context.signature ? SignatureBytes(*context.signature) : std::vector<uint8_t>{};
  for (size_t i = 0; i < after.size(); ++i) {
    const uint8_t was = ByteOf(before, i);
    const uint8_t now = after[i];
    if (was == now) continue;
    const OwnedRange* owner = OwnerOf(i);
    if (owner == nullptr) {
      out.Add(Changed(i, was, now) + "is not the driver's");
      continue;
    }
    const std::string field = owner->field;
    std::string why;
    switch (owner->rule) {
      case ByteRule::Any:
      case ByteRule::Text8:  // judged field by field
        break;
      case ByteRule::Flag:
        if (now > 1) why = "is a flag of " + field + " but holds " + std::to_string(now);
        break;
      case ByteRule::Zero:
        if (now != 0) why = "may only be cleared (" + field + ")";
        break;
      case ByteRule::NeverCleared:
      case ByteRule::SetOnly:
        if (now != 1) why = "may only be set to 1 (" + field + ")";
        break;
      case ByteRule::Signature:
        if (!sig.empty()) {
          const size_t at = i - field::CpuFamilyModel;
          if (at < sig.size() && now != sig[at]) why = "is not the processor signature";
        }
        break;
    }
    if (why.empty() && owner->fact != nullptr && !context.info.empty()) {
      const uint8_t expected = owner->fact(context.info.data());
      if (now != expected)
        why = "is " + field + ", which the platform information record makes " + std::to_string(expected);
    }
    if (!why.empty()) out.Add(Changed(i, was, now) + why);
  }
}

// The rules of whole fields: texts and presence flags, where they changed.
inline void FieldProblems(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after, ProblemList& out) {
  for (const OwnedRange& r : kDriverOwnedSetupBytes) {
    if (r.rule == ByteRule::Text8 && RangeChanged(before, after, r.offset, r.width)) {
      const std::string why = Text8Problem(after, r);
      if (!why.empty()) out.Add(std::string(r.field) + " (bytes " + std::to_string(r.offset) + " to " +
                                std::to_string(r.offset + r.width - 1) + ") " + why);
    }
    if (r.presence_width != 0 && (RangeChanged(before, after, r.offset, r.width) ||
                                  RangeChanged(before, after, r.presence_of, r.presence_width))) {
      const uint8_t expected = AnyNonZero(after, r.presence_of, r.presence_width) ? 1 : 0;
      if (ByteOf(after, r.offset) != expected)
        out.Add(std::string(r.field) + " is " + std::to_string(ByteOf(after, r.offset)) + " but the field it flags " +
                (expected ? "is not empty" : "is empty"));
    }
  }
}

}  // namespace detail

// Judges a record the driver wrote against the one it started from: every
// byte the driver does not own must be the `before` byte, every byte it owns
// and changed must obey its rule, and every owned field that changed must
// obey the rule of the field. `before` may be shorter than the record (a
// stored record that the entry point extends with zeros): the missing bytes
// count as 0. Returns one line per problem (at most `limit`, then a line
// counting the rest), empty when the record is right.
inline std::vector<std::string> RecordChangeProblems(const std::vector<uint8_t>& before,
                                                     const std::vector<uint8_t>& after, const JudgeContext& context,
                                                     size_t limit = 8) {
  detail::ProblemList out(limit);
  if (after.size() != kSetupDataSize) {
    out.Add("the record is " + std::to_string(after.size()) + " bytes, not " + std::to_string(kSetupDataSize));
    return std::move(out).Lines();
  }
  detail::ByteProblems(before, after, context, out);
  detail::FieldProblems(before, after, out);
  return std::move(out).Lines();
}

// The same with the processor signature alone known (CPUID leaf 1 EAX).
inline std::vector<std::string> RecordChangeProblems(const std::vector<uint8_t>& before,
                                                     const std::vector<uint8_t>& after,
                                                     std::optional<uint32_t> signature, size_t limit = 8) {
  return RecordChangeProblems(before, after, JudgeContext{signature, {}}, limit);
}

// Judges one driver write of "Setup" against the record stored just before
// it: a NeverCleared byte that held a non-zero value is not written as 0.
inline std::vector<std::string> WriteTransitionProblems(const std::vector<uint8_t>& stored,
                                                        const std::vector<uint8_t>& written, size_t limit = 8) {
  detail::ProblemList out(limit);
  for (const OwnedRange& r : kDriverOwnedSetupBytes) {
    if (r.rule != ByteRule::NeverCleared) continue;
    for (size_t i = r.offset; i < r.offset + r.width; ++i)
      if (detail::ByteOf(stored, i) != 0 && detail::ByteOf(written, i) == 0)
        out.Add("byte " + std::to_string(i) + " (" + r.field + ") was " + std::to_string(detail::ByteOf(stored, i)) +
                " and is cleared, which it never is");
  }
  return std::move(out).Lines();
}

// Judges a record created where none was stored. The entry point builds it
// from zeros and the form sets' defaults, so a byte the driver does not own
// may hold only bits that `reference` (the record a clean first start
// creates) holds: a default image that could not be read leaves bits out,
// none may appear from elsewhere. Driver-owned bytes obey their rules where
// the defaults do not explain them, and owned fields that differ from the
// reference obey the rules of the field.
inline std::vector<std::string> CreatedRecordProblems(const std::vector<uint8_t>& reference,
                                                      const std::vector<uint8_t>& created,
                                                      const JudgeContext& context, size_t limit = 8) {
  detail::ProblemList out(limit);
  if (created.size() != kSetupDataSize || reference.size() != kSetupDataSize) {
    out.Add("the created record is " + std::to_string(created.size()) + " bytes");
    return std::move(out).Lines();
  }
  const std::vector<uint8_t> base(kSetupDataSize, 0);
  std::vector<uint8_t> owned_only(kSetupDataSize, 0);
  for (size_t i = 0; i < kSetupDataSize; ++i) {
    if ((created[i] & ~reference[i]) == 0) continue;
    if (DriverOwned(i)) {
      // Defaults may fill driver-owned bytes too; what they do not explain
      // must obey the byte's rule.
      owned_only[i] = created[i];
      continue;
    }
    out.Add("byte " + std::to_string(i) + " of the created record holds " + std::to_string(created[i]) +
            ", bits no default sets (defaults give " + std::to_string(reference[i]) + ")");
  }
  detail::ByteProblems(base, owned_only, context, out);
  detail::FieldProblems(reference, created, out);
  return std::move(out).Lines();
}

inline std::vector<std::string> CreatedRecordProblems(const std::vector<uint8_t>& reference,
                                                      const std::vector<uint8_t>& created,
                                                      std::optional<uint32_t> signature, size_t limit = 8) {
  return CreatedRecordProblems(reference, created, JudgeContext{signature, {}}, limit);
}

}  // namespace reliability
