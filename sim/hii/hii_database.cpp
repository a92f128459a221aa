/*
 * Keeps registered string, form and variable packs as parsed copies, one Registration per handle,
 * and answers HII calls and read-side queries from them. NewPack checks every pack into a fresh
 * Registration and stores it only when all have passed, so later code relies on the offsets and
 * lengths found there. Handles are 1-based positions in the registration list, so entries must
 * keep their order. UpdateForm keeps inserted op-codes per label, outside the form stream, and
 * OpCodes merges the two on request. Text lookups share the current language and the fallback rule
 * in ResolveLanguage.
 */
#include "sim/hii/hii_database.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace sim {

// ---------------------------------------------------------------------------
// What one handle holds
// ---------------------------------------------------------------------------

namespace {

// These limits bound how much a damaged count or length can make the code read or allocate. The
// pack limit is 16 * 1,048,576 = 16,777,216 bytes, and the text limit leaves out the terminator.
constexpr size_t kMaxPackagesPerList = 4096;
constexpr size_t kMaxPackLength = 16u << 20;
constexpr size_t kMaxPacksPerGroup = 256;
constexpr size_t kMaxTextUnits = 65535;
constexpr size_t kStringPackHeader = sizeof(EFI_HII_STRING_PACK);
constexpr size_t kVariablePackHeader = sizeof(EFI_HII_VARIABLE_PACK);
constexpr size_t kUpdateHeader = sizeof(EFI_HII_UPDATE_DATA);

struct StoredLanguage {
  std::u16string code;
  std::u16string name;
  UINT32 attributes = 0;
  // An empty optional means the token has no text in this language, which differs from an empty
  // string. Languages of one handle may have lists of different lengths, so readers check the size
  // before indexing.
  std::vector<std::optional<std::u16string>> strings;  // by token
};

// Op-codes placed at one label, kept apart from the registered stream so
// that an insertion costs only an append.
struct InsertedOps {
  std::vector<uint8_t> bytes;
  // Offsets count from the start of this label's own bytes, one per op-code in insertion order.
  std::vector<uint32_t> offsets;
};

// When a form set repeats a label id, the repeats share this slot and insertions show up only at
// the first one.
struct LabelSlot {
  size_t position = 0;  // index of the (first) LABEL op-code with this id
  InsertedOps inserted;
};

// The label positions are indexes into offsets, not byte positions. Op-codes must therefore keep
// their number and size after parsing; UpdateForm overwrites only a fixed-width field in bytes.
struct FormSetData {
  std::vector<uint8_t> bytes;     // the form pack's op-codes, without the pack header
  std::vector<uint32_t> offsets;  // of every op-code in bytes
  std::unordered_map<EFI_FORM_LABEL, LabelSlot> labels;
  std::vector<size_t> label_positions;  // every LABEL op-code, in order

  // The second byte of an op-code is its total length: offset 10 with bytes[11] equal to 6 yields
  // bytes 10 to 15. The span points into bytes and copies nothing.
  std::span<const uint8_t> Op(size_t i) const {
    const size_t at = offsets[i];
    return {bytes.data() + at, bytes[at + 1]};
  }
};

// Callers must have checked that two, or four, bytes are present at p.
UINT16 Le16(const uint8_t* p) { return UINT16(ReadLe(p, 2)); }
UINT32 Le32(const uint8_t* p) { return UINT32(ReadLe(p, 4)); }

// The zero-terminated UCS-2 text at `offset` of the pack; false when it is
// not terminated inside the pack.
bool PackText(std::span<const uint8_t> pack, size_t offset, std::u16string& out) {
  out.clear();
  // The remaining size is computed only once i is known to be below the pack size, so the
  // subtraction cannot wrap. An offset past the end, or a single trailing byte, ends the loop and
  // counts as unterminated.
  for (size_t i = offset; i < pack.size() && pack.size() - i >= 2; i += 2) {
    const char16_t c = char16_t(pack[i] | (pack[i + 1] << 8));
    if (c == 0) return true;
    out.push_back(c);
  }
  return false;
}

// Length of a caller's text, or SIZE_MAX when it has no terminator within
// the limit.
size_t TextLength(const CHAR16* text, size_t limit) {
  // Reads at most limit + 1 units, as the terminator may sit at index limit. With limit 3, a
  // longer text gives SIZE_MAX, so callers testing for a result below 3 reject only short codes
  // and accept three units with more text behind them.
  for (size_t n = 0; n <= limit; ++n)
    if (text[n] == 0) return n;
  return SIZE_MAX;
}

bool IsAllLanguages(const CHAR16* language) {
  // The tests stop at the first unit that is not a space, so a shorter text is not read past its
  // terminator.
  return language[0] == u' ' && language[1] == u' ' && language[2] == u' ';
}

bool IsGlyphControl(char16_t c) { return c == 0xFFF0 || c == 0xFFF1 || c == 0xFFF2; }

}  // namespace

