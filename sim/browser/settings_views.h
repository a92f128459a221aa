// The settings-file core's view of a boot (settings/form_view.h): the
// registered form sets as the browser reads them, in page order (by class,
// then handle), their texts, and the browser's working copies of their
// variable stores as the record, so that an import's values go into the
// working copy and a browser save (Save, as F10) stores them.
//
//   sim::browser::SettingsViews views(browser, field_names);
//   settings::BuildDocument(views.sets(), views.count(), views.texts(), u"eng", arena, &doc);
//
// The op-code views stay valid while no callback or UpdateForm changes
// the form sets; the record while the working copies are not discarded.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "settings/form_view.h"
#include "settings/memory.h"
#include "sim/browser/browser.h"

namespace sim::browser {

// The name of a field of a variable store (name, GUID), or null.
using FieldNames = std::function<const char*(const std::u16string& store, const EFI_GUID& guid, UINT16 offset,
                                             UINT8 width)>;

class SettingsViews {
 public:
  explicit SettingsViews(Browser& browser, FieldNames names = {});
  SettingsViews(const SettingsViews&) = delete;
  SettingsViews& operator=(const SettingsViews&) = delete;

  const settings::FormSetView* sets() const { return views_.data(); }
  size_t count() const { return views_.size(); }
  const settings::TextSource& texts() const { return texts_; }
  const std::vector<FormSetModel>& form_sets() const { return form_sets_; }

 private:
  static BOOLEAN Text(VOID* context, UINTN form_set, settings::STRING_REF token, const CHAR16* language,
                      const CHAR16** text, UINTN* length);
  static BOOLEAN HasLanguage(VOID* context, UINTN form_set, const CHAR16* language);
  static const char* FieldName(VOID* context, UINTN form_set, UINT16 var_id, UINT16 offset, UINT8 width);

  Browser& browser_;
  FieldNames names_;
  std::vector<FormSetModel> form_sets_;
  std::vector<std::vector<settings::OpCodeRef>> ops_, registered_;
  std::vector<std::vector<settings::VarStoreRef>> stores_;
  std::vector<settings::FormSetView> views_;
  settings::TextSource texts_{};
  std::u16string text_;  // the last text handed out
};

// The settings core's memory from the host's heap.
settings::Memory HostMemory();

}  // namespace sim::browser
