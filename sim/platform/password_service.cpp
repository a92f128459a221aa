/*
 * Keeps one optional password hash per configured entry and answers requests to list, verify and
 * change them. The profile is parsed into a config, the constructor copies its hashes into
 * hashes_, and Start lays the stored ones over them and registers the handler. A request then goes
 * through Answer, which records the outcome, to Handle, which picks the operation. hashes_ and
 * config_.entries run in parallel, so one index serves both. Start has to come before the first
 * request, because Answer and Change use the boot pointer it sets.
 */
#include "sim/platform/password_service.h"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "sim/boot.h"
#include "sim/platform/platform_state.h"
#include "sim/platform/profile_status.h"
#include "sim/platform/service_dispatch.h"
#include "sim/text.h"

namespace sim {
namespace {

constexpr size_t kEntryNameRoom = 1024;  // the buffer of an entry-information request
// libsodium states its minimum in bytes, while the profile and PasswordHashCost count KiB.
constexpr uint64_t kMinMemoryKib = crypto_pwhash_MEMLIMIT_MIN / 1024;

// sodium_init returns 1 when the library is already initialised, so calling this repeatedly does
// no harm; a negative result alone is a failure.
void InitSodium() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
}

// The decimal number at text[*at] (at most 10 digits), moving past it.
std::optional<uint64_t> Decimal(std::string_view text, size_t* at) {
  uint64_t v = 0;
  size_t digits = 0;
  for (; *at < text.size() && text[*at] >= '0' && text[*at] <= '9'; ++*at, ++digits) {
    // An eleventh digit is refused. Ten digits reach at most 9999999999, which a uint64_t holds,
    // so the sum below cannot overflow.
    if (digits == 10) return std::nullopt;
    v = v * 10 + uint64_t(text[*at] - '0');
  }
  if (digits == 0) return std::nullopt;
  return v;
}

// The passes and memory a hash text names, "$argon2id$v=19$m=19456,t=2,p=1$
// <salt>$<hash>" (or $argon2i$, with or without the version); nullopt for
// any other text.
std::optional<PasswordHashCost> CostOfHash(std::string_view hash) {
  // Index of the next unread character, first set to the length of the matched prefix. It moves on
  // only over text that has matched, so it stays within the string and compare, which throws for a
  // start past the end, gets a valid one.
  size_t at;
  if (hash.rfind("$argon2id$", 0) == 0) at = 10;
  else if (hash.rfind("$argon2i$", 0) == 0) at = 9;
  else return std::nullopt;
  // The version part is optional. Its number must be well formed, but its value is not looked at
  // here.
  if (hash.compare(at, 2, "v=") == 0) {
    at += 2;
    if (!Decimal(hash, &at) || hash.compare(at, 1, "$") != 0) return std::nullopt;
    ++at;
  }
  PasswordHashCost cost;
  std::optional<uint64_t> m, t;
  if (hash.compare(at, 2, "m=") != 0) return std::nullopt;
  at += 2;
  // In "$argon2id$v=19$m=19456,t=2,p=1$" the memory number starts at 17 and ends at 22, the passes
  // start at 25 and end at 26, and ",p=" follows. The result is 19456 KiB and 2 operations. What
  // comes after ",p=" is not examined here.
  if (!(m = Decimal(hash, &at)) || hash.compare(at, 3, ",t=") != 0) return std::nullopt;
  at += 3;
  if (!(t = Decimal(hash, &at)) || hash.compare(at, 3, ",p=") != 0) return std::nullopt;
  cost.memory_kib = *m;
  cost.operations = *t;
  return cost;
}

// Both limits are inclusive, and each is checked by itself: few passes do not make up for too much
// memory.
bool WithinBound(const PasswordHashCost& cost) {
  return cost.operations <= kMaxHashOperations && cost.memory_kib <= kMaxHashMemoryKib;
}

// A stored hash text that libsodium can read and that costs no more than
// the bound to verify.
bool ReadableHash(const std::string& hash) {
  const auto cost = CostOfHash(hash);
  // The rehash check serves as a format check: -1 means libsodium cannot parse the text, while 0
  // and 1 both mean it can, whatever its cost. The cost limits passed in therefore do not affect
  // the answer.
  return cost && WithinBound(*cost) && hash.size() < crypto_pwhash_STRBYTES &&
         crypto_pwhash_str_needs_rehash(hash.c_str(), crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN) != -1;
}

// The length of a text the driver handed over, or nullopt when it holds no
// terminator within the room the service reads.
std::optional<size_t> TextLength(const CHAR8* text) {
  if (text == nullptr) return std::nullopt;
  // strnlen stops after kPasswordTextRoom bytes, and a result equal to that room means no
  // terminator was found. An empty text gives length 0, which differs from nullopt.
  const size_t length = strnlen(text, kPasswordTextRoom);
  if (length == kPasswordTextRoom) return std::nullopt;
  return length;
}

// The name of an entry whose profile gives none. Drive numbers start at 1, so position 0 in class
// B becomes "Drive 1"; in class A position 1 is the supervisor and every other position a user.
std::string DefaultName(const EFI_GUID& class_guid, uint64_t position) {
  if (class_guid == kPasswordClassAGuid) return position == 1 ? "Supervisor" : "User";
  if (class_guid == kPasswordClassBGuid) return "Drive " + std::to_string(position + 1);
  return "Entry";
}

PasswordEntryConfig ParseEntry(const ProfileNode& node) {
  node.ExpectObject({"class", "position", "name", "hash", "fails"});
  PasswordEntryConfig e;
  const ProfileNode cls = node["class"];
  const std::string c = cls.String();
  // The two short letters stand for the known class GUIDs; any other text has to parse as a GUID.
  if (c == "A") e.class_guid = kPasswordClassAGuid;
  else if (c == "B") e.class_guid = kPasswordClassBGuid;
  else e.class_guid = cls.Guid();
  e.position = node["position"].Uint<uint64_t>();
  e.name = node.Has("name") ? node["name"].String() : DefaultName(e.class_guid, e.position);
  // One byte of the room is left for the terminator that Information copies along with the name,
  // so 1023 bytes pass and 1024 fail.
  if (e.name.size() >= kEntryNameRoom) node["name"].Fail("a name holds at most " + std::to_string(kEntryNameRoom - 1) + " bytes");
  // A null hash means the same as none at all: the entry starts without a password.
  if (auto hash = node.Optional("hash"); hash && !hash->IsNull()) {
    e.hash = hash->String();
    // ReadableHash below would refuse a too costly hash as well, but with a message about its
    // form. Testing the cost first lets the error name the passes and memory.
    if (const auto cost = CostOfHash(*e.hash); cost && !WithinBound(*cost))
      hash->Fail("the hash costs " + std::to_string(cost->operations) + (cost->operations == 1 ? " pass" : " passes") + " over " +
                 std::to_string(cost->memory_kib) + " KiB, more than a verify may take (at most " +
                 std::to_string(kMaxHashOperations) + " passes over " + std::to_string(kMaxHashMemoryKib) +
                 " KiB, as hash_cost allows)");
    if (!ReadableHash(*e.hash)) hash->Fail("expected a password hash in crypto_pwhash_str form ($argon2id$...)");
  }
  if (auto fails = node.Optional("fails")) {
    for (const ProfileNode& item : fails->Items()) {
      const std::string f = item.String();
      if (f == "info") e.info_fails = true;
      else if (f == "state") e.state_fails = true;
      else item.Fail("expected \"info\" or \"state\", got \"" + f + "\"");
    }
  }
  return e;
}

}  // namespace