// Everything registered under one handle. The order of languages matters, since the first is the
// fallback when no language is asked for and the current one is not held here.
struct HiiDatabase::Registration {
  EFI_HII_HANDLE handle = 0;
  std::optional<EFI_GUID> list_guid;
  std::vector<StoredLanguage> languages;
  // One more than the highest token slot in any language, which makes it the next token to hand
  // out.
  size_t token_count = 0;
  std::optional<FormSetData> form_set;
  std::vector<std::vector<uint8_t>> variable_packs;
  std::vector<std::pair<UINT16, std::vector<uint8_t>>> other_packs;

  // The result points into languages and is lost when a language is added. NewString may hold on
  // to it because it only changes strings inside existing languages.
  StoredLanguage* FindLanguage(std::u16string_view code) {
    for (StoredLanguage& l : languages)
      if (l.code == code) return &l;
    return nullptr;
  }
  const StoredLanguage* FindLanguage(std::u16string_view code) const {
    return const_cast<Registration*>(this)->FindLanguage(code);
  }
};

namespace {

using Registration = HiiDatabase::Registration;

// ---------------------------------------------------------------------------
// Reading packs
// ---------------------------------------------------------------------------

// Copies the pack at p after checking its length against what may be read.
EFI_STATUS CopyPack(const uint8_t* p, size_t limit, size_t minimum, std::vector<uint8_t>& out) {
  // The header has to be readable before its length field is. The minimum then guarantees that
  // callers can read the fixed fields of their pack type from the copy.
  if (limit < sizeof(EFI_HII_PACK_HEADER)) return EFI_INVALID_PARAMETER;
  const size_t length = Le32(p);
  if (length < minimum || length > kMaxPackLength || length > limit) return EFI_INVALID_PARAMETER;
  out.assign(p, p + length);
  return EFI_SUCCESS;
}

// Works on the private copy, with all offsets counted from the start of the pack. On failure out
// may be partly filled, and the caller drops it.
EFI_STATUS ParseStringPack(std::span<const uint8_t> pack, StoredLanguage& out) {
  const uint8_t* h = pack.data();
  const size_t language_at = Le32(h + offsetof(EFI_HII_STRING_PACK, LanguageNameString));
  const size_t name_at = Le32(h + offsetof(EFI_HII_STRING_PACK, PrintableLanguageName));
  const uint64_t count = Le32(h + offsetof(EFI_HII_STRING_PACK, NumStringPointers));
  out.attributes = Le32(h + offsetof(EFI_HII_STRING_PACK, Attributes));
  // The count is 64 bits wide, so 4 * count cannot wrap: 0xFFFFFFFF entries need 17,179,869,180
  // bytes and fail here. The check also comes before the list is sized from count.
  if (kStringPackHeader + 4 * count > pack.size()) return EFI_INVALID_PARAMETER;
  // An offset below the header size would read header fields as text. The code must be exactly
  // three units because callers compare three units and join codes without separators.
  if (language_at < kStringPackHeader || !PackText(pack, language_at, out.code) ||
      out.code.size() != 3)
    return EFI_INVALID_PARAMETER;
  // The printable name is optional; offset 0 leaves it empty.
  if (name_at != 0 && (name_at < kStringPackHeader || !PackText(pack, name_at, out.name)))
    return EFI_INVALID_PARAMETER;
  out.strings.assign(count, std::nullopt);
  std::u16string text;
  for (size_t i = 0; i < count; ++i) {
    // The offset table follows the header directly, and the index in it is the token.
    const size_t at = Le32(h + kStringPackHeader + 4 * i);
    if (at == 0) continue;  // no string for this token
    if (at < kStringPackHeader || !PackText(pack, at, text)) return EFI_INVALID_PARAMETER;
    out.strings[i] = text;
  }
  return EFI_SUCCESS;
}

// Reads the string group starting at p: string packs up to the closing pack
// whose Length is 0. *consumed receives the group's bytes, closing pack
// included.
EFI_STATUS ParseStringGroup(const uint8_t* p, size_t limit, Registration& reg, size_t* consumed) {
  size_t at = 0;
  std::vector<uint8_t> bytes;
  // The extra pass lets a group of exactly 256 packs still reach its closing pack.
  for (size_t n = 0; n <= kMaxPacksPerGroup; ++n) {
    // An unknown extent stays unknown, since subtracting from the marker would make it look like a
    // measured size. Otherwise at cannot pass limit, because each pack was checked against what
    // was left.
    const size_t left = limit == kUnknownExtent ? kUnknownExtent : limit - at;
    if (left < sizeof(EFI_HII_PACK_HEADER)) return EFI_INVALID_PARAMETER;
    // Tested before CopyPack, which would refuse a length of 0 as below the minimum.
    if (Le32(p + at) == 0) {  // the closing pack
      if (left < kStringPackHeader) return EFI_INVALID_PARAMETER;
      *consumed = at + kStringPackHeader;
      return EFI_SUCCESS;
    }
    if (Le16(p + at + 4) != EFI_HII_STRING) return EFI_INVALID_PARAMETER;  // group not closed
    if (EFI_STATUS s = CopyPack(p + at, left, kStringPackHeader, bytes); IsError(s)) return s;
    StoredLanguage language;
    if (EFI_STATUS s = ParseStringPack(bytes, language); IsError(s)) return s;
    // A language may occur once per handle, counting groups read earlier from the same list.
    if (reg.FindLanguage(language.code)) return EFI_INVALID_PARAMETER;
    reg.token_count = std::max(reg.token_count, language.strings.size());
    reg.languages.push_back(std::move(language));
    at += bytes.size();
  }
  return EFI_INVALID_PARAMETER;  // no closing pack within the limit
}

EFI_STATUS ParseFormPack(std::vector<uint8_t> pack, Registration& reg) {
  if (reg.form_set) return EFI_INVALID_PARAMETER;  // one form set per handle
  FormSetData form;
  // Dropping the pack header makes offsets count from the first op-code; OpCodes adds the header
  // size back when it reports them.
  form.bytes.assign(pack.begin() + sizeof(EFI_HII_PACK_HEADER), pack.end());
  std::string why;
  if (!SplitOpCodes(form.bytes.data(), form.bytes.size(), SIZE_MAX, form.offsets, nullptr, &why))
    return EFI_INVALID_PARAMETER;
  // HandleInfo reads op-code 0 as the form set, and UpdateForm writes the callback handle at a
  // fixed offset from the start, so the FORM_SET must come first.
  if (form.offsets.empty() || form.bytes[0] != ifr::FORM_SET) return EFI_INVALID_PARAMETER;
  for (size_t i = 0; i < form.offsets.size(); ++i) {
    const std::span<const uint8_t> op = form.Op(i);
    if (op[0] != ifr::LABEL) continue;
    const EFI_FORM_LABEL id = Le16(op.data() + 2);
    form.label_positions.push_back(i);
    // try_emplace keeps the first occurrence. With label 5 at op-codes 3 and 9, the slot has
    // position 3 while label_positions holds both.
    form.labels.try_emplace(id, LabelSlot{i, {}});
  }
  reg.form_set = std::move(form);
  return EFI_SUCCESS;
}

EFI_STATUS CheckVariablePack(std::span<const uint8_t> pack) {
  if (pack.size() < kVariablePackHeader) return EFI_INVALID_PARAMETER;
  const uint64_t name_length = Le32(pack.data() + offsetof(EFI_HII_VARIABLE_PACK, VariableNameLength));
  // The 64-bit sum cannot wrap, so an oversized name length fails here.
  if (kVariablePackHeader + name_length > pack.size()) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and calls
// ---------------------------------------------------------------------------

const char* HiiMemberName(HiiMember member) {
  // Indexed by the enumerator's value, so the names must stay in the order of HiiMember.
  static constexpr const char* kNames[kHiiMemberCount] = {
      "NewPack",   "RemovePack",     "FindHandles",         "ExportDatabase",
      "TestString", "GetGlyph",      "GlyphToBlt",          "NewString",
      "GetPrimaryLanguages", "GetSecondaryLanguages", "GetString", "ResetStrings",
      "GetLine",   "GetForms",       "GetDefaultImage",     "UpdateForm",
      "GetKeyboardLayout"};
  const size_t i = size_t(member);
  return i < kHiiMemberCount ? kNames[i] : "?";
}

// Returns the status unchanged so that an entry point can pass its result through here. The
// observer runs last and sees the counters already updated. The member indexes calls_, so it has
// to be below kHiiMemberCount.
EFI_STATUS HiiDatabase::RecordCall(HiiMember member, EFI_STATUS status) {
  ++calls_[size_t(member)];
  if (status == EFI_UNSUPPORTED) unsupported_.push_back(member);
  if (observer_) observer_(member, status);
  return status;
}

void FillHiiProtocol(EFI_HII_PROTOCOL& protocol);  // hii_protocol.cpp

HiiDatabase::HiiDatabase(PoolHooks pool) : pool_(std::move(pool)), block_{} {
  FillHiiProtocol(block_.protocol);
  block_.signature = ProtocolBlock::kSignature;  // checked by FromProtocol
  block_.owner = this;
}

HiiDatabase::~HiiDatabase() = default;

HiiDatabase* HiiDatabase::FromProtocol(const EFI_HII_PROTOCOL* protocol) {
  if (!protocol) return nullptr;
  // The cast depends on the protocol being the first member of ProtocolBlock.
  const auto* block = reinterpret_cast<const ProtocolBlock*>(protocol);
  return block->signature == ProtocolBlock::kSignature ? block->owner : nullptr;
}

EFI_HII_PROTOCOL* HiiDatabase::Protocol() { return &block_.protocol; }

EFI_STATUS HiiDatabase::Install(EFI_BOOT_SERVICES* bs, EFI_HANDLE* handle) {
  if (!bs || !bs->InstallProtocolInterface) return EFI_INVALID_PARAMETER;
  // Stands in when the caller gives no handle. The handle used is not kept, so such a caller does
  // not learn it from here.
  EFI_HANDLE local = nullptr;
  EFI_HANDLE* target = handle ? handle : &local;
  return bs->InstallProtocolInterface(target, &kHiiProtocolGuid, EFI_NATIVE_INTERFACE, Protocol());
}

const Registration* HiiDatabase::Find(EFI_HII_HANDLE handle) const {
  // Handle 0 is never issued, and handle n lives in slot n - 1.
  if (handle == 0 || handle > registrations_.size()) return nullptr;
  return registrations_[handle - 1].get();
}

Registration* HiiDatabase::Find(EFI_HII_HANDLE handle) {
  // as_const selects the const overload; without it this function would call itself.
  return const_cast<Registration*>(std::as_const(*this).Find(handle));
}

// ---------------------------------------------------------------------------
// NewPack
// ---------------------------------------------------------------------------

EFI_STATUS HiiDatabase::NewPack(const EFI_HII_PACKAGES* packages, EFI_HII_HANDLE* handle) {
  if (!packages || !handle) return EFI_INVALID_PARAMETER;
  const UINTN count = packages->NumberOfPackages;
  if (count == 0 || count > kMaxPackagesPerList) return EFI_INVALID_PARAMETER;
  // The pack pointers follow the structure directly, so the readable memory must cover both. With
  // 8-byte pointers, three packs add 24 bytes.
  const size_t list_bytes = sizeof(EFI_HII_PACKAGES) + count * sizeof(void*);
  if (pool_.Readable(packages) < list_bytes) return EFI_INVALID_PARAMETER;
  auto* const* pointers =
      reinterpret_cast<EFI_HII_PACK_HEADER* const*>(reinterpret_cast<const uint8_t*>(packages) +
                                                    sizeof(EFI_HII_PACKAGES));
  std::vector<PackSource> sources(count);
  for (size_t i = 0; i < count; ++i) {
    sources[i].data = pointers[i];
    // A null pointer is passed on with nothing readable, and the other overload refuses the whole
    // list.
    sources[i].readable = pointers[i] ? pool_.Readable(pointers[i]) : 0;
  }
  return NewPack(packages->GuidId, sources, handle);
}

EFI_STATUS HiiDatabase::NewPack(const EFI_GUID* guid_id, std::span<const PackSource> packs,
                                EFI_HII_HANDLE* handle) {
  if (!handle || packs.empty() || packs.size() > kMaxPackagesPerList) return EFI_INVALID_PARAMETER;
  // Handles run from 1 to 0xFFFF; one more registration would need 0x10000.
  if (registrations_.size() >= 0xFFFF) return EFI_OUT_OF_RESOURCES;
  // The registration stays local until every pack is accepted, so an early return discards it and
  // leaves both the database and *handle as they were.
  auto reg = std::make_unique<Registration>();
  if (guid_id) {  // may point into a pack, at any alignment
    EFI_GUID g;
    std::memcpy(&g, guid_id, sizeof g);
    reg->list_guid = g;
  }

  std::vector<std::pair<const uint8_t*, const uint8_t*>> groups;  // string groups read so far
  for (const PackSource& source : packs) {
    const auto* p = static_cast<const uint8_t*>(source.data);
    if (!p) return EFI_INVALID_PARAMETER;
    // A list may point at each pack of a string group, but the first pointer already reads the
    // whole group. If a group at 0x1000 took 0x300 bytes, a pointer to 0x1200 is skipped and one
    // to 0x1300 is read as a new pack. Without this, the group's languages would be refused as
    // duplicates.
    if (std::any_of(groups.begin(), groups.end(),
                    [p](const auto& g) { return p >= g.first && p < g.second; }))
      continue;  // a pack of a group already read
    if (source.readable < sizeof(EFI_HII_PACK_HEADER)) return EFI_INVALID_PARAMETER;
    // The type follows the 4-byte length.
    const UINT16 type = Le16(p + 4);
    if (type == EFI_HII_STRING) {
      size_t consumed = 0;
      if (EFI_STATUS s = ParseStringGroup(p, source.readable, *reg, &consumed); IsError(s)) return s;
      groups.emplace_back(p, p + consumed);
      continue;
    }
    std::vector<uint8_t> bytes;
    if (EFI_STATUS s = CopyPack(p, source.readable, sizeof(EFI_HII_PACK_HEADER), bytes); IsError(s))
      return s;
    if (type == EFI_HII_IFR) {
      if (EFI_STATUS s = ParseFormPack(std::move(bytes), *reg); IsError(s)) return s;
    } else if (type == EFI_HII_VARIABLE) {
      if (EFI_STATUS s = CheckVariablePack(bytes); IsError(s)) return s;
      reg->variable_packs.push_back(std::move(bytes));
    } else {
      // Packs of other types are stored whole, header included, with only their length checked.
      reg->other_packs.emplace_back(type, std::move(bytes));
    }
  }
  // Find turns the handle back into this position, so the value must be taken just before the
  // push.
  reg->handle = EFI_HII_HANDLE(registrations_.size() + 1);
  *handle = reg->handle;
  registrations_.push_back(std::move(reg));
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------------------
// Strings and languages
// ---------------------------------------------------------------------------

EFI_STATUS HiiDatabase::NewString(const CHAR16* language, EFI_HII_HANDLE handle, STRING_REF* token,
                                  const CHAR16* text) {
  if (!language || !token || !text) return EFI_INVALID_PARAMETER;
  Registration* reg = Find(handle);
  if (!reg) return EFI_INVALID_PARAMETER;
  const size_t length = TextLength(text, kMaxTextUnits);
  if (length == SIZE_MAX) return EFI_INVALID_PARAMETER;
  // Text is stored per language, so a handle without string packs has nowhere to put it.
  if (reg->languages.empty()) return EFI_NOT_FOUND;

  StoredLanguage* only = nullptr;
  // Three spaces write the text to every language of the handle; otherwise only the named one
  // changes.
  if (!IsAllLanguages(language)) {
    if (TextLength(language, 3) < 3) return EFI_NOT_FOUND;
    only = reg->FindLanguage(std::u16string_view(language, 3));
    if (!only) return EFI_NOT_FOUND;
  }
  size_t target = *token;
  // Token 0 asks for a new token. With token_count 12 the text gets token 12 and the count becomes
  // 13; an empty table starts at 1, because 0 is the request itself.
  if (target == 0) target = std::max<size_t>(reg->token_count, 1);
  if (target > 0xFFFF) return EFI_OUT_OF_RESOURCES;

  const std::u16string value(text, length);
  auto write = [&](StoredLanguage& l) {
    // Tokens skipped by the growth stay without text: a list of 5 strings with target 8 grows to
    // 9, and 5 to 7 are empty.
    if (l.strings.size() <= target) l.strings.resize(target + 1);
    l.strings[target] = value;
  };
  if (only)
    write(*only);
  else
    for (StoredLanguage& l : reg->languages) write(l);
  // Overwriting an existing token must not lower the count, hence the maximum.
  reg->token_count = std::max(reg->token_count, target + 1);
  *token = STRING_REF(target);
  return EFI_SUCCESS;
}

namespace {
// An empty request or three spaces means the current language if this handle has it, else the
// first registered one. A named language gets no fallback. The result is null when nothing fits.
const StoredLanguage* ResolveLanguage(const Registration& reg, const std::u16string& current,
                                      std::u16string_view requested) {
  if (requested.empty() || requested == u"   ") {
    if (!current.empty())
      if (const StoredLanguage* l = reg.FindLanguage(current)) return l;
    return reg.languages.empty() ? nullptr : &reg.languages.front();
  }
  return reg.FindLanguage(requested);
}
}  // namespace

EFI_STATUS HiiDatabase::GetString(EFI_HII_HANDLE handle, STRING_REF token, bool raw,
                                  const CHAR16* language, UINTN* buffer_length, CHAR16* buffer) {
  if (!buffer_length) return EFI_INVALID_PARAMETER;
  const Registration* reg = Find(handle);
  if (!reg) return EFI_INVALID_PARAMETER;
  std::u16string_view requested;
  if (language) {
    if (TextLength(language, 3) < 3) return EFI_NOT_FOUND;
    requested = std::u16string_view(language, 3);
  }
  const StoredLanguage* l = ResolveLanguage(*reg, current_language_, requested);
  // A missing language, a token beyond this language's list and a token without text all give the
  // same status.
  if (!l || token >= l->strings.size() || !l->strings[token]) return EFI_NOT_FOUND;

  std::u16string text = *l->strings[token];
  // Glyph control units are removed before the size is computed, so the reported length matches
  // the text actually copied.
  if (!raw) std::erase_if(text, IsGlyphControl);
  // The size is in bytes and includes the terminator: a four-letter text needs (4 + 1) * 2 = 10.
  const UINTN needed = (text.size() + 1) * sizeof(CHAR16);
  // A null buffer works as a size query, whatever length is passed in.
  if (!buffer || *buffer_length < needed) {
    *buffer_length = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(buffer, text.c_str(), needed);
  *buffer_length = needed;
  return EFI_SUCCESS;
}

// Copies the text and its terminator into a pool buffer that passes to the caller. *out is written
// only on success.
EFI_STATUS HiiDatabase::PoolText(const std::u16string& text, CHAR16** out) const {
  const size_t bytes = (text.size() + 1) * sizeof(CHAR16);
  auto* p = static_cast<CHAR16*>(pool_.Allocate(bytes));
  if (!p) return EFI_OUT_OF_RESOURCES;
  std::memcpy(p, text.c_str(), bytes);
  *out = p;
  return EFI_SUCCESS;
}

EFI_STATUS HiiDatabase::GetPrimaryLanguages(EFI_HII_HANDLE handle, CHAR16** text) {
  if (!text) return EFI_INVALID_PARAMETER;
  const Registration* reg = Find(handle);
  if (!reg) return EFI_INVALID_PARAMETER;
  if (reg->languages.empty()) return EFI_NOT_FOUND;
  std::u16string codes;
  // Codes are joined without separators, so "eng" and "fra" become "engfra"; the reader splits
  // them every three units.
  for (const StoredLanguage& l : reg->languages) codes += l.code;
  return PoolText(codes, text);
}

EFI_STATUS HiiDatabase::GetSecondaryLanguages(EFI_HII_HANDLE handle, const CHAR16* primary,
                                              CHAR16** text) {
  if (!text) return EFI_INVALID_PARAMETER;
  const Registration* reg = Find(handle);
  if (!reg) return EFI_INVALID_PARAMETER;
  if (reg->languages.empty()) return EFI_NOT_FOUND;
  std::vector<std::u16string_view> excluded;
  if (primary) {
    const size_t length = TextLength(primary, 3 * kMaxPackagesPerList);
    if (length == SIZE_MAX) return EFI_INVALID_PARAMETER;
    // The views point into the caller's text and live only for this call. An incomplete code at
    // the end is ignored: "engfr" excludes only "eng".
    for (size_t i = 0; i + 3 <= length; i += 3) excluded.emplace_back(primary + i, 3);
  }
  std::u16string codes;
  for (const StoredLanguage& l : reg->languages)
    if (std::find(excluded.begin(), excluded.end(), l.code) == excluded.end()) codes += l.code;
  // If every language is excluded, the caller still gets success and an empty text to free.
  return PoolText(codes, text);
}

// ---------------------------------------------------------------------------
// Default images
// ---------------------------------------------------------------------------

EFI_STATUS HiiDatabase::GetDefaultImage(EFI_HII_HANDLE handle, UINTN default_mask,
                                        EFI_HII_VARIABLE_PACK_LIST** list) {
  if (!list) return EFI_INVALID_PARAMETER;
  const Registration* reg = Find(handle);
  if (!reg) return EFI_INVALID_PARAMETER;
  const auto& packs = reg->variable_packs;
  if (packs.empty()) return EFI_NOT_FOUND;

  // Rounds up to a multiple of 8: 13 becomes 16, and 16 stays 16.
  auto align8 = [](size_t n) { return (n + 7) & ~size_t(7); };
  const size_t nodes_bytes = (packs.size() + 1) * sizeof(EFI_HII_VARIABLE_PACK_LIST);
  size_t total = nodes_bytes;
  // The total follows the same steps as the copy loop below; a change to the layout has to be made
  // in both. Nodes and packs share one block, whose start is also the list returned, so freeing
  // the list frees the packs with it.
  for (const auto& p : packs) total = align8(total) + p.size();
  auto* block = static_cast<uint8_t*>(pool_.Allocate(total));
  if (!block) return EFI_OUT_OF_RESOURCES;

  auto* nodes = reinterpret_cast<EFI_HII_VARIABLE_PACK_LIST*>(block);
  size_t at = nodes_bytes;
  for (size_t i = 0; i < packs.size(); ++i) {
    at = align8(at);
    std::memcpy(block + at, packs[i].data(), packs[i].size());
    // The last pack's node links to the closing node, so two packs give three nodes.
    nodes[i].NextVariablePack = &nodes[i + 1];
    nodes[i].VariablePack = reinterpret_cast<EFI_HII_VARIABLE_PACK*>(block + at);
    at += packs[i].size();
  }
  nodes[packs.size()].NextVariablePack = nullptr;  // the closing node
  nodes[packs.size()].VariablePack = nullptr;
  *list = nodes;
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------------------
// UpdateForm
// ---------------------------------------------------------------------------

EFI_STATUS HiiDatabase::UpdateForm(EFI_HII_HANDLE handle, EFI_FORM_LABEL label, bool add_data,
                                   const EFI_HII_UPDATE_DATA* data) {
  if (!data) return EFI_INVALID_PARAMETER;
  Registration* reg = Find(handle);
  if (!reg) return EFI_INVALID_PARAMETER;
  if (!reg->form_set) return EFI_NOT_FOUND;
  FormSetData& form = *reg->form_set;
  const size_t limit = pool_.Readable(data);
  if (limit < kUpdateHeader) return EFI_INVALID_PARAMETER;

  // The header fields are read only after the header is known to be readable.
  const bool repoint = data->FormSetUpdate != 0;
  const UINT64 callback_handle = data->FormCallbackHandle;
  const UINT16 count = data->DataCount;
  // Run only on paths that succeed, so a rejected call leaves the callback handle unchanged. The
  // offset counts from the start of bytes because the FORM_SET is the first op-code.
  auto do_repoint = [&] {
    if (repoint)
      WriteLe(form.bytes.data() + ifr::kFormSetCallbackHandleOffset, 8, callback_handle);
  };

  auto slot = form.labels.find(label);
  if (slot == form.labels.end()) {
    // Without add_data, a call that only changes the callback handle may name a label the form set
    // lacks. Adding needs a real label.
    if (repoint && !add_data) {
      do_repoint();
      return EFI_SUCCESS;
    }
    return EFI_NOT_FOUND;
  }
  InsertedOps& inserted = slot->second.inserted;
  if (!add_data) {
    do_repoint();
    // Removal drops only op-codes that were inserted at this label; those of the registered form
    // pack remain.
    inserted.bytes.clear();
    inserted.offsets.clear();
    return EFI_SUCCESS;
  }

  const auto* ops = reinterpret_cast<const uint8_t*>(data) + kUpdateHeader;
  std::vector<uint32_t> offsets;
  size_t consumed = 0;
  std::string why;
  // Splits and checks exactly the announced op-codes before anything is stored, so malformed data
  // leaves the label as it was. The resulting offsets count from ops.
  if (!SplitOpCodes(ops, limit == kUnknownExtent ? kUnknownExtent : limit - kUpdateHeader, count,
                    offsets, &consumed, &why))
    return EFI_INVALID_PARAMETER;
  // Offsets are kept in 32 bits, so a label's inserted bytes may not outgrow that.
  if (inserted.bytes.size() + consumed > UINT32_MAX) return EFI_OUT_OF_RESOURCES;
  do_repoint();
  // Taken before the append. With 40 bytes already inserted, new offsets 0 and 6 are stored as 40
  // and 46, and additions follow earlier ones.
  const auto base = uint32_t(inserted.bytes.size());
  inserted.bytes.insert(inserted.bytes.end(), ops, ops + consumed);
  for (uint32_t o : offsets) inserted.offsets.push_back(base + o);
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------------------
// Read side
// ---------------------------------------------------------------------------

std::vector<EFI_HII_HANDLE> HiiDatabase::Handles() const {
  std::vector<EFI_HII_HANDLE> out;
  for (const auto& r : registrations_) out.push_back(r->handle);
  return out;
}

std::optional<HiiHandleInfo> HiiDatabase::HandleInfo(EFI_HII_HANDLE handle) const {
  const Registration* reg = Find(handle);
  if (!reg) return std::nullopt;
  HiiHandleInfo info;
  info.handle = reg->handle;
  info.package_list_guid = reg->list_guid;
  info.language_count = reg->languages.size();
  info.token_count = reg->token_count;
  info.variable_pack_count = reg->variable_packs.size();
  if (reg->form_set) {
    // ParseFormPack accepted the pack only with a FORM_SET as op-code 0. A handle without a form
    // set keeps the defaults of these fields.
    const std::span<const uint8_t> op = reg->form_set->Op(0);
    info.has_form_set = true;
    info.form_set_guid = *OpFieldGuid(op, "guid");
    info.title = STRING_REF(*OpFieldNumber(op, "form_set_title"));
    info.help = STRING_REF(*OpFieldNumber(op, "help"));
    info.callback_handle = *OpFieldNumber(op, "callback_handle");
    info.form_class = UINT16(*OpFieldNumber(op, "class"));
    info.sub_class = UINT16(*OpFieldNumber(op, "sub_class"));
    info.nv_data_size = UINT16(*OpFieldNumber(op, "nv_data_size"));
  }
  return info;
}

std::vector<HiiHandleInfo> HiiDatabase::HandleInfos() const {
  std::vector<HiiHandleInfo> out;
  for (const auto& r : registrations_) out.push_back(*HandleInfo(r->handle));
  return out;
}

std::vector<EFI_HII_HANDLE> HiiDatabase::FindFormSets(UINT16 form_class, UINT16 sub_class,
                                                      const EFI_GUID* guid) const {
  std::vector<EFI_HII_HANDLE> out;
  // Class and subclass must both match; a null guid accepts any form set of that class.
  for (const HiiHandleInfo& info : HandleInfos())
    if (info.has_form_set && info.form_class == form_class && info.sub_class == sub_class &&
        (!guid || info.form_set_guid == *guid))
      out.push_back(info.handle);
  return out;
}

namespace {
OpCodeView ViewOf(std::span<const uint8_t> op, bool inserted, EFI_FORM_LABEL label, size_t offset) {
  return OpCodeView{op, ifr::FindOp(op[0]), inserted, label, offset};
}

// For an inserted op-code the view's offset is its index within the label, not a byte position.
// The views point into the label's bytes, so a later UpdateForm on that label can invalidate them.
void AppendInserted(const InsertedOps& ops, EFI_FORM_LABEL label, std::vector<OpCodeView>& out) {
  for (size_t i = 0; i < ops.offsets.size(); ++i) {
    const uint32_t at = ops.offsets[i];
    out.push_back(ViewOf({ops.bytes.data() + at, ops.bytes[at + 1]}, true, label, i));
  }
}
}  // namespace

std::vector<OpCodeView> HiiDatabase::OpCodes(EFI_HII_HANDLE handle, bool with_insertions) const {
  std::vector<OpCodeView> out;
  const Registration* reg = Find(handle);
  if (!reg || !reg->form_set) return out;
  const FormSetData& form = *reg->form_set;
  out.reserve(form.offsets.size());
  for (size_t i = 0; i < form.offsets.size(); ++i) {
    const std::span<const uint8_t> op = form.Op(i);
    // Reported offsets count from the start of the pack, so the header that ParseFormPack removed
    // is added back.
    out.push_back(ViewOf(op, false, 0, sizeof(EFI_HII_PACK_HEADER) + form.offsets[i]));
    if (!with_insertions || op[0] != ifr::LABEL) continue;
    const EFI_FORM_LABEL id = Le16(op.data() + 2);
    // Each LABEL in the stream was entered in labels during parsing, so the lookup finds it.
    const LabelSlot& slot = form.labels.at(id);
    // Inserted op-codes come right after the first LABEL with their id; a repeated label adds
    // nothing.
    if (slot.position == i) AppendInserted(slot.inserted, id, out);
  }
  return out;
}

std::vector<LabelView> HiiDatabase::Labels(EFI_HII_HANDLE handle) const {
  std::vector<LabelView> out;
  const Registration* reg = Find(handle);
  if (!reg || !reg->form_set) return out;
  const FormSetData& form = *reg->form_set;
  // Every LABEL op-code gets a view, repeats included, but only the first of an id carries the
  // insertions. Positions count registered op-codes only.
  for (size_t position : form.label_positions) {
    const EFI_FORM_LABEL id = Le16(form.Op(position).data() + 2);
    LabelView view{id, position, {}};
    const LabelSlot& slot = form.labels.at(id);
    if (slot.position == position) AppendInserted(slot.inserted, id, view.inserted);
    out.push_back(std::move(view));
  }
  return out;
}

std::optional<LabelView> HiiDatabase::Label(EFI_HII_HANDLE handle, EFI_FORM_LABEL label) const {
  const Registration* reg = Find(handle);
  if (!reg || !reg->form_set) return std::nullopt;
  auto it = reg->form_set->labels.find(label);
  if (it == reg->form_set->labels.end()) return std::nullopt;
  LabelView view{label, it->second.position, {}};
  AppendInserted(it->second.inserted, label, view.inserted);
  return view;
}

// Turns the op-code list into one range per FORM, with indexes into that list. A FORM at 1 with
// its END_FORM at 6 gives the range 1 to 6, where the end is the index of the END_FORM itself.
std::vector<FormRange> HiiDatabase::Forms(EFI_HII_HANDLE handle) const {
  std::vector<FormRange> out;
  const std::vector<OpCodeView> ops = OpCodes(handle);
  std::optional<FormRange> open;
  for (size_t i = 0; i < ops.size(); ++i) {
    if (ops[i].Number() == ifr::FORM) {
      // A FORM that begins before the previous one was closed ends that one at its own index.
      if (open) {
        open->end = i;
        out.push_back(*open);
      }
      // The provisional end is the list's size, which stands if neither an END_FORM nor another
      // FORM follows.
      open = FormRange{UINT16(ops[i].Field("form_id").value_or(0)),
                       STRING_REF(ops[i].Field("form_title").value_or(0)), i, ops.size()};
    } else if (ops[i].Number() == ifr::END_FORM && open) {
      open->end = i;
      out.push_back(*open);
      open.reset();
    }
  }
  if (open) out.push_back(*open);
  return out;
}

std::vector<HiiLanguage> HiiDatabase::Languages(EFI_HII_HANDLE handle) const {
  std::vector<HiiLanguage> out;
  if (const Registration* reg = Find(handle))
    for (const StoredLanguage& l : reg->languages) out.push_back({l.code, l.name, l.attributes});
  return out;
}

size_t HiiDatabase::TokenCount(EFI_HII_HANDLE handle) const {
  const Registration* reg = Find(handle);
  return reg ? reg->token_count : 0;
}

// Unlike GetString, this returns the stored text with its glyph control units. An empty language
// selects the fallback of ResolveLanguage.
std::optional<std::u16string> HiiDatabase::String(EFI_HII_HANDLE handle, STRING_REF token,
                                                  std::u16string_view language) const {
  const Registration* reg = Find(handle);
  if (!reg) return std::nullopt;
  const StoredLanguage* l = ResolveLanguage(*reg, current_language_, language);
  if (!l || token >= l->strings.size()) return std::nullopt;
  return l->strings[token];
}

std::vector<std::optional<std::u16string>> HiiDatabase::Strings(
    EFI_HII_HANDLE handle, std::u16string_view language) const {
  const Registration* reg = Find(handle);
  if (!reg) return {};
  const StoredLanguage* l = ResolveLanguage(*reg, current_language_, language);
  if (!l) return {};
  std::vector<std::optional<std::u16string>> out = l->strings;
  // Pads a shorter language with empty entries so that the result covers every token of the
  // handle: 5 strings under a count of 9 give 4 empty ones at the end. It never cuts, as the count
  // is at least the longest list.
  out.resize(reg->token_count);
  return out;
}

// The spans point at the stored packs, headers included, and are not copies.
std::vector<std::span<const uint8_t>> HiiDatabase::VariablePacks(EFI_HII_HANDLE handle) const {
  std::vector<std::span<const uint8_t>> out;
  if (const Registration* reg = Find(handle))
    for (const auto& p : reg->variable_packs) out.emplace_back(p);
  return out;
}

std::vector<RawPackView> HiiDatabase::OtherPacks(EFI_HII_HANDLE handle) const {
  std::vector<RawPackView> out;
  if (const Registration* reg = Find(handle))
    for (const auto& [type, bytes] : reg->other_packs) out.push_back({type, bytes});
  return out;
}

// Applies to all handles and is not checked; a handle lacking this language falls back to its
// first one.
void HiiDatabase::SetCurrentLanguage(std::u16string code) { current_language_ = std::move(code); }

std::u16string HiiDatabase::CurrentLanguage(EFI_HII_HANDLE handle) const {
  const Registration* reg = Find(handle);
  if (!reg) return {};
  // Gives the language lookups would really use on this handle, which can differ from the one set.
  // The result is empty for an unknown handle or one without languages.
  const StoredLanguage* l = ResolveLanguage(*reg, current_language_, {});
  return l ? l->code : std::u16string();
}

}  // namespace sim
