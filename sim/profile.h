// The platform profile: every fact of the simulated notebook that the
// firmware services report, read from JSON. A profile is plain data; a
// Machine takes a copy at construction.
//
// Every numeric field takes a JSON unsigned integer or a string holding a
// decimal or 0x-prefixed hexadecimal number. Byte fields take a string of
// hexadecimal pairs (blanks allowed), or {"ascii": "..."} or {"ucs2": "..."}
// for text stored without a terminator. Unknown fields, wrong types and
// out-of-range values are errors; a failed read yields no profile at all.
#pragma once

#include <any>
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/efi.h"

namespace sim {

// "<source>: at <JSON pointer>: <reason>" or, for malformed JSON,
// "<source>: syntax error at line L, column C: <reason>".
class ProfileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CpuidLeaf {
  uint32_t leaf = 0;
  std::optional<uint32_t> subleaf;  // none: answers every sub-leaf
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

struct MsrValue {
  uint32_t index = 0;
  uint64_t value = 0;
};

struct MmioValue {
  uint64_t address = 0;
  uint32_t width = 4;  // 1, 2 or 4 bytes, little-endian
  uint32_t value = 0;
};

struct MemoryRegion {
  uint32_t type = 0;  // EFI_MEMORY_TYPE
  uint64_t start = 0;
  uint64_t pages = 0;
  uint64_t attribute = 0;
};

struct HobBlock {
  uint16_t type = 0;               // 2 .. 0xFFFE; 4 is a GUID extension
  std::optional<EFI_GUID> guid;    // present exactly for GUID extensions
  std::vector<uint8_t> data;       // body after the header (and GUID)
};

struct InitialVariable {
  std::u16string name;
  EFI_GUID guid{};
  uint32_t attributes = 0;
  std::vector<uint8_t> data;
  bool read_only = false;        // SetVariable answers WRITE_PROTECTED
  bool terminated_text = false;  // a write not ending with a NUL answers INVALID_PARAMETER, first
};

struct Profile {
  std::string source = "<profile>";  // file name used in messages

  struct Firmware {
    std::optional<std::u16string> vendor;  // none: FirmwareVendor is null
    uint32_t revision = 0;
  } firmware;

  struct Image {
    EFI_GUID file_guid{};  // the driver's firmware file name
  } image;

  struct Cpu {
    std::vector<CpuidLeaf> cpuid;
    std::vector<MsrValue> msrs;
    std::vector<MmioValue> mmio;
  } cpu;

  // Battery-backed CMOS contents of a machine's first power-on.
  std::array<uint8_t, 128> cmos{};

  struct MemoryMap {
    uint32_t descriptor_size = 48;  // at least 40, a multiple of 8
    std::vector<MemoryRegion> regions;
    // What GetMemoryMap reports as the descriptor size, when faulty firmware
    // reports another than the one it lays the descriptors out with.
    std::optional<uint32_t> reported_descriptor_size;
    // Descriptors the map gains at a pool allocation that follows a size
    // query answered BUFFER_TOO_SMALL (the pool splitting a free region),
    // at most grow_times times per boot (0: every time).
    uint32_t grow_on_allocation = 0;
    uint32_t grow_times = 0;
  } memory_map;

  struct Hobs {
    uint32_t boot_mode = 0;
    std::vector<HobBlock> blocks;  // before the end block
    size_t handoff_at = 0;         // the hand-off block's place among the blocks (0: first)
  } hobs;

  // Non-volatile ones are stored when a state directory is first used;
  // volatile ones are created again at every boot.
  std::vector<InitialVariable> variables;

  struct BootSection {
    // Protocols offered by platform components that are not installed at
    // boot but only when a script installs them by name.
    std::vector<std::string> held_back;
    // How often the notebook was booted before it reached its user (its
    // factory run): a new setupsim state directory starts with what those
    // boots left in the variable store and the CMOS (MachineOptions).
    uint32_t factory_boots = 0;
    // The boot connects every controller before the setup driver runs, as a
    // boot manager does: components that wait for it (a disk controller's
    // disk information) install their interfaces then.
    bool connect_controllers = false;
  } boot;

  // Parsed sections of platform components, by section name (components.h).
  std::map<std::string, std::any> components;
};

// The largest profile file read: room for a hundred thousand variables.
inline constexpr uint64_t kMaxProfileBytes = 64u << 20;

// Reads a profile file. Throws ProfileError, also before reading anything
// for a file that is not a regular file or holds more than
// kMaxProfileBytes.
Profile LoadProfile(const std::filesystem::path& file);
// Reads profile text; source names it in messages. Throws ProfileError.
Profile ParseProfile(std::string_view text, const std::string& source);
// The two ways ParseProfile reads: the JSON reader, for every profile and
// every refusal; and a reader of the variables in the plain layout beside it
// for the rest, which gives nullopt for any profile it is not sure of (any
// variable item not in that layout, anything the JSON reader would refuse).
Profile ParseProfileDocument(std::string_view text, const std::string& source);
std::optional<Profile> ReadProfileLayout(std::string_view text, const std::string& source);
// Reads an already parsed JSON document. Throws ProfileError.
Profile ProfileFromJson(const nlohmann::json& document, const std::string& source);

// The built-in notebook.
Profile DefaultProfile();
// Its JSON, for callers that patch a few fields and read it back.
const nlohmann::json& DefaultProfileJson();

// A position in a profile document, for readers of profile sections: each
// accessor checks the JSON type and range and throws ProfileError naming the
// source, the JSON pointer and the reason.
class ProfileNode {
 public:
  ProfileNode(const nlohmann::json& value, nlohmann::json::json_pointer pointer,
              const std::string& source)
      : value_(&value), pointer_(std::move(pointer)), source_(&source) {}

  const nlohmann::json& json() const { return *value_; }
  std::string Pointer() const { return pointer_.to_string(); }
  [[noreturn]] void Fail(const std::string& reason) const;

  // Requires an object whose keys are all in allowed.
  void ExpectObject(std::initializer_list<std::string_view> allowed) const;
  void ExpectObject() const;  // any keys
  bool Has(std::string_view key) const;
  ProfileNode operator[](std::string_view key) const;  // the member must exist
  std::optional<ProfileNode> Optional(std::string_view key) const;
  std::vector<std::pair<std::string, ProfileNode>> Members() const;  // object members
  std::vector<ProfileNode> Items() const;                            // array elements
  bool IsNull() const { return value_->is_null(); }

  uint64_t Unsigned(uint64_t max) const;
  uint64_t Unsigned(uint64_t min, uint64_t max) const;
  template <class T>
  T Uint() const {
    return static_cast<T>(Unsigned(static_cast<uint64_t>(T(~T(0)))));
  }
  bool Bool() const;
  std::string String() const;
  std::u16string Ucs2() const;
  EFI_GUID Guid() const;
  std::vector<uint8_t> Bytes() const;

 private:
  const nlohmann::json* value_;
  nlohmann::json::json_pointer pointer_;
  const std::string* source_;
};

}  // namespace sim