// Entries without a password are written too, with length 0, so that a removed password overrides
// the profile's hash at the next Start. No password at index 0 and a 97-byte hash at index 1 give
// 00 00 00 00, then 01 00 61 00 and the text.
std::vector<uint8_t> EncodePasswordHashes(const std::vector<std::optional<std::string>>& hashes) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < hashes.size(); ++i) {
    const size_t length = hashes[i] ? hashes[i]->size() : 0;
    out.insert(out.end(), {uint8_t(i), uint8_t(i >> 8), uint8_t(length), uint8_t(length >> 8)});
    if (hashes[i]) out.insert(out.end(), hashes[i]->begin(), hashes[i]->end());
  }
  return out;
}

std::vector<std::pair<uint16_t, std::optional<std::string>>> DecodePasswordHashes(const std::vector<uint8_t>& data) {
  std::vector<std::pair<uint16_t, std::optional<std::string>>> out;
  size_t at = 0;
  // at does not pass data.size(), so the unsigned subtraction cannot wrap. Fewer than four bytes
  // left cannot hold a header and end the loop.
  while (data.size() - at >= 4) {
    const uint16_t index = uint16_t(data[at] | data[at + 1] << 8);
    const size_t length = size_t(data[at + 2] | data[at + 3] << 8);
    at += 4;
    // A text cut short is dropped with its header; the entries decoded before it are kept.
    if (data.size() - at < length) break;
    std::optional<std::string> hash;
    // Length 0 leaves the optional empty, which callers take as an entry whose password was
    // removed.
    if (length) hash.emplace(data.begin() + at, data.begin() + at + length);
    out.emplace_back(index, std::move(hash));
    at += length;
  }
  return out;
}

