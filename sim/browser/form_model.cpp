/*
 * Reads a form set's op-code stream into a model of forms, items, conditions and variable stores,
 * and works out defaults and condition results from that model. ReadFormSet fills the form set's
 * own fields first, then hands the op-codes to a Reader in stream order and calls Finish once at
 * the end. The Reader carries the open form, conditions, choice and selected store from one
 * op-code to the next, so the order decides what belongs to what. Broken nesting is noted in the
 * model's problems and reading goes on. EvaluateExpression leaves the logic to the settings core
 * and fetches answers through a ValueSource.
 */
#include "sim/browser/form_model.h"

#include <algorithm>

#include "settings/conditions.h"
#include "sim/hii/hii_database.h"
#include "sim/hii/ifr_stream.h"

namespace sim::browser {

const char* ItemKindName(ItemKind kind) {
  switch (kind) {
    case ItemKind::Subtitle: return "subtitle";
    case ItemKind::Text: return "text";
    case ItemKind::Inventory: return "inventory";
    case ItemKind::Banner: return "banner";
    case ItemKind::Link: return "link";
    case ItemKind::OneOf: return "one-of";
    case ItemKind::OrderedList: return "ordered-list";
    case ItemKind::CheckBox: return "checkbox";
    case ItemKind::Numeric: return "numeric";
    case ItemKind::Date: return "date";
    case ItemKind::Time: return "time";
    case ItemKind::String: return "string";
    case ItemKind::Password: return "password";
    case ItemKind::SaveDefaults: return "save-defaults";
    case ItemKind::RestoreDefaults: return "restore-defaults";
    case ItemKind::Hidden: return "hidden";
    case ItemKind::Graphic: return "graphic";
    case ItemKind::Label: return "label";
    case ItemKind::Other: return "other";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new kind lacks a name.
  return "other";
}

// MakeItem reads the answer's offset, width and range only for these kinds, so a new question kind
// must be listed here to get them.
bool Item::IsQuestion() const {
  switch (kind) {
    case ItemKind::OneOf:
    case ItemKind::OrderedList:
    case ItemKind::CheckBox:
    case ItemKind::Numeric:
    case ItemKind::Date:
    case ItemKind::Time:
    case ItemKind::String:
    case ItemKind::Password:
      return true;
    default:
      return false;
  }
}

// A kind that is not listed here counts as shown, so a new kind without a line on the page has to
// be added.
bool Item::Shown() const {
  switch (kind) {
    case ItemKind::Hidden:
    case ItemKind::Graphic:
    case ItemKind::Label:
    case ItemKind::Other:
      return false;
    default:
      return true;
  }
}

// The first form with the id wins when an id is repeated. The pointer leads into the forms vector
// and does not survive an addition to it.
const Form* FormSetModel::FindForm(UINT16 id) const {
  for (const Form& f : forms)
    if (f.id == id) return &f;
  return nullptr;
}

const VarStore* FormSetModel::FindVarStore(UINT16 id) const {
  for (const VarStore& v : var_stores)
    if (v.id == id) return &v;
  return nullptr;
}

namespace {

// A field that the op-code lacks reads as 0, so a caller cannot tell it from a field that holds 0.
UINT64 FieldOr0(std::span<const uint8_t> op, const char* name) {
  return OpFieldNumber(op, name).value_or(0);
}

// Fills the fields that the op-code has by the shared table's names.
Item MakeItem(ItemKind kind, std::span<const uint8_t> op) {
  Item item;
  item.kind = kind;
  item.bytes.assign(op.begin(), op.end());
  // The shared decoder gives wider numbers; these two helpers cut them to the width of the item's
  // fields.
  auto u16 = [&](const char* name) { return UINT16(FieldOr0(op, name)); };
  auto u8 = [&](const char* name) { return UINT8(FieldOr0(op, name)); };
  switch (kind) {
    case ItemKind::Subtitle: item.prompt = u16("sub_title"); break;
    case ItemKind::Banner: item.prompt = u16("title"); break;
    case ItemKind::Text:
    case ItemKind::Inventory:
      item.prompt = u16("text");
      item.text_two = u16("text_two");
      item.help = u16("help");
      item.flags = u8("flags");
      item.key = u16("key");
      break;
    case ItemKind::Link:
    case ItemKind::SaveDefaults:
    case ItemKind::RestoreDefaults:
      item.form_id = u16("form_id");
      item.prompt = u16("prompt");
      item.help = u16("help");
      item.flags = u8("flags");
      item.key = u16("key");
      break;
    case ItemKind::Hidden:
      // A hidden item's value is kept in default_value, although DefaultValue returns nothing for
      // this kind.
      item.default_value = u16("value");
      item.key = u16("key");
      break;
    case ItemKind::Label: item.label = u16("label_id"); break;
    default:
      break;
  }
  // One set of names serves all question kinds: a name that the kind's op-code does not have
  // leaves 0 through FieldOr0.
  if (item.IsQuestion()) {
    item.question = u16("question_id");
    // An ordered list's answer takes one byte per entry, so a list of up to 8 entries is 8 bytes
    // wide.
    item.width = kind == ItemKind::OrderedList ? u8("max_entries") : u8("width");
    item.prompt = u16("prompt");
    item.help = u16("help");
    item.flags = u8("flags");
    item.key = u16("key");
    item.minimum = u16("minimum");
    item.maximum = u16("maximum");
    item.step = u16("step");
    item.default_value = u16("default");
    item.min_size = u8("min_size");
    item.max_size = u8("max_size");
  }
  return item;
}

std::optional<ItemKind> StatementKind(UINT8 number) {
  switch (number) {
    case ifr::SUBTITLE: return ItemKind::Subtitle;
    case ifr::TEXT: return ItemKind::Text;
    case ifr::INVENTORY: return ItemKind::Inventory;
    case ifr::BANNER: return ItemKind::Banner;
    case ifr::REF: return ItemKind::Link;
    case ifr::ONE_OF: return ItemKind::OneOf;
    case ifr::ORDERED_LIST: return ItemKind::OrderedList;
    case ifr::CHECKBOX: return ItemKind::CheckBox;
    case ifr::NUMERIC: return ItemKind::Numeric;
    case ifr::DATE: return ItemKind::Date;
    case ifr::TIME: return ItemKind::Time;
    case ifr::STRING: return ItemKind::String;
    case ifr::PASSWORD: return ItemKind::Password;
    case ifr::SAVE_DEFAULTS: return ItemKind::SaveDefaults;
    case ifr::RESTORE_DEFAULTS: return ItemKind::RestoreDefaults;
    case ifr::HIDDEN: return ItemKind::Hidden;
    case ifr::GRAPHIC: return ItemKind::Graphic;
    case ifr::LABEL: return ItemKind::Label;
    // Take turns this into ItemKind::Other, so an unknown op-code inside a form still becomes an
    // item and keeps its bytes.
    default: return std::nullopt;
  }
}

// The zero-terminated 8-bit name after a VARSTORE's fixed fields.
std::u16string VarStoreName(std::span<const uint8_t> op) {
  std::u16string name;
  // The name starts at byte 22, after the fixed fields, and ends at a zero or at the end of the
  // op-code. An op-code of 22 bytes or fewer gives an empty name.
  for (size_t i = 22; i < op.size() && op[i]; ++i) name.push_back(char16_t(op[i]));
  return name;
}

// Holds the reading state between op-codes. Open forms, conditions and choices are kept as
// indices, not pointers, because the model's vectors grow while reading.
class Reader {
 public:
  explicit Reader(FormSetModel& model) : m_(model) {}

  // `index`: the op-code's place in the stream the model is read from.
  void Take(const OpCodeView& view, size_t index) {
    const std::span<const uint8_t> op = view.bytes;
    // The op-code must have at least one byte; there is no test for an empty view.
    const UINT8 number = op[0];
    // collecting_ is set only after a condition has been pushed and is cleared with the form, so
    // open_ is not empty here. Each operand stores the store selected at this moment, and a later
    // selection does not change it.
    if (collecting_ && settings::IsExpressionOp(number)) {
      m_.conditions[open_.back()].expression.push_back(
          ExprOp{std::vector<uint8_t>(op.begin(), op.end()), var_id_});
      return;
    }
    // The first op-code that is not part of an expression ends it. In SUPPRESS_IF, EQ_ID_VAL,
    // TEXT, TRUE the expression is EQ_ID_VAL alone, and the TRUE after the TEXT is reported and
    // dropped.
    collecting_ = false;
    if (settings::IsExpressionOp(number)) {
      Problem(std::string(view.Name()) + " outside a condition");
      return;
    }
    switch (number) {
      case ifr::FORM_SET:
      case ifr::END_FORM_SET:
        return;
      case ifr::FORM: {
        // The message needs the old form's id, so it is made before CloseForm resets form_.
        // Closing also keeps the old form's open conditions from reaching the new form's items.
        if (form_) Problem("form " + std::to_string(CurrentForm().id) + " is not closed");
        CloseForm();
        m_.forms.push_back(Form{UINT16(FieldOr0(op, "form_id")),
                                STRING_REF(FieldOr0(op, "form_title")), {}});
        form_ = m_.forms.size() - 1;
        return;
      }
      case ifr::END_FORM:
        if (!form_) Problem("END_FORM outside a form");
        CloseForm();
        return;
      case ifr::SUPPRESS_IF:
      case ifr::GRAYOUT_IF:
      case ifr::INCONSISTENT_IF: {
        Condition c;
        c.kind = number == ifr::SUPPRESS_IF  ? ConditionKind::Suppress
                 : number == ifr::GRAYOUT_IF ? ConditionKind::Grayout
                                             : ConditionKind::Inconsistent;
        c.popup = STRING_REF(FieldOr0(op, "popup"));
        c.opcode = index;
        // Conditions of all forms share this list, and it only grows: END_IF takes the index off
        // open_ but leaves the condition, since items refer to it by its place.
        m_.conditions.push_back(std::move(c));
        open_.push_back(m_.conditions.size() - 1);
        collecting_ = true;
        return;
      }
      case ifr::END_IF:
        if (open_.empty()) Problem("END_IF without a condition");
        else open_.pop_back();
        return;
      case ifr::VARSTORE: {
        VarStore v;
        v.id = UINT16(FieldOr0(op, "var_id"));
        v.guid = OpFieldGuid(op, "guid").value_or(EFI_GUID{});
        v.size = UINT16(FieldOr0(op, "size"));
        v.name = VarStoreName(op);
        // The first store with an id is kept. Id 0 is already taken by the store that
        // ReadFormSetHeader adds, so a VARSTORE with id 0 is reported too.
        if (m_.FindVarStore(v.id)) Problem("variable store " + std::to_string(v.id) + " given twice");
        else m_.var_stores.push_back(std::move(v));
        return;
      }
      case ifr::VARSTORE_SELECT:
      case ifr::VARSTORE_SELECT_PAIR:
        // The selection lasts until the next one: neither END_IF nor the end of a form resets it.
        var_id_ = UINT16(FieldOr0(op, "var_id"));
        return;
      case ifr::ONE_OF_OPTION: {
        if (!choice_) {
          Problem("ONE_OF_OPTION outside a choice");
          return;
        }
        Item& q = Current(choice_);
        Option o;
        o.text = STRING_REF(FieldOr0(op, "option"));
        o.value = UINT16(FieldOr0(op, "value"));
        o.flags = UINT8(FieldOr0(op, "flags"));
        o.key = UINT16(FieldOr0(op, "key"));
        o.opcode = index;
        // Only conditions opened inside the question are kept. With conditions 0 and 2 open and
        // the question itself under 0, the option gets just 2.
        for (size_t c : open_)
          if (std::find(q.conditions.begin(), q.conditions.end(), c) == q.conditions.end())
            o.conditions.push_back(c);
        q.options.push_back(std::move(o));
        return;
      }
      case ifr::END_ONE_OF:
        // Ends an ordered list as well, as both kinds open a choice below.
        choice_.reset();
        return;
      default:
        break;
    }
    if (!form_) {
      Problem(std::string(view.Name()) + " outside a form");
      return;
    }
    Item item = MakeItem(StatementKind(number).value_or(ItemKind::Other), op);
    item.inserted = view.inserted;
    // Set after MakeItem, so for an inserted op-code this replaces any label id read from its own
    // bytes.
    if (view.inserted) item.label = view.label;
    item.var_id = var_id_;
    // A copy of the open conditions at this point, so a later END_IF does not change what encloses
    // the item.
    item.conditions = open_;
    item.opcode = index;
    CurrentForm().items.push_back(std::move(item));
    // The index is taken after the push, so it names the question just added; options that follow
    // are attached to it.
    if (number == ifr::ONE_OF || number == ifr::ORDERED_LIST) choice_ = CurrentForm().items.size() - 1;
  }

  // Call once after the last op-code. Without it a form that lacks its END_FORM would go
  // unreported, along with conditions or a choice left open in it.
  void Finish() {
    if (form_) Problem("form " + std::to_string(CurrentForm().id) + " is not closed");
    CloseForm();
  }

 private:
  // Needs an open form: reading an empty optional this way is undefined. Callers test form_ first,
  // or rely on choice_, which is set only inside a form.
  Form& CurrentForm() { return m_.forms[*form_]; }
  Item& Current(std::optional<size_t> index) { return CurrentForm().items[*index]; }
  // Reports what is still open before clearing it. It also runs without an open form, where it
  // drops conditions that were opened outside one.
  void CloseForm() {
    if (!open_.empty()) Problem(std::to_string(open_.size()) + " condition(s) not closed at the end of a form");
    if (choice_) Problem("choice not closed at the end of a form");
    open_.clear();
    choice_.reset();
    collecting_ = false;
    form_.reset();
  }
  void Problem(std::string what) { m_.problems.push_back(std::move(what)); }

  FormSetModel& m_;
  std::optional<size_t> form_;  // index of the open form
  std::vector<size_t> open_;  // open conditions, outermost first
  bool collecting_ = false;   // the last op-code opened a condition or continued its expression
  // Index of the open question in the current form's items. It is meaningful only together with
  // form_, so CloseForm resets both.
  std::optional<size_t> choice_;
  // Starts at 0, the form set's own store, for questions that come before any selection.
  UINT16 var_id_ = 0;
};

}  // namespace

std::optional<FormSetModel> ReadFormSetHeader(const HiiDatabase& database, EFI_HII_HANDLE handle) {
  const auto info = database.HandleInfo(handle);
  if (!info || !info->has_form_set) return std::nullopt;
  FormSetModel m;
  m.handle = handle;
  m.guid = info->form_set_guid;
  m.title = info->title;
  m.help = info->help;
  m.callback_handle = info->callback_handle;
  m.form_class = info->form_class;
  m.sub_class = info->sub_class;
  m.nv_data_size = info->nv_data_size;
  // Added before any VARSTORE is read, which keeps the form set's own store at index 0.
  m.var_stores.push_back(VarStore{0, info->form_set_guid, info->nv_data_size, u"Setup"});
  return m;
}

std::optional<FormSetModel> ReadFormSet(const HiiDatabase& database, EFI_HII_HANDLE handle) {
  std::optional<FormSetModel> m = ReadFormSetHeader(database, handle);
  if (!m) return std::nullopt;
  // The reader writes into *m by reference, so m must stay in place until Finish has returned.
  Reader reader(*m);
  const std::vector<OpCodeView> ops = database.OpCodes(handle);
  // The index i is stored in items, options and conditions as their place in the OpCodes list.
  for (size_t i = 0; i < ops.size(); ++i) reader.Take(ops[i], i);
  reader.Finish();
  return m;
}

std::optional<UINT64> DefaultValue(const Item& item) {
  switch (item.kind) {
    case ItemKind::OneOf:
      // The first option flagged default wins if several are.
      for (const Option& o : item.options)
        if (o.IsDefault()) return o.value;
      return std::nullopt;
    case ItemKind::CheckBox:
      return (item.flags & ifr::FLAG_DEFAULT) ? 1 : 0;
    case ItemKind::Numeric:
    case ItemKind::Date:
    case ItemKind::Time: {
      UINT64 v = item.default_value;
      // std::clamp is undefined when the lower bound is above the upper, so a reversed range
      // leaves the default as it is. With a range of 1 to 12, a default of 0 becomes 1 and 15
      // becomes 12.
      if (item.maximum >= item.minimum) v = std::clamp<UINT64>(v, item.minimum, item.maximum);
      return v;
    }
    default:
      return std::nullopt;
  }
}

// ---------------------------------------------------------------------------
// Expressions
// ---------------------------------------------------------------------------

// The settings core's evaluator (settings/conditions.h) is the one reading
// of an expression; each operand reads through the store it was selected
// with.
std::optional<bool> EvaluateExpression(const std::vector<ExprOp>& expression,
                                       const ValueSource& values) {
  // These entries point into the expression's own bytes, which must stay unchanged during the
  // call. ops[i] stands for expression[i], and the reader below uses that index to find the
  // operand's store.
  std::vector<settings::OpCodeRef> ops;
  ops.reserve(expression.size());
  for (const ExprOp& e : expression) ops.push_back({e.bytes.data(), e.bytes.size()});
  // The reader takes a plain function and a context pointer, so the lambda can capture nothing and
  // gets its data through this struct.
  struct Context {
    const std::vector<ExprOp>& expression;
    const ValueSource& values;
  } context{expression, values};
  const settings::AnswerReader reader{
      &context, [](VOID* c, UINTN index, UINT16 offset, UINT8 width, UINT64* value) -> BOOLEAN {
        const auto* ctx = static_cast<const Context*>(c);
        const auto v = ctx->values.Read(ctx->expression[index].var_id, offset, width);
        // Reports an unreadable answer as a failure instead of letting it pass as 0.
        if (!v) return kFalse;
        *value = *v;
        return kTrue;
      }};
  switch (settings::Evaluate(ops.data(), ops.size(), reader)) {
    case settings::Truth::True: return true;
    case settings::Truth::False: return false;
    // Falls through to nullopt. Callers must keep this apart from false: the condition is
    // undecided, not unmet.
    case settings::Truth::Unknown: break;
  }
  return std::nullopt;
}

}  // namespace sim::browser
