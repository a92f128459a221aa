// The platform's password service, behind the service dispatcher
// (PasswordService, requests of the PasswordRequest layout): it lists its
// entries (a class GUID and a position each, in the profile's order),
// reports whether an entry has a password, verifies a password and changes
// it.
//
// It is a password store, not a list of passwords: each password is kept
// only as a salted hash made with libsodium's crypto_pwhash_str (Argon2id,
// a fresh random salt per hash, the cost given by the profile), in the
// non-volatile variable "PasswordHashes" (GUID kPasswordStoreVariableGuid)
// of its own, so that a changed password holds across reboots. A typed
// password is checked with crypto_pwhash_str_verify, whose comparison of
// the hashes takes the same time wherever they differ. The texts the
// driver hands over are read in place, at most 32 bytes of each, and never
// copied, logged or recorded: the boot's platform calls list each request's
// function, entry and outcome only.
//
// Outcomes (the request's Status; Dispatch returns the same): SUCCESS;
// NOT_FOUND for an index the service does not list; INVALID_PARAMETER for
// a null pointer or a text of more than 31 characters (no terminator within
// 32 bytes); ACCESS_DENIED (or the profile's wrong_password_status) for a
// password that does not verify (verify, and change of an entry that has
// one) and for a verify of an entry without one; UNSUPPORTED for another function; DEVICE_ERROR when a change cannot
// be kept (nothing changes) or the profile makes a request of an entry fail.
// An empty new password removes the entry's password. A stored hash that
// cannot be read counts as a password that nothing verifies.
//
// A hash names its own cost, and a verify pays it: a hash read from the
// profile or the store that costs more than the service may make a hash
// with (kMaxHashOperations passes over kMaxHashMemoryKib) is refused, so
// that one verify is bounded in time and memory. The profile's is an error
// at its place; the store's cannot be read.
//
// The platform signals the PasswordStateEvent group when the profile says
// so: state_signals times once the setup driver's entry point has returned,
// and after every change it made when signal_after_change is set (once the
// driver's callback has returned).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "services/platform_protocols.h"
#include "services/security_protocols.h"
#include "sim/components.h"

namespace sim {

inline constexpr EFI_GUID kPasswordStoreVariableGuid = GuidFromText("F2764849-1FBF-4C04-A9FE-EFCF4C722D15");
inline constexpr char16_t kPasswordStoreVariableName[] = u"PasswordHashes";

inline constexpr size_t kMaxPasswordEntries = 255;
// The texts of a request are read up to this many bytes; a text without a
// terminator within them is refused.
inline constexpr size_t kPasswordTextRoom = kPasswordMaxCharacters + 1;

// The bound on the cost of a hash, made or read: 10 passes over 1 GiB.
inline constexpr uint64_t kMaxHashOperations = 10;
inline constexpr uint64_t kMaxHashMemoryKib = 1024 * 1024;

struct PasswordHashCost {
  uint64_t operations = 2;
  uint64_t memory_kib = 19456;  // 19 MiB
};

struct PasswordEntryConfig {
  EFI_GUID class_guid{};
  uint64_t position = 0;
  std::string name;
  std::optional<std::string> hash;  // crypto_pwhash_str form; none: no password
  bool info_fails = false;          // function 2 answers DEVICE_ERROR
  bool state_fails = false;         // function 3 answers DEVICE_ERROR
};

struct PasswordServiceConfig {
  std::vector<PasswordEntryConfig> entries;  // in listing order; the index is the position in this list
  std::optional<uint64_t> reported_count;    // function 1 answers this instead of the list's length
  uint32_t state_signals = 1;
  bool signal_after_change = true;
  PasswordHashCost cost;
  // What a verify of a wrong password and a change with a wrong current
  // password answer.
  EFI_STATUS wrong_password = EFI_ACCESS_DENIED;
};

struct PasswordServiceCall {
  uint32_t function = 0;
  uint64_t index = 0;
  EFI_STATUS status = EFI_SUCCESS;
};

class PasswordServiceComponent : public PlatformComponent {
 public:
  explicit PasswordServiceComponent(PasswordServiceConfig config);
  void Start(Boot& boot) override;

  // One request, with the service's semantics; writes the outcome into the
  // request's Status and returns it.
  EFI_STATUS Answer(PasswordRequest& request);

  bool Installed(uint64_t index) const;
  // The stored hash of an entry, if it has a password.
  std::optional<std::string> Hash(uint64_t index) const;
  const std::vector<PasswordServiceCall>& Calls() const { return calls_; }

 private:
  EFI_STATUS Handle(const PasswordRequest& request);
  EFI_STATUS Information(const PasswordEntryConfig& entry, PasswordEntryInfo* info);
  EFI_STATUS Change(uint64_t index, const PasswordChangeRequest* change);
  bool Verifies(uint64_t index, const CHAR8* text, size_t length) const;
  EFI_STATUS Persist();

  PasswordServiceConfig config_;
  Boot* boot_ = nullptr;
  std::vector<std::optional<std::string>> hashes_;  // by index
  std::vector<PasswordServiceCall> calls_;
};

// The stored form of the hashes: per entry a UINT16 index, a UINT16 length
// and the hash text (length 0: no password). Decoding stops at the first
// entry that does not fit.
std::vector<uint8_t> EncodePasswordHashes(const std::vector<std::optional<std::string>>& hashes);
std::vector<std::pair<uint16_t, std::optional<std::string>>> DecodePasswordHashes(const std::vector<uint8_t>& data);

// A hash of a password in the stored form, with the given cost; for
// profiles and tests that need an entry with a password.
std::string HashPassword(const std::string& password, const PasswordHashCost& cost);

ComponentType PasswordServiceComponentType();

}  // namespace sim