std::string HashPassword(const std::string& password, const PasswordHashCost& cost) {
  InitSodium();
  char out[crypto_pwhash_STRBYTES];
  // libsodium takes the memory limit in bytes, hence the factor of 1024. It ends the text in out
  // with a terminator, so returning the array gives the whole hash.
  if (crypto_pwhash_str(out, password.data(), password.size(), cost.operations, size_t(cost.memory_kib) * 1024) != 0)
    throw std::runtime_error("no memory for a password hash");
  return out;
}

PasswordServiceComponent::PasswordServiceComponent(PasswordServiceConfig config) : config_(std::move(config)) {
  InitSodium();
  // Entries without a hash get an empty slot as well, which keeps hashes_ as long as the entry
  // list.
  for (const PasswordEntryConfig& e : config_.entries) hashes_.push_back(e.hash);
}

// Stored records with an index past the entry list are ignored, and entries the store does not
// mention keep the profile's hash. Of two records for one index the later wins.
void PasswordServiceComponent::Start(Boot& boot) {
  boot_ = &boot;
  // What was changed on earlier boots wins over the factory state. A hash
  // that cannot be read still counts as a password: nothing verifies it.
  if (auto stored = boot.variables().Data(kPasswordStoreVariableName, kPasswordStoreVariableGuid))
    for (auto& [index, hash] : DecodePasswordHashes(*stored))
      if (index < hashes_.size()) hashes_[index] = std::move(hash);
  if (auto* dispatcher = boot.Component<ServiceDispatchComponent>())
    dispatcher->RegisterService(kPasswordServiceGuid, "PasswordService",
                                [this](void* request) { return Answer(*static_cast<PasswordRequest*>(request)); });
  // Each pass queues a separate signal, so state_signals = 3 signals the group three times and 0
  // not at all.
  for (uint32_t i = 0; i < config_.state_signals; ++i)
    boot.WhenDriverReturns([&boot] { boot.SignalEventGroup(kPasswordStateEventGuid); });
}

bool PasswordServiceComponent::Installed(uint64_t index) const {
  return index < hashes_.size() && hashes_[index].has_value();
}

// An index out of range looks the same as an entry without a password.
std::optional<std::string> PasswordServiceComponent::Hash(uint64_t index) const {
  return index < hashes_.size() ? hashes_[index] : std::nullopt;
}

namespace {

// The default name doubles as a marker: Answer compares against it to decide whether the function
// number must be logged.
const char* FunctionName(UINT32 function) {
  switch (function) {
    case kPasswordFunctionEntryCount: return "EntryCount";
    case kPasswordFunctionEntryInfo: return "EntryInformation";
    case kPasswordFunctionState: return "State";
    case kPasswordFunctionVerify: return "Verify";
    case kPasswordFunctionChange: return "Change";
    default: return "Function";
  }
}

// What a request answered, for the call log: never a text of the request.
nlohmann::ordered_json AnswerOf(const PasswordRequest& request) {
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  // After an error the output may not have been written, so nothing is read from it.
  if (IsError(request.Status) || request.Data == nullptr) return answer;
  if (request.Function == kPasswordFunctionEntryCount || request.Function == kPasswordFunctionState)
    answer[request.Function == kPasswordFunctionState ? "state" : "count"] = *static_cast<const UINT64*>(request.Data);
  if (request.Function == kPasswordFunctionEntryInfo) {
    const auto* info = static_cast<const PasswordEntryInfo*>(request.Data);
    answer["class"] = GuidToText(*info->ClassGuid);
    answer["position"] = *info->Position;
  }
  return answer;
}

}  // namespace

