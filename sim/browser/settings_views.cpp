#include "sim/browser/settings_views.h"

#include <cstdlib>

#include "sim/hii/hii_database.h"

namespace sim::browser {

namespace {

std::vector<settings::OpCodeRef> Refs(const std::vector<OpCodeView>& ops) {
  std::vector<settings::OpCodeRef> refs;
  refs.reserve(ops.size());
  for (const OpCodeView& op : ops) refs.push_back({op.bytes.data(), op.bytes.size()});
  return refs;
}

}  // namespace

SettingsViews::SettingsViews(Browser& browser, FieldNames names) : browser_(browser), names_(std::move(names)) {
  const HiiDatabase* db = browser.Database();
  if (db) form_sets_ = browser.FormSets();
  // Every working copy first: taking a later one may grow an earlier one.
  for (const FormSetModel& set : form_sets_)
    for (const VarStore& store : set.var_stores) (void)browser.Store(set, store.id);
  for (const FormSetModel& set : form_sets_) {
    ops_.push_back(Refs(db->OpCodes(set.handle)));
    registered_.push_back(Refs(db->OpCodes(set.handle, /*with_insertions=*/false)));
    std::vector<settings::VarStoreRef> stores;
    for (const VarStore& store : set.var_stores) {
      WorkingCopy* copy = browser.Store(set, store.id);
      stores.push_back({store.id, store.name.c_str(), copy->data.data(), copy->data.size()});
    }
    stores_.push_back(std::move(stores));
  }
  for (size_t i = 0; i < form_sets_.size(); ++i) {
    const FormSetModel& set = form_sets_[i];
    views_.push_back(settings::FormSetView{set.form_class, set.sub_class, set.guid, set.title, ops_[i].data(),
                                           ops_[i].size(), registered_[i].data(), registered_[i].size(),
                                           stores_[i].data(), stores_[i].size()});
  }
  texts_ = settings::TextSource{this, &Text, &HasLanguage, &FieldName};
}

BOOLEAN SettingsViews::Text(VOID* context, UINTN form_set, settings::STRING_REF token, const CHAR16* language,
                            const CHAR16** text, UINTN* length) {
  auto* self = static_cast<SettingsViews*>(context);
  const EFI_HII_HANDLE handle = self->form_sets_[form_set].handle;
  std::optional<std::u16string> found;
  if (const HiiDatabase* db = self->browser_.Database(); db && language && *language)
    found = db->String(handle, token, language);
  if (!found) found = self->browser_.RawText(handle, token);  // the language the pages fall back to
  if (!found) return kFalse;
  self->text_ = std::move(*found);
  *text = self->text_.c_str();
  *length = self->text_.size();
  return kTrue;
}

BOOLEAN SettingsViews::HasLanguage(VOID* context, UINTN form_set, const CHAR16* language) {
  auto* self = static_cast<SettingsViews*>(context);
  const HiiDatabase* db = self->browser_.Database();
  if (!db || !language) return kFalse;
  for (const HiiLanguage& l : db->Languages(self->form_sets_[form_set].handle))
    if (l.code == language) return kTrue;
  return kFalse;
}

const char* SettingsViews::FieldName(VOID* context, UINTN form_set, UINT16 var_id, UINT16 offset, UINT8 width) {
  auto* self = static_cast<SettingsViews*>(context);
  if (!self->names_) return nullptr;
  const VarStore* store = self->form_sets_[form_set].FindVarStore(var_id);
  return store ? self->names_(store->name, store->guid, offset, width) : nullptr;
}

settings::Memory HostMemory() {
  return settings::Memory{nullptr, [](VOID*, UINTN size) -> VOID* { return std::malloc(size); },
                          [](VOID*, VOID* block) { std::free(block); }};
}

}  // namespace sim::browser
