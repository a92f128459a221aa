// The setup browser's engine, shared by `setupsim show`, `browse`, `run`
// and `export`: it sees the form sets only through the boot's simulated HII
// database (the registered op-codes, UpdateForm's insertions and the string
// tokens as the driver last wrote them), evaluates suppress and grayout
// conditions on its working copies of the form sets' variables, and keeps
// those copies apart from the stored variables until Save.
//
//   sim::browser::Browser browser(boot);
//   for (const auto& set : browser.FormSets()) {
//     const Page page = browser.BuildPage(set, set.forms[0]);
//     ...
//   }
//   browser.Callback(handle, key, u"typed text");  // as the browser calls it
//   browser.Save();                               // F10
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/hii.h"
#include "sim/browser/form_model.h"
#include "sim/browser/working_copy.h"

namespace sim {
class Boot;
class HiiDatabase;
}  // namespace sim

namespace sim::browser {

enum class LineKind {
  Heading,   // a subtitle or banner
  Text,      // a TEXT or INVENTORY: prompt and second column
  Link,      // a REF to another form
  Question,  // a choice, checkbox, number, date, time, string or password
  Action,    // an interactive TEXT, or a save / restore-defaults button
};

struct Line {
  LineKind kind = LineKind::Text;
  ItemKind item_kind = ItemKind::Other;
  size_t item = 0;     // index into the form's items
  std::string prompt;  // UTF-8, control characters removed
  std::string value;   // second column: text_two, or the question's current value
  std::string help;
  bool grayed = false;
  bool selectable = false;  // the cursor may rest here (not for greyed lines)
  bool inserted = false;    // placed by UpdateForm
  UINT16 key = 0;
  UINT16 target_form = 0;  // links
};

struct Page {
  EFI_HII_HANDLE handle = 0;
  UINT16 form_id = 0;
  std::string title;
  std::vector<Line> lines;  // suppressed items are left out
};

struct CallbackAnswer {
  bool reached = false;  // a form-callback interface was found and called
  std::string problem;   // why it was not reached
  EFI_STATUS status = 0;
  bool packet = false;              // the callback handed back a packet
  std::optional<char16_t> letter;   // its status letter, if it wrote one
  // "S", ..., or "none" (no letter, no packet, or not reached).
  std::string LetterText() const;
};

// A token's text as the browser shows it in `language` (empty: the
// database's current language): glyph controls dropped, control characters
// turned into blanks, UTF-8; texts missing in the language come from the
// current language, else the handle's first language that has one. Empty
// for token 0 or a missing text. RawDisplayText: the stored text it is made
// from.
std::optional<std::u16string> RawDisplayText(const HiiDatabase& db, std::u16string_view language,
                                             EFI_HII_HANDLE handle, STRING_REF token);
std::string DisplayText(const HiiDatabase& db, std::u16string_view language, EFI_HII_HANDLE handle,
                        STRING_REF token);

// What the browser tells the user for an answer letter ("" for none).
std::string AnswerMessage(const CallbackAnswer& answer);

class Browser {
 public:
  explicit Browser(Boot& boot);

  Boot& boot() { return boot_; }
  // The boot's simulated HII database (found through the installed HII
  // protocol), or null when the boot has none.
  HiiDatabase* Database() const;

  // Every registered form set, by class, then handle.
  std::vector<FormSetModel> FormSets() const;
  // The same without their forms (ReadFormSetHeader), for callers that only
  // pick a form set and reach its working copy.
  std::vector<FormSetModel> FormSetHeaders() const;
  std::optional<FormSetModel> FormSet(EFI_HII_HANDLE handle) const;

  // Display language: a three-letter code; texts missing in it come from
  // the handle's first language. Empty: the database's current language.
  // Also becomes the database's current language (what GetString answers
  // a driver that names no language).
  void SetLanguage(std::u16string code);
  const std::u16string& language() const { return language_; }
  // A token's text for display: glyph controls dropped, control characters
  // turned into blanks, UTF-8. Empty for token 0 or a missing text.
  std::string Text(EFI_HII_HANDLE handle, STRING_REF token) const;
  std::optional<std::u16string> RawText(EFI_HII_HANDLE handle, STRING_REF token) const;

  // --- Working copies and questions ---------------------------------------
  WorkingCopies& working() { return working_; }
  // The working copy holding a variable store of the form set; null for a
  // store the form set does not declare.
  WorkingCopy* Store(const FormSetModel& set, UINT16 var_id);
  // The form set's own variable ("Setup"), at least NvDataSize bytes.
  WorkingCopy& SetupCopy(const FormSetModel& set);
  // `width` bytes (0 counts as 1, at most 8) at `offset` of a store's
  // working copy, as conditions read them; nullopt past the store's end or
  // for a store the form set does not declare.
  std::optional<UINT64> Read(const FormSetModel& set, UINT16 var_id, UINT16 offset, UINT8 width);
  std::optional<UINT64> Value(const FormSetModel& set, const Item& item);
  bool SetValue(const FormSetModel& set, const Item& item, UINT64 value);
  // A string question's text (width bytes of UCS-2 at its offset).
  std::u16string StringValue(const FormSetModel& set, const Item& item);
  bool SetStringValue(const FormSetModel& set, const Item& item, std::u16string_view text);

  // Whether a condition's expression holds on the working copies; nullopt
  // when it cannot be evaluated.
  std::optional<bool> Holds(const FormSetModel& set, size_t condition);
  bool Suppressed(const FormSetModel& set, const std::vector<size_t>& conditions);
  bool Grayed(const FormSetModel& set, const std::vector<size_t>& conditions);
  bool Suppressed(const FormSetModel& set, const Item& item) { return Suppressed(set, item.conditions); }
  bool Grayed(const FormSetModel& set, const Item& item) { return Grayed(set, item.conditions); }
  // The options of a choice that are not suppressed.
  std::vector<const Option*> VisibleOptions(const FormSetModel& set, const Item& item);
  // The current value as the browser shows it ("Enabled", "[X]", "42").
  std::string ValueText(const FormSetModel& set, const Item& item);

  // --- Pages ------------------------------------------------------------------
  Page BuildPage(const FormSetModel& set, const Form& form);

  // --- Actions ----------------------------------------------------------------
  // Calls the form set's callback as the browser does: through the
  // form-callback interface on the form set's current callback handle, with
  // a data array whose first member points to the working copy of the form
  // set's variable and whose typed text starts at byte 16. The packet, if
  // any, goes back to the boot's pool.
  CallbackAnswer Callback(EFI_HII_HANDLE handle, UINT16 key, std::u16string_view text = {});
  // After the user changed a question: calls the callback when the question
  // is interactive (with the key of the chosen option for a choice whose
  // option has one); nullopt when nothing was called.
  std::optional<CallbackAnswer> AfterChange(const FormSetModel& set, const Item& item,
                                            std::u16string_view text = {});
  // Sets every question of the form set that has a default to it (the
  // option flagged default, a checkbox's default flag, a number's default
  // within its range); no callback runs.
  void LoadDefaults(const FormSetModel& set);
  std::vector<SavedVariable> Save() { return working_.Save(); }
  void Discard() { working_.Discard(); }
  bool Dirty() const { return working_.Dirty(); }

 private:
  Boot& boot_;
  WorkingCopies working_;
  std::u16string language_;
};

}  // namespace sim::browser
