// The simulated HII database of the Framework (0.92): the EFI_HII_PROTOCOL
// instance the driver calls, and the read side that the browser, the
// renderer and the exporter use to see what the driver registered and
// changed.
//
// The database itself is the freestanding core that the real-firmware
// companion image builds too (firmware/shared/hii/hii_core.h, where each
// member's behaviour is written down); this class is its host adapter: it
// gives the core the boot's pool (its own storage through the pool's
// firmware accounting, so that the allocation-failure sweeps reach it, and
// what callers free through the pool the driver frees into), counts the
// calls through the protocol, and turns what the core keeps into the host
// types the simulator's readers use.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "firmware/shared/hii/hii_core.h"
#include "services/hii.h"
#include "services/ifr_opcodes.h"
#include "sim/hii/ifr_stream.h"
#include "sim/hii/pool_hooks.h"

namespace sim {

// The protocol's members, in slot order.
using HiiMember = hii_core::HiiMember;
inline constexpr size_t kHiiMemberCount = hii_core::kHiiMemberCount;
const char* HiiMemberName(HiiMember member);

// A pack handed to NewPack: where it starts and how many bytes may be read
// from there (kUnknownExtent: trust the pack's length fields). For a string
// pack the extent covers the whole group up to and including its closing
// pack.
struct PackSource {
  const void* data = nullptr;
  size_t readable = kUnknownExtent;
};

// One op-code of a form set as the read side sees it. The bytes belong to
// the database and stay valid until the next change of that handle
// (NewString does not count; UpdateForm does).
struct OpCodeView {
  std::span<const uint8_t> bytes;  // the whole op-code, header included
  const ifr::OpInfo* info = nullptr;  // null for a number the table does not know
  bool inserted = false;              // placed by UpdateForm
  EFI_FORM_LABEL label = 0;           // for an inserted op-code: the label it was inserted at
  // A registered op-code's offset in its form pack, counted from the pack's
  // first byte (the 6-byte pack header included, so the FORM_SET is at 6);
  // an inserted op-code's index among its label's insertions.
  size_t offset = 0;

  UINT8 Number() const { return bytes[0]; }
  const char* Name() const { return info ? info->Name : "UNKNOWN"; }
  // Fields by their table names; nullopt when absent (see ifr_stream.h).
  std::optional<UINT64> Field(std::string_view name) const { return OpFieldNumber(bytes, name); }
  std::optional<EFI_GUID> GuidField(std::string_view name) const { return OpFieldGuid(bytes, name); }
  std::vector<OpFieldValue> Fields() const { return DecodeOpFields(bytes); }
};

// A LABEL op-code of a form set and what UpdateForm placed after it.
struct LabelView {
  EFI_FORM_LABEL label = 0;
  size_t position = 0;  // index of the LABEL op-code in the registered stream
  std::vector<OpCodeView> inserted;
};

// A FORM ... END_FORM range of the current stream (indices into
// HiiDatabase::OpCodes(handle)). `end` is the index of the END_FORM, or the
// stream's size when the form is not closed.
struct FormRange {
  UINT16 form_id = 0;
  STRING_REF title = 0;
  size_t begin = 0;
  size_t end = 0;
};

struct HiiLanguage {
  std::u16string code;  // three letters
  std::u16string printable_name;
  UINT32 attributes = 0;
};

struct HiiHandleInfo {
  EFI_HII_HANDLE handle = 0;
  std::optional<EFI_GUID> package_list_guid;  // the GuidId of the NewPack call, if not null
  bool has_form_set = false;
  // The FORM_SET op-code's fields (zero without a form set). callback_handle
  // follows UpdateForm's re-pointing.
  EFI_GUID form_set_guid{};
  STRING_REF title = 0;
  STRING_REF help = 0;
  UINT64 callback_handle = 0;
  UINT16 form_class = 0;
  UINT16 sub_class = 0;
  UINT16 nv_data_size = 0;
  size_t language_count = 0;
  size_t token_count = 0;  // tokens 0 .. token_count-1 exist in at least one language
  size_t variable_pack_count = 0;
};

struct RawPackView {
  UINT16 type = 0;
  std::span<const uint8_t> bytes;  // the whole pack, header included
};

class HiiDatabase {
 public:
  explicit HiiDatabase(PoolHooks pool);
  ~HiiDatabase();
  HiiDatabase(const HiiDatabase&) = delete;
  HiiDatabase& operator=(const HiiDatabase&) = delete;

  // ---------------------------------------------------------------------
  // The protocol
  // ---------------------------------------------------------------------

  // The protocol instance; every slot holds an EFIAPI function. Members the
  // driver does not use return UNSUPPORTED (and are counted). A call whose
  // This is not this instance returns INVALID_PARAMETER.
  EFI_HII_PROTOCOL* Protocol();
  // Installs Protocol() under the HII protocol GUID through the boot's
  // InstallProtocolInterface, on *handle (a new handle when *handle is null
  // or handle is null). Returns that call's status.
  EFI_STATUS Install(EFI_BOOT_SERVICES* boot_services, EFI_HANDLE* handle = nullptr);
  // The database whose Protocol() this is, or null.
  static HiiDatabase* FromProtocol(const EFI_HII_PROTOCOL* protocol);

