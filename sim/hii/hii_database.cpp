#include "sim/hii/hii_database.h"

#include <cstdlib>
#include <utility>

namespace sim {

namespace {

using hii_core::Language;
using hii_core::Registration;

// The core's memory over the pool hooks.
void* Store(void* context, size_t size) { return static_cast<PoolHooks*>(context)->StoreAllocate(size); }
void Release(void* context, void* block) { static_cast<PoolHooks*>(context)->StoreFree(block); }
void* HandOut(void* context, size_t size) { return static_cast<PoolHooks*>(context)->Allocate(size); }
size_t Readable(void* context, const void* p) { return static_cast<PoolHooks*>(context)->Readable(p); }

std::span<const uint8_t> OpSpan(const UINT8* op) { return {op, op[1]}; }

OpCodeView ViewOf(std::span<const uint8_t> op, bool inserted, EFI_FORM_LABEL label, size_t offset) {
  return OpCodeView{op, ifr::FindOp(op[0]), inserted, label, offset};
}

void AppendInserted(const hii_core::InsertedOps& ops, EFI_FORM_LABEL label, std::vector<OpCodeView>& out) {
  for (size_t i = ops.Head; i < ops.Offsets.Count; ++i)
    out.push_back(ViewOf(OpSpan(ops.Op(i)), true, label, i - ops.Head));
}

EFI_FORM_LABEL LabelId(const UINT8* op) { return hii_core::Le16(op + 2); }

std::optional<std::u16string> TextOf(const Language& l, size_t token) {
  const CHAR16* text = nullptr;
  size_t length = 0;
  if (!hii_core::TokenText(l, token, &text, &length)) return std::nullopt;
  return std::u16string(text, length);
}

}  // namespace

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

// ---------------------------------------------------------------------------
// Construction and calls
// ---------------------------------------------------------------------------

HiiDatabase::HiiDatabase(PoolHooks pool) : pool_(std::move(pool)) {
  hii_core::Init(&core_, hii_core::Memory{&pool_, Store, Release, HandOut, Readable});
  core_.Observer = ObserveCall;
  core_.ObserverContext = this;
  core_.User = this;
}

HiiDatabase::~HiiDatabase() { hii_core::Destroy(&core_); }

void HiiDatabase::ObserveCall(void* context, HiiMember member, EFI_STATUS status) {
  auto* self = static_cast<HiiDatabase*>(context);
  ++self->calls_[size_t(member)];
  if (status == EFI_UNSUPPORTED) self->unsupported_.push_back(member);
  if (self->observer_) self->observer_(member, status);
}

HiiDatabase* HiiDatabase::FromProtocol(const EFI_HII_PROTOCOL* protocol) {
  const hii_core::Database* core = hii_core::FromProtocol(protocol);
  return core ? static_cast<HiiDatabase*>(core->User) : nullptr;
}

EFI_HII_PROTOCOL* HiiDatabase::Protocol() { return hii_core::Protocol(&core_); }

EFI_STATUS HiiDatabase::Install(EFI_BOOT_SERVICES* bs, EFI_HANDLE* handle) {
  if (!bs || !bs->InstallProtocolInterface) return EFI_INVALID_PARAMETER;
  // Stands in when the caller gives no handle. The handle used is not kept, so such a caller does
  // not learn it from here.
  EFI_HANDLE local = nullptr;
  EFI_HANDLE* target = handle ? handle : &local;
  return bs->InstallProtocolInterface(target, &kHiiProtocolGuid, EFI_NATIVE_INTERFACE, Protocol());
}

// ---------------------------------------------------------------------------
// The members
// ---------------------------------------------------------------------------

EFI_STATUS HiiDatabase::NewPack(const EFI_HII_PACKAGES* packages, EFI_HII_HANDLE* handle) {
  return hii_core::NewPack(&core_, packages, handle);
}

EFI_STATUS HiiDatabase::NewPack(const EFI_GUID* guid_id, std::span<const PackSource> packs, EFI_HII_HANDLE* handle) {
  std::vector<hii_core::PackSource> sources;
  sources.reserve(packs.size());
  for (const PackSource& p : packs) sources.push_back({p.data, p.readable});
  return hii_core::NewPack(&core_, guid_id, sources.data(), sources.size(), handle);
}

EFI_STATUS HiiDatabase::NewString(const CHAR16* language, EFI_HII_HANDLE handle, STRING_REF* token,
                                  const CHAR16* text) {
  return hii_core::NewString(&core_, language, handle, token, text);
}

EFI_STATUS HiiDatabase::GetString(EFI_HII_HANDLE handle, STRING_REF token, bool raw, const CHAR16* language,
                                  UINTN* buffer_length, CHAR16* buffer) {
  return hii_core::GetString(&core_, handle, token, raw, language, buffer_length, buffer);
}

EFI_STATUS HiiDatabase::GetPrimaryLanguages(EFI_HII_HANDLE handle, CHAR16** text) {
  return hii_core::GetPrimaryLanguages(&core_, handle, text);
}

EFI_STATUS HiiDatabase::GetSecondaryLanguages(EFI_HII_HANDLE handle, const CHAR16* primary, CHAR16** text) {
  return hii_core::GetSecondaryLanguages(&core_, handle, primary, text);
}

EFI_STATUS HiiDatabase::GetDefaultImage(EFI_HII_HANDLE handle, UINTN default_mask,
                                        EFI_HII_VARIABLE_PACK_LIST** list) {
  return hii_core::GetDefaultImage(&core_, handle, default_mask, list);
}

EFI_STATUS HiiDatabase::UpdateForm(EFI_HII_HANDLE handle, EFI_FORM_LABEL label, bool add_data,
                                   const EFI_HII_UPDATE_DATA* data) {
  return hii_core::UpdateForm(&core_, handle, label, add_data, data);
}

// ---------------------------------------------------------------------------
// Read side
// ---------------------------------------------------------------------------

std::vector<EFI_HII_HANDLE> HiiDatabase::Handles() const {
  std::vector<EFI_HII_HANDLE> out;
  for (const Registration* r : core_.Registrations) out.push_back(r->Handle);
  return out;
}

std::optional<HiiHandleInfo> HiiDatabase::HandleInfo(EFI_HII_HANDLE handle) const {
  const Registration* reg = Find(handle);
  if (!reg) return std::nullopt;
  HiiHandleInfo info;
  info.handle = reg->Handle;
  if (reg->HasListGuid) info.package_list_guid = reg->ListGuid;
  info.language_count = reg->Languages.Count;
  info.token_count = reg->TokenCount;
  info.variable_pack_count = reg->VariablePacks.Count;
  if (reg->HasFormSet) {
    const std::span<const uint8_t> op = OpSpan(reg->Form.Op(0));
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
  for (const Registration* r : core_.Registrations) out.push_back(*HandleInfo(r->Handle));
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

std::vector<OpCodeView> HiiDatabase::OpCodes(EFI_HII_HANDLE handle, bool with_insertions) const {
  std::vector<OpCodeView> out;
  const Registration* reg = Find(handle);
  if (!reg || !reg->HasFormSet) return out;
  const hii_core::FormSet& form = reg->Form;
  out.reserve(form.Offsets.Count);
  for (size_t i = 0; i < form.Offsets.Count; ++i) {
    const UINT8* op = form.Op(i);
    out.push_back(ViewOf(OpSpan(op), false, 0, sizeof(EFI_HII_PACK_HEADER) + form.Offsets[i]));
    if (!with_insertions || op[0] != ifr::LABEL) continue;
    const hii_core::LabelSlot* slot = hii_core::FindLabel(form, LabelId(op));
    if (slot->Position == i) AppendInserted(slot->Inserted, slot->Label, out);
  }
  return out;
}

std::vector<LabelView> HiiDatabase::Labels(EFI_HII_HANDLE handle) const {
  std::vector<LabelView> out;
  const Registration* reg = Find(handle);
  if (!reg || !reg->HasFormSet) return out;
  const hii_core::FormSet& form = reg->Form;
  for (const UINT32 position : form.LabelPositions) {
    const EFI_FORM_LABEL id = LabelId(form.Op(position));
    LabelView view{id, position, {}};
    const hii_core::LabelSlot* slot = hii_core::FindLabel(form, id);
    if (slot->Position == position) AppendInserted(slot->Inserted, id, view.inserted);
    out.push_back(std::move(view));
  }
  return out;
}

std::optional<LabelView> HiiDatabase::Label(EFI_HII_HANDLE handle, EFI_FORM_LABEL label) const {
  const Registration* reg = Find(handle);
  if (!reg || !reg->HasFormSet) return std::nullopt;
  const hii_core::LabelSlot* slot = hii_core::FindLabel(reg->Form, label);
  if (!slot) return std::nullopt;
  LabelView view{label, slot->Position, {}};
  AppendInserted(slot->Inserted, label, view.inserted);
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
    for (const Language& l : reg->Languages)
      out.push_back({std::u16string(l.Code, 3), std::u16string(l.Name ? l.Name : u"", l.NameLength), l.Attributes});
  return out;
}

size_t HiiDatabase::TokenCount(EFI_HII_HANDLE handle) const {
  const Registration* reg = Find(handle);
  return reg ? reg->TokenCount : 0;
}

const Language* HiiDatabase::Resolve(const Registration& reg, std::u16string_view language) const {
  if (language.empty()) return hii_core::ResolveLanguage(&core_, reg, nullptr);
  if (language.size() != 3) return nullptr;  // every language's code has three letters
  return hii_core::ResolveLanguage(&core_, reg, language.data());
}

std::optional<std::u16string> HiiDatabase::String(EFI_HII_HANDLE handle, STRING_REF token,
                                                  std::u16string_view language) const {
  const Registration* reg = Find(handle);
  if (!reg) return std::nullopt;
  const Language* l = Resolve(*reg, language);
  if (!l) return std::nullopt;
  return TextOf(*l, token);
}

std::vector<std::optional<std::u16string>> HiiDatabase::Strings(EFI_HII_HANDLE handle,
                                                                 std::u16string_view language) const {
  const Registration* reg = Find(handle);
  if (!reg) return {};
  const Language* l = Resolve(*reg, language);
  if (!l) return {};
  std::vector<std::optional<std::u16string>> out(reg->TokenCount);
  for (size_t token = 0; token < out.size(); ++token) out[token] = TextOf(*l, token);
  return out;
}

std::vector<std::span<const uint8_t>> HiiDatabase::VariablePacks(EFI_HII_HANDLE handle) const {
  std::vector<std::span<const uint8_t>> out;
  if (const Registration* reg = Find(handle))
    for (const hii_core::Blob& p : reg->VariablePacks) out.emplace_back(p.Bytes, p.Size);
  return out;
}

std::vector<RawPackView> HiiDatabase::OtherPacks(EFI_HII_HANDLE handle) const {
  std::vector<RawPackView> out;
  if (const Registration* reg = Find(handle))
    for (const hii_core::Blob& p : reg->OtherPacks) out.push_back({p.Type, {p.Bytes, p.Size}});
  return out;
}

void HiiDatabase::SetCurrentLanguage(std::u16string code) {
  // Only a three-letter code can name a language; any other makes every
  // handle use its first, as no language is set.
  hii_core::SetCurrentLanguage(&core_, code.size() == 3 ? code.data() : nullptr);
}

std::u16string HiiDatabase::CurrentLanguage(EFI_HII_HANDLE handle) const {
  const Registration* reg = Find(handle);
  if (!reg) return {};
  const Language* l = hii_core::ResolveLanguage(&core_, *reg, nullptr);
  return l ? std::u16string(l->Code, 3) : std::u16string();
}

}  // namespace sim
