/*
 * Turns the running boot's HII database into pages of text lines and carries edits and key presses
 * to the driver. Form sets are read from the database on request, while question values live in
 * working copies shared by the value readers, the setters and the condition checks, so an edit
 * affects visibility, graying and page text at the next read. BuildPage joins the two. After
 * storing a new value a caller uses AfterChange, which picks the key and goes through Callback;
 * that lends the driver the Setup copy, runs deferred platform work and then reads the answer
 * packet.
 */
#include "sim/browser/browser.h"

#include <algorithm>
#include <cstring>

#include <sodium.h>

#include "firmware/shared/bridge/answers.h"
#include "services/guids.h"
#include "sim/boot.h"
#include "sim/hii/hii_database.h"
#include "sim/hii/ifr_stream.h"
#include "sim/text.h"

namespace sim::browser {

std::string CallbackAnswer::LetterText() const {
  if (!letter) return "none";
  // The narrowing cast loses nothing for answers from Callback, which stores only letters in A-Z
  // and a-z.
  return std::string(1, char(*letter));
}

std::string AnswerMessage(const CallbackAnswer& answer) {
  if (!answer.letter) return "";
  // The one table of answers, which the real-firmware bridge shows too.
  const size_t index = bridge::AnswerIndex(*answer.letter);
  // An index at or past the table's last entry gets the generic text: with 5 entries, index 3 is
  // taken from the table and index 4 is not.
  if (index + 1 < bridge::kAnswerCount) return bridge::kAnswers[index].English;
  return std::string("Answer ") + char(*answer.letter) + ".";
}

Browser::Browser(Boot& boot) : boot_(boot), working_(boot) {}

// Searches the installed protocols on each call instead of keeping a pointer. An interface that
// FromProtocol does not recognise is passed over, and callers must handle null, which means that
// no database was found.
HiiDatabase* Browser::Database() const {
  for (const ProtocolInstance& p : boot_.protocols().InstancesOf(kHiiProtocolGuid))
    if (HiiDatabase* db = HiiDatabase::FromProtocol(static_cast<const EFI_HII_PROTOCOL*>(p.interface)))
      return db;
  return nullptr;
}

namespace {

std::vector<FormSetModel> ReadAll(const HiiDatabase* db,
                                  std::optional<FormSetModel> (*read)(const HiiDatabase&, EFI_HII_HANDLE)) {
  std::vector<FormSetModel> out;
  if (!db) return out;
  for (EFI_HII_HANDLE h : db->Handles())
    if (auto m = read(*db, h)) out.push_back(std::move(*m));
  // The sort must be stable so that form sets of equal class keep the order of Handles(): classes
  // 2, 0, 2 become 0, 2, 2 with the two 2s in their first order.
  std::stable_sort(out.begin(), out.end(), [](const FormSetModel& a, const FormSetModel& b) {
    return a.form_class < b.form_class;
  });
  return out;
}

}  // namespace

std::vector<FormSetModel> Browser::FormSets() const { return ReadAll(Database(), &ReadFormSet); }

std::vector<FormSetModel> Browser::FormSetHeaders() const { return ReadAll(Database(), &ReadFormSetHeader); }

std::optional<FormSetModel> Browser::FormSet(EFI_HII_HANDLE handle) const {
  const HiiDatabase* db = Database();
  if (!db) return std::nullopt;
  return ReadFormSet(*db, handle);
}

void Browser::SetLanguage(std::u16string code) {
  // The code is kept even when no database is found; Text and RawText pass it with each lookup, so
  // it still counts once there is one.
  language_ = std::move(code);
  if (HiiDatabase* db = Database()) db->SetCurrentLanguage(language_);
}

std::optional<std::u16string> RawDisplayText(const HiiDatabase& db, std::u16string_view language,
                                             EFI_HII_HANDLE handle, STRING_REF token) {
  // Token 0 means no text. Otherwise the requested language is tried first, then the database's
  // current one, then the rest, so a partly translated form set still shows something.
  if (token == 0) return std::nullopt;
  if (!language.empty())
    if (auto t = db.String(handle, token, language)) return t;
  if (auto t = db.String(handle, token)) return t;
  // The current language lacks the token: the first language that has it.
  for (const HiiLanguage& l : db.Languages(handle))
    if (auto t = db.String(handle, token, l.code)) return t;
  return std::nullopt;
}

std::string DisplayText(const HiiDatabase& db, std::u16string_view language, EFI_HII_HANDLE handle,
                        STRING_REF token) {
  auto raw = RawDisplayText(db, language, handle, token);
  if (!raw) return "";
  std::u16string t;
  for (char16_t c : *raw) {
    if (c >= 0xFFF0 && c <= 0xFFF2) continue;  // glyph-width controls
    // Control characters become spaces so that a text stays on one line: "A", newline, "B" reads
    // "A B".
    t.push_back(c < 0x20 ? u' ' : c);
  }
  return Ucs2ToUtf8(t);
}

std::optional<std::u16string> Browser::RawText(EFI_HII_HANDLE handle, STRING_REF token) const {
  const HiiDatabase* db = Database();
  if (!db) return std::nullopt;
  return RawDisplayText(*db, language_, handle, token);
}

std::string Browser::Text(EFI_HII_HANDLE handle, STRING_REF token) const {
  const HiiDatabase* db = Database();
  return db ? DisplayText(*db, language_, handle, token) : "";
}

// ---------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------

WorkingCopy& Browser::SetupCopy(const FormSetModel& set) {
  // Callback asks for the same name and GUID, so the pages and the driver work on the same Setup
  // copy.
  return working_.Get(u"Setup", set.guid, set.nv_data_size);
}

WorkingCopy* Browser::Store(const FormSetModel& set, UINT16 var_id) {
  const VarStore* v = set.FindVarStore(var_id);
  // A null result means that the form set has no such store; callers treat that like an offset out
  // of range. Id 0 stands for the form set's own Setup variable and takes its size from the form
  // set.
  if (!v) return nullptr;
  if (var_id == 0) return &SetupCopy(set);
  return &working_.Get(v->name, v->guid, v->size);
}

namespace {
// Keeps the width within what a UINT64 can carry: 0 counts as 1, and 12 is cut to 8.
UINT8 EffectiveWidth(UINT8 width) { return width == 0 ? 1 : std::min<UINT8>(width, 8); }
}  // namespace

std::optional<UINT64> Browser::Read(const FormSetModel& set, UINT16 var_id, UINT16 offset, UINT8 width) {
  WorkingCopy* c = Store(set, var_id);
  width = EffectiveWidth(width);
  // The sum is made in size_t, so a large 16-bit offset cannot wrap. In a copy of 64 bytes, offset
  // 63 is readable with width 1 but not with width 2.
  if (!c || size_t(offset) + width > c->data.size()) return std::nullopt;
  return ReadLe(c->data.data() + offset, width);
}

std::optional<UINT64> Browser::Value(const FormSetModel& set, const Item& item) {
  return Read(set, item.var_id, item.question, item.width);
}

bool Browser::SetValue(const FormSetModel& set, const Item& item, UINT64 value) {
  WorkingCopy* c = Store(set, item.var_id);
  const UINT8 width = EffectiveWidth(item.width);
  // Nothing is written unless the whole value fits, so a false return leaves the copy as it was.
  if (!c || size_t(item.question) + width > c->data.size()) return false;
  WriteLe(c->data.data() + item.question, width, value);
  return true;
}

std::u16string Browser::StringValue(const FormSetModel& set, const Item& item) {
  WorkingCopy* c = Store(set, item.var_id);
  std::u16string out;
  if (!c) return out;
  // item.width counts bytes here, and both bounds ask for a whole unit. Width 10 gives at most 5
  // characters, and a field filled to the end needs no terminator.
  for (size_t at = item.question; at + 1 < c->data.size() && at + 1 < size_t(item.question) + item.width;
       at += 2) {
    const char16_t ch = char16_t(c->data[at] | (c->data[at + 1] << 8));
    if (!ch) break;
    out.push_back(ch);
  }
  return out;
}

bool Browser::SetStringValue(const FormSetModel& set, const Item& item, std::u16string_view text) {
  WorkingCopy* c = Store(set, item.var_id);
  if (!c || size_t(item.question) + item.width > c->data.size()) return false;
  uint8_t* p = c->data.data() + item.question;
  // Clearing the whole field first removes the tail of a longer old text and supplies the
  // terminator when there is room. Longer input is cut: width 6 keeps "ABC" of "ABCD", which
  // StringValue reads back by width.
  std::memset(p, 0, item.width);
  for (size_t i = 0; i < text.size() && 2 * i + 1 < item.width; ++i) {
    p[2 * i] = uint8_t(text[i]);
    p[2 * i + 1] = uint8_t(text[i] >> 8);
  }
  return true;
}

namespace {
// Lets EvaluateExpression read question values through the browser's working copies, unsaved edits
// included. It holds references only, so it must not outlive the browser or the form set.
class CopyValues : public ValueSource {
 public:
  CopyValues(Browser& b, const FormSetModel& s) : b_(b), s_(s) {}
  std::optional<UINT64> Read(UINT16 var_id, UINT16 offset, UINT8 width) const override {
    return b_.Read(s_, var_id, offset, width);
  }