  // ---------------------------------------------------------------------
  // The members, callable from host code with the same semantics: the
  // core's (firmware/shared/hii/hii_core.h says what each does and
  // answers). Readable extents come from PoolHooks::readable, blocks handed
  // to the caller from PoolHooks::allocate, the database's own storage from
  // PoolHooks::store_allocate.
  // ---------------------------------------------------------------------

  EFI_STATUS NewPack(const EFI_HII_PACKAGES* packages, EFI_HII_HANDLE* handle);
  // The same over host-described packs, with their extents.
  EFI_STATUS NewPack(const EFI_GUID* guid_id, std::span<const PackSource> packs,
                     EFI_HII_HANDLE* handle);
  EFI_STATUS NewString(const CHAR16* language, EFI_HII_HANDLE handle, STRING_REF* token,
                       const CHAR16* text);
  EFI_STATUS GetString(EFI_HII_HANDLE handle, STRING_REF token, bool raw, const CHAR16* language,
                       UINTN* buffer_length, CHAR16* buffer);
  EFI_STATUS GetPrimaryLanguages(EFI_HII_HANDLE handle, CHAR16** text);
  EFI_STATUS GetSecondaryLanguages(EFI_HII_HANDLE handle, const CHAR16* primary, CHAR16** text);
  EFI_STATUS GetDefaultImage(EFI_HII_HANDLE handle, UINTN default_mask,
                             EFI_HII_VARIABLE_PACK_LIST** list);
  EFI_STATUS UpdateForm(EFI_HII_HANDLE handle, EFI_FORM_LABEL label, bool add_data,
                        const EFI_HII_UPDATE_DATA* data);

  // ---------------------------------------------------------------------
  // Read side
  // ---------------------------------------------------------------------

  std::vector<EFI_HII_HANDLE> Handles() const;
  std::optional<HiiHandleInfo> HandleInfo(EFI_HII_HANDLE handle) const;
  std::vector<HiiHandleInfo> HandleInfos() const;
  // Handles whose form set has this Class and SubClass (and GUID, if given).
  std::vector<EFI_HII_HANDLE> FindFormSets(UINT16 form_class, UINT16 sub_class,
                                           const EFI_GUID* guid = nullptr) const;

  // The form set's op-codes in order; with insertions, each label's inserted
  // op-codes follow its LABEL op-code. Empty without a form set.
  std::vector<OpCodeView> OpCodes(EFI_HII_HANDLE handle, bool with_insertions = true) const;
  // Every LABEL op-code, in stream order; a label id given twice appears
  // twice, insertions are shown with its first occurrence.
  std::vector<LabelView> Labels(EFI_HII_HANDLE handle) const;
  std::optional<LabelView> Label(EFI_HII_HANDLE handle, EFI_FORM_LABEL label) const;
  // Forms of the current stream (OpCodes(handle)).
  std::vector<FormRange> Forms(EFI_HII_HANDLE handle) const;

  std::vector<HiiLanguage> Languages(EFI_HII_HANDLE handle) const;
  size_t TokenCount(EFI_HII_HANDLE handle) const;
  // The stored (raw) text; an empty language means the current language.
  std::optional<std::u16string> String(EFI_HII_HANDLE handle, STRING_REF token,
                                       std::u16string_view language = {}) const;
  // Every token's text in one language (nullopt entries: no text).
  std::vector<std::optional<std::u16string>> Strings(EFI_HII_HANDLE handle,
                                                     std::u16string_view language = {}) const;

  // The variable packs as registered.
  std::vector<std::span<const uint8_t>> VariablePacks(EFI_HII_HANDLE handle) const;
  // Packs of other types (font, keyboard, ...) as registered.
  std::vector<RawPackView> OtherPacks(EFI_HII_HANDLE handle) const;

  // The language that GetString uses when given none: `code` for every
  // handle that has it, else the handle's first language. Empty: always the
  // first. Set by the browser's language choice.
  void SetCurrentLanguage(std::u16string code);
  // The code GetString would use for this handle (empty if it has none).
  std::u16string CurrentLanguage(EFI_HII_HANDLE handle) const;

  // ---------------------------------------------------------------------
  // Calls
  // ---------------------------------------------------------------------

  // Calls through the protocol, per member.
  uint64_t CallCount(HiiMember member) const { return calls_[size_t(member)]; }
  // Members called that are not supported, in call order.
  const std::vector<HiiMember>& UnsupportedCalls() const { return unsupported_; }
  // Runs after every call through the protocol, with its status.
  void SetCallObserver(std::function<void(HiiMember, EFI_STATUS)> observer) {
    observer_ = std::move(observer);
  }

  const PoolHooks& Pool() const { return pool_; }
  // The core behind the adapter (for the image writer and its tests).
  const hii_core::Database& Core() const { return core_; }

 private:
  static void ObserveCall(void* context, HiiMember member, EFI_STATUS status);
  const hii_core::Registration* Find(EFI_HII_HANDLE handle) const { return hii_core::Find(&core_, handle); }
  // The language a read names: empty for the current one; null when no
  // language of the handle can have that code.
  const hii_core::Language* Resolve(const hii_core::Registration& reg, std::u16string_view language) const;

  PoolHooks pool_;
  hii_core::Database core_;
  std::array<uint64_t, kHiiMemberCount> calls_{};
  std::vector<HiiMember> unsupported_;
  std::function<void(HiiMember, EFI_STATUS)> observer_;
};

}  // namespace sim