EFI_STATUS PasswordServiceComponent::Answer(PasswordRequest& request) {
  const EFI_STATUS status = Handle(request);
  // Set before the log entry is built, because AnswerOf reads the request's Status to decide
  // whether there are results to show.
  request.Status = status;
  calls_.push_back({request.Function, request.Index, status});
  nlohmann::ordered_json arguments = {{"index", request.Index}};
  if (std::string_view(FunctionName(request.Function)) == "Function") arguments["function"] = request.Function;
  boot_->platform_calls().Add({"PasswordService", FunctionName(request.Function), std::move(arguments), AnswerOf(request), status});
  return status;
}

EFI_STATUS PasswordServiceComponent::Handle(const PasswordRequest& request) {
  if (request.Data == nullptr) return EFI_INVALID_PARAMETER;
  // Answered before the index check, as a count concerns no entry and has to work with an empty
  // list too.
  if (request.Function == kPasswordFunctionEntryCount) {
    *static_cast<UINT64*>(request.Data) = config_.reported_count.value_or(config_.entries.size());
    return EFI_SUCCESS;
  }
  const bool known = request.Function == kPasswordFunctionEntryInfo || request.Function == kPasswordFunctionState ||
                     request.Function == kPasswordFunctionVerify || request.Function == kPasswordFunctionChange;
  // Comes before the index check, so an unknown function with a bad index answers UNSUPPORTED
  // rather than NOT_FOUND.
  if (!known) return EFI_UNSUPPORTED;
  // Verifies and Change index hashes_ without a check of their own and rely on this one.
  if (request.Index >= config_.entries.size()) return EFI_NOT_FOUND;
  const PasswordEntryConfig& entry = config_.entries[request.Index];
  switch (request.Function) {
    case kPasswordFunctionEntryInfo:
      return Information(entry, static_cast<PasswordEntryInfo*>(request.Data));
    case kPasswordFunctionState:
      if (entry.state_fails) return EFI_DEVICE_ERROR;
      *static_cast<UINT64*>(request.Data) = Installed(request.Index) ? 1 : 0;
      return EFI_SUCCESS;
    case kPasswordFunctionVerify: {
      const auto* text = static_cast<const CHAR8*>(request.Data);
      const auto length = TextLength(text);
      if (!length) return EFI_INVALID_PARAMETER;
      return Verifies(request.Index, text, *length) ? EFI_SUCCESS : config_.wrong_password;
    }
    // The known test above leaves change as the one function that gets here.
    default:
      return Change(request.Index, static_cast<const PasswordChangeRequest*>(request.Data));
  }
}

EFI_STATUS PasswordServiceComponent::Information(const PasswordEntryConfig& entry, PasswordEntryInfo* info) {
  if (entry.info_fails) return EFI_DEVICE_ERROR;
  if (info->ClassGuid == nullptr || info->Position == nullptr || info->Buffer == nullptr ||
      info->BufferSize == nullptr)
    return EFI_INVALID_PARAMETER;
  // Every output pointer is checked before the first write, so a refused request leaves the
  // caller's outputs as they were.
  for (VOID* out : info->Unused)
    if (out == nullptr) return EFI_INVALID_PARAMETER;
  // The size counts the terminator: "User" needs 5 bytes. With less room, only the needed size is
  // written, and the caller can try again with a larger buffer.
  if (*info->BufferSize < entry.name.size() + 1) {
    *info->BufferSize = entry.name.size() + 1;
    return EFI_BUFFER_TOO_SMALL;
  }
  *info->ClassGuid = entry.class_guid;
  *info->Position = entry.position;
  // The further outputs: the longest and shortest password, then three
  // words this platform leaves 0.
  const UINT64 further[5] = {kPasswordMaxCharacters, 0, 0, 0, 0};
  for (size_t i = 0; i < 5; ++i) std::memcpy(info->Unused[i], &further[i], sizeof further[i]);
  std::memcpy(info->Buffer, entry.name.c_str(), entry.name.size() + 1);
  *info->BufferSize = entry.name.size() + 1;
  return EFI_SUCCESS;
}