 private:
  Browser& b_;
  const FormSetModel& s_;
};

// Whether one of the conditions of this kind holds.
bool AnyHolds(const FormSetModel& set, const std::vector<size_t>& conditions, ConditionKind kind,
              const ValueSource& values) {
  for (size_t c : conditions) {
    const Condition& cond = set.conditions[c];
    // The result is optional, and comparing it with true makes an expression that cannot be
    // evaluated count as not holding. Such a condition therefore neither hides nor grays an item.
    if (cond.kind == kind && EvaluateExpression(cond.expression, values) == true) return true;
  }
  return false;
}
}  // namespace

std::optional<bool> Browser::Holds(const FormSetModel& set, size_t condition) {
  CopyValues values(*this, set);
  // Unlike Suppressed and Grayed, this passes an empty result on, so the caller can tell
  // "undecided" from false.
  return EvaluateExpression(set.conditions[condition].expression, values);
}

bool Browser::Suppressed(const FormSetModel& set, const std::vector<size_t>& conditions) {
  return AnyHolds(set, conditions, ConditionKind::Suppress, CopyValues(*this, set));
}

bool Browser::Grayed(const FormSetModel& set, const std::vector<size_t>& conditions) {
  return AnyHolds(set, conditions, ConditionKind::Grayout, CopyValues(*this, set));
}

std::vector<const Option*> Browser::VisibleOptions(const FormSetModel& set, const Item& item) {
  // The pointers lead into item.options and are valid only as long as that vector is alive and
  // unchanged.
  std::vector<const Option*> out;
  for (const Option& o : item.options)
    if (!Suppressed(set, o.conditions)) out.push_back(&o);
  return out;
}

std::string Browser::ValueText(const FormSetModel& set, const Item& item) {
  switch (item.kind) {
    case ItemKind::OneOf: {
      const auto v = Value(set, item);
      if (!v) return "?";
      // Visible options come first, so when two options share a value the one on offer names it.
      // The second loop still names a stored value whose option is suppressed, and the bare number
      // is the last resort.
      for (const Option* o : VisibleOptions(set, item))
        if (o->value == *v) return Text(set.handle, o->text);
      for (const Option& o : item.options)
        if (o.value == *v) return Text(set.handle, o.text);
      return "value " + std::to_string(*v);
    }
    case ItemKind::OrderedList: {
      WorkingCopy* c = Store(set, item.var_id);
      if (!c) return "?";
      std::string out;
      // The list is a row of one-byte option values ended by 0 or by the width: bytes 2, 1, 0 give
      // the text of option 2, then that of option 1. A value without an option keeps its number.
      for (size_t i = 0; i < item.width && item.question + i < c->data.size(); ++i) {
        const UINT8 v = c->data[item.question + i];
        if (!v) break;
        std::string name = "value " + std::to_string(v);
        for (const Option& o : item.options)
          if (o.value == v) name = Text(set.handle, o.text);
        out += (out.empty() ? "" : ", ") + name;
      }
      return out;
    }
    case ItemKind::CheckBox: {
      const auto v = Value(set, item);
      if (!v) return "?";
      return *v ? "X" : " ";
    }
    case ItemKind::Numeric:
    case ItemKind::Date:
    case ItemKind::Time: {
      const auto v = Value(set, item);
      return v ? std::to_string(*v) : "?";
    }
    case ItemKind::String: return Ucs2ToUtf8(StringValue(set, item));
    // The stored password is not turned into text, so it cannot reach a page line.
    case ItemKind::Password: return "";
    default: return "";
  }
}

// ---------------------------------------------------------------------------
// Pages
// ---------------------------------------------------------------------------

Page Browser::BuildPage(const FormSetModel& set, const Form& form) {
  Page page;
  page.handle = set.handle;
  page.form_id = form.id;
  page.title = Text(set.handle, form.title);
  for (size_t i = 0; i < form.items.size(); ++i) {
    const Item& item = form.items[i];
    if (!item.Shown() || Suppressed(set, item)) continue;
    Line line;
    // This is the index in form.items, not in page.lines. With item 1 of three suppressed, the
    // page's two lines carry 0 and 2.
    line.item = i;
    line.item_kind = item.kind;
    line.prompt = Text(set.handle, item.prompt);
    line.help = Text(set.handle, item.help);
    line.grayed = Grayed(set, item);
    line.inserted = item.inserted;
    line.key = item.key;
    switch (item.kind) {
      case ItemKind::Subtitle:
      case ItemKind::Banner:
        line.kind = LineKind::Heading;
        break;
      case ItemKind::Text:
      case ItemKind::Inventory:
        line.value = Text(set.handle, item.text_two);
        // A text can be chosen only when it is interactive and has a nonzero key to call back
        // with.
        line.kind = item.Interactive() && item.key ? LineKind::Action : LineKind::Text;
        break;
      case ItemKind::Link:
        line.kind = LineKind::Link;
        line.target_form = item.form_id;
        break;
      case ItemKind::SaveDefaults:
      case ItemKind::RestoreDefaults:
        line.kind = LineKind::Action;
        break;
      default:
        line.kind = LineKind::Question;
        line.value = ValueText(set, item);
        break;
    }
    // Graying is applied last, so a grayed question, link or action stays on the page but cannot
    // be selected.
    line.selectable = line.kind != LineKind::Heading && line.kind != LineKind::Text && !line.grayed;
    page.lines.push_back(std::move(line));
  }
  return page;
}

// ---------------------------------------------------------------------------
// Actions
// ---------------------------------------------------------------------------

CallbackAnswer Browser::Callback(EFI_HII_HANDLE handle, UINT16 key, std::u16string_view text) {
  // The checks below return early with problem set and the driver not called, so a caller should
  // look at reached before it uses status.
  CallbackAnswer answer;
  // The form set's header is all a callback needs (reading its forms too
  // took half the time of a reliability run, which makes hundreds).
  const HiiDatabase* db = Database();
  std::optional<HiiHandleInfo> set;
  if (db) set = db->HandleInfo(handle);
  if (!set || !set->has_form_set) {
    answer.problem = "no form set has HII handle " + std::to_string(handle);
    return answer;
  }
  if (set->callback_handle == 0) {
    answer.problem = "the form set names no callback handle";
    return answer;
  }
  void* found = nullptr;
  const EFI_HANDLE callback_handle = reinterpret_cast<EFI_HANDLE>(uintptr_t(set->callback_handle));
  if (IsError(boot_.protocols().HandleProtocol(callback_handle, &kFormCallbackProtocolGuid, &found)) ||
      !found) {
    answer.problem = "the form set's callback handle carries no form-callback interface";
    return answer;
  }
  auto* callback = static_cast<EFI_FORM_CALLBACK_PROTOCOL*>(found);
  if (!callback->Callback) {
    answer.problem = "the form-callback interface has no Callback";
    return answer;
  }

  // The data array: working-copy pointer, entry count, then the typed text.
  // The pointer is never null, even for a form set without a variable.
  WorkingCopy& setup = working_.Get(u"Setup", set->form_set_guid, std::max<size_t>(set->nv_data_size, 1));
  // The byte count is rounded up to whole 64-bit words (18 bytes take 3), which gives the array
  // 8-byte alignment. The + 1 leaves room for the terminator.
  std::vector<uint64_t> array_words((kDataArrayTextOffset + (text.size() + 1) * sizeof(CHAR16) + 7) / 8);
  auto* array = reinterpret_cast<EFI_IFR_DATA_ARRAY*>(array_words.data());
  // The driver receives the copy's own bytes, not a duplicate: it sees unsaved edits, and what it
  // writes there shows on the pages. The buffer must therefore stay in place during the call.
  array->NvRamMap = setup.data.data();
  array->EntryCount = 1;
  auto* typed = reinterpret_cast<CHAR16*>(reinterpret_cast<uint8_t*>(array) + kDataArrayTextOffset);
  std::copy(text.begin(), text.end(), typed);
  typed[text.size()] = 0;

  EFI_HII_CALLBACK_PACKET* packet = nullptr;
  answer.status = boot_.CallDriver([&] { return callback->Callback(callback, key, array, &packet); });
  answer.reached = true;
  // The typed text (a password, perhaps) was the callback's alone.
  sodium_memzero(array_words.data(), array_words.size() * sizeof(uint64_t));
  // Platform work that waited for the callback (a signal after a password
  // change) may rewrite the variable the pages show.
  if (boot_.RunWhenDriverReturned() > 0) working_.Refresh();
  if (packet) {
    answer.packet = true;
    Pool& pool = boot_.pool();
    // The two bytes are read only when the pool reports a block large enough to hold them; a
    // smaller packet simply gives no letter.
    if (pool.BlockSize(packet) >= sizeof(CHAR16)) {
      CHAR16 first;
      std::memcpy(&first, packet, sizeof first);
      if ((first >= u'A' && first <= u'Z') || (first >= u'a' && first <= u'z')) answer.letter = first;
    }
    // The packet is released here, so the letter has to be copied out before this point. A pointer
    // that is not an outstanding block must not go to Free and is recorded as a fault.
    if (pool.IsOutstanding(packet)) pool.Free(packet);
    else boot_.RecordFault("a callback answered with a packet that is not a pool block");
  }
  return answer;
}

std::optional<CallbackAnswer> Browser::AfterChange(const FormSetModel& set, const Item& item,
                                                   std::u16string_view text) {
  // For a one-of the key belongs to the chosen option, so the new value must already be in the
  // working copy. Without a matching interactive option the item's own key is used, and an empty
  // result means that no callback was due.
  if (item.kind == ItemKind::OneOf) {
    const auto v = Value(set, item);
    for (const Option& o : item.options)
      if (v && o.value == *v && (o.flags & ifr::FLAG_INTERACTIVE) && o.key)
        return Callback(set.handle, o.key, text);
  }
  if (item.Interactive()) return Callback(set.handle, item.key, text);
  return std::nullopt;
}

void Browser::LoadDefaults(const FormSetModel& set) {
  // Suppressed and grayed items are reset too, since no condition is checked. Items without a
  // default keep their value, and only the working copies change.
  for (const Form& form : set.forms)
    for (const Item& item : form.items)
      if (const auto value = DefaultValue(item)) SetValue(set, item, *value);
}

}  // namespace sim::browser