bool PasswordServiceComponent::Verifies(uint64_t index, const CHAR8* text, size_t length) const {
  const auto& hash = hashes_[index];
  // An entry without a password verifies nothing, not even an empty text. The form and cost are
  // tested here because hashes taken from the store were not tested in Start.
  if (!hash || !ReadableHash(*hash)) return false;
  return crypto_pwhash_str_verify(hash->c_str(), text, length) == 0;
}

EFI_STATUS PasswordServiceComponent::Change(uint64_t index, const PasswordChangeRequest* change) {
  const auto old_length = TextLength(change->OldPassword);
  const auto new_length = TextLength(change->NewPassword);
  // Both texts must be well formed even when the entry has no password and the old one is not
  // compared.
  if (!old_length || !new_length) return EFI_INVALID_PARAMETER;
  // An unreadable hash counts as installed but does not verify, so a change of such an entry ends
  // here.
  if (Installed(index) && !Verifies(index, change->OldPassword, *old_length)) return config_.wrong_password;

  std::optional<std::string> hash;
  // With an empty new password hash stays empty, and storing that removes the password.
  if (*new_length > 0) {
    char out[crypto_pwhash_STRBYTES];
    // Made before hashes_ is touched, so a failure here needs nothing undone.
    if (crypto_pwhash_str(out, change->NewPassword, *new_length, config_.cost.operations,
                          size_t(config_.cost.memory_kib) * 1024) != 0)
      return EFI_OUT_OF_RESOURCES;
    hash = out;
  }
  // Persist encodes hashes_ itself, so the new hash must be in place before the call; the old one
  // is held back for a failed write.
  std::optional<std::string> before = std::move(hashes_[index]);
  hashes_[index] = std::move(hash);
  const EFI_STATUS kept = Persist();
  if (kept != EFI_SUCCESS) {  // the store keeps the password it had
    hashes_[index] = std::move(before);
    return kept;
  }
  if (config_.signal_after_change)
    boot_->WhenDriverReturns([boot = boot_] { boot->SignalEventGroup(kPasswordStateEventGuid); });
  return EFI_SUCCESS;
}

// Writes the whole list, not just the changed entry, since the variable holds one record per
// entry.
EFI_STATUS PasswordServiceComponent::Persist() {
  return KeepPlatformState(*boot_, kPasswordStoreVariableName, kPasswordStoreVariableGuid, EncodePasswordHashes(hashes_),
                           "password service: cannot keep the password hashes");
}

ComponentType PasswordServiceComponentType() {
  return {"password_service",
          [](const ProfileNode& node) -> std::any {
            // Parsing an entry already calls libsodium through ReadableHash, before any
            // component's constructor has run.
            InitSodium();
            node.ExpectObject({"entries", "reported_count", "state_signals", "signal_after_change", "hash_cost",
                               "wrong_password_status"});
            PasswordServiceConfig config;
            if (auto entries = node.Optional("entries")) {
              const auto items = entries->Items();
              if (items.size() > kMaxPasswordEntries)
                entries->Fail("the service lists at most " + std::to_string(kMaxPasswordEntries) + " entries");
              for (const ProfileNode& item : items) config.entries.push_back(ParseEntry(item));
            }
            if (auto count = node.Optional("reported_count")) config.reported_count = count->Uint<uint64_t>();
            if (auto signals = node.Optional("state_signals")) config.state_signals = uint32_t(signals->Unsigned(100));
            if (auto after = node.Optional("signal_after_change")) config.signal_after_change = after->Bool();
            if (auto wrong = OptionalErrorStatus(node, "wrong_password_status")) config.wrong_password = *wrong;
            if (auto cost = node.Optional("hash_cost")) {
              cost->ExpectObject({"operations", "memory_kib"});
              // The same upper limits as in WithinBound, so a hash made at an accepted cost also
              // passes the bound when it is verified.
              if (auto ops = cost->Optional("operations")) config.cost.operations = ops->Unsigned(1, kMaxHashOperations);
              if (auto mem = cost->Optional("memory_kib"))
                config.cost.memory_kib = mem->Unsigned(kMinMemoryKib, kMaxHashMemoryKib);
            }
            return config;
          },
          [](const std::any& config) -> std::unique_ptr<PlatformComponent> {
            return std::make_unique<PasswordServiceComponent>(ComponentConfig<PasswordServiceConfig>(config));
          }};
}

}  // namespace sim
