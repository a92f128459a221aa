/*
 * Lists each form set in the HII database as JSON and then turns that JSON into text.
 * FormsDocument calls FormSetEntry for each form set that passes the filter; there PlacesOf links
 * op-code indexes to the parsed model, and OpCodeEntry adds the state, value or operands the
 * browser works out for each op-code. FormsText and OpCodeLine read nothing but the document, so a
 * key renamed in the builders must be renamed there too. Keys keep the order in which they were
 * added, and the text prints an op-code's fields in that order.
 */
#include "sim/browser/forms_listing.h"

#include <cstdio>
#include <optional>
#include <vector>
#include <utility>

#include "sim/boot.h"
#include "sim/browser/export.h"
#include "sim/hii/hii_database.h"
#include "sim/text.h"

namespace sim::browser {

using json = nlohmann::ordered_json;

namespace {

// What a statement or option looks like now: "hidden" when a suppress
// condition around it holds, else "greyed" when a grayout condition holds,
// else "shown".
const char* State(Browser& browser, const FormSetModel& set, const std::vector<size_t>& conditions) {
  // Suppression is asked first, so a statement that is both suppressed and grayed is reported as
  // hidden.
  if (browser.Suppressed(set, conditions)) return "hidden";
  if (browser.Grayed(set, conditions)) return "greyed";
  return "shown";
}

// Questions whose answer is a run of bytes rather than a number.
bool AnswerIsBytes(ItemKind kind) {
  return kind == ItemKind::String || kind == ItemKind::Password || kind == ItemKind::OrderedList;
}

// The same keys are written for each question. "store" is null when the form set has no variable
// store with the item's id, and "value" and "default" are null when there is none to give, so
// readers can index them without testing for presence.
json QuestionJson(Browser& browser, const FormSetModel& set, const Item& item) {
  json q = json::object();
  const VarStore* store = set.FindVarStore(item.var_id);
  q["var_id"] = item.var_id;
  q["store"] = store ? json(Ucs2ToUtf8(store->name)) : json(nullptr);
  q["offset"] = item.question;
  q["width"] = item.width;
  if (AnswerIsBytes(item.kind)) {
    const WorkingCopy* copy = browser.Store(set, item.var_id);
    // The sum is formed in size_t, and a run ending exactly at the end of the copy still fits:
    // offset 10 and width 6 in 16 bytes. A longer run would be outside what subspan allows, so it
    // gives null.
    if (copy && size_t(item.question) + item.width <= copy->data.size())
      q["value"] = ToHex(std::span<const uint8_t>(copy->data).subspan(item.question, item.width));
    else
      q["value"] = nullptr;
  } else if (const auto value = browser.Value(set, item)) {
    q["value"] = *value;
  } else {
    q["value"] = nullptr;
  }
  q["value_text"] = browser.ValueText(set, item);
  const auto default_value = DefaultValue(item);
  q["default"] = default_value ? json(*default_value) : json(nullptr);
  return q;
}

// What the model made of one op-code of the stream: a statement, an option
// of a choice, a condition or an operand of a condition's expression.
struct Place {
  // The pointers borrow from the FormSetModel given to PlacesOf and hold only while that model
  // lives unchanged. An op-code the model does not mention keeps all members empty.
  const Item* item = nullptr;
  const Item* choice = nullptr;  // an option's question
  const Option* option = nullptr;
  // An index into the model's conditions, as Browser::Holds takes it. It is optional so that
  // condition 0 differs from no condition.
  std::optional<size_t> condition;
  const ExprOp* operand = nullptr;
};

// The places of the model by the index of their op-code in a stream of
// `count` op-codes.
std::vector<Place> PlacesOf(const FormSetModel& set, size_t count) {
  std::vector<Place> out(count);
  // Gives null for an index outside the stream, so a model that points past the last op-code
  // writes nothing instead of writing beyond the vector.
  auto at = [&](size_t index) -> Place* { return index < count ? &out[index] : nullptr; };
  // A condition at op-code 5 with two expression entries fills place 5 with its index and places 6
  // and 7 with its operands.
  for (size_t c = 0; c < set.conditions.size(); ++c) {
    const Condition& condition = set.conditions[c];
    if (Place* p = at(condition.opcode)) p->condition = c;
    // The expression's op-codes follow the condition's own.
    for (size_t k = 0; k < condition.expression.size(); ++k)
      if (Place* p = at(condition.opcode + 1 + k)) p->operand = &condition.expression[k];
  }
  for (const Form& form : set.forms)
    for (const Item& item : form.items) {
      if (Place* p = at(item.opcode)) p->item = &item;
      for (const Option& option : item.options)
        if (Place* p = at(option.opcode)) {
          // The question is kept beside the option because the option's state also depends on the
          // conditions around the question.
          p->choice = &item;
          p->option = &option;
        }
    }
  return out;
}

// The answers an operand compares, as the condition reads them now.
json ReadsJson(Browser& browser, const FormSetModel& set, const ExprOp& operand) {
  const std::span<const uint8_t> op(operand.bytes);
  // Names of the offset and width fields, one pair per answer the operand compares. Other
  // operators leave the list empty; the result is then an empty array and OpCodeEntry writes no
  // "reads".
  std::vector<std::pair<const char*, const char*>> places;
  if (operand.Number() == ifr::EQ_ID_VAL || operand.Number() == ifr::EQ_ID_LIST)
    places = {{"question_id", "width"}};
  else if (operand.Number() == ifr::EQ_ID_ID)
    places = {{"question_id_1", "width_1"}, {"question_id_2", "width_2"}};
  json reads = json::array();
  for (const auto& [offset_field, width_field] : places) {
    // A field that is not found counts as 0, so the entry is still written.
    const UINT16 offset = UINT16(OpFieldNumber(op, offset_field).value_or(0));
    const UINT8 width = UINT8(OpFieldNumber(op, width_field).value_or(0));
    // Both answers of an EQ_ID_ID are read from the same store, since the operand carries one
    // var_id.
    const auto value = browser.Read(set, operand.var_id, offset, width);
    const VarStore* store = set.FindVarStore(operand.var_id);
    reads.push_back({{"var_id", operand.var_id},
                     {"store", store ? json(Ucs2ToUtf8(store->name)) : json(nullptr)},
                     {"offset", offset},
                     {"width", width},
                     {"value", value ? json(*value) : json(nullptr)}});
  }
  return reads;
}

// The keys "texts", "state", "question", "holds" and "reads" are added only where they apply, so
// OpCodeLine tests for each before reading it. The members of the place are tried in a fixed order
// and the first one set decides which keys follow.
json OpCodeEntry(Browser& browser, const FormSetModel& set, const Place& place, const OpCodeView& view,
                 const HandleField& handle) {
  json e = json::object();
  // The null offset is the mark by which OpCodeLine knows an inserted op-code. Its number then
  // goes under "position" and must not be taken for an offset in the form pack.
  if (view.inserted) {
    e["offset"] = nullptr;
    e["label"] = view.label;
    e["position"] = view.offset;
  } else {
    e["offset"] = view.offset;
  }
  e["opcode"] = OpCodeJson(view.bytes, handle);
  // Keyed by field name, so that OpCodeLine can find the text under the name of the field it is
  // printing.
  json texts = json::object();
  for (const OpFieldValue& f : DecodeOpFields(view.bytes))
    if (f.field->Kind == ifr::FieldKind::Token)
      texts[f.field->Name] = browser.Text(set.handle, STRING_REF(f.number));
  if (!texts.empty()) e["texts"] = std::move(texts);

  if (place.item) {
    if (place.item->Shown()) e["state"] = State(browser, set, place.item->conditions);
    if (place.item->IsQuestion()) e["question"] = QuestionJson(browser, set, *place.item);
  } else if (place.option) {
    // An option can be seen only if its question can. The question's conditions are copied and the
    // option's own appended, so an option without conditions is still hidden when its question is
    // suppressed. The copy keeps the model unchanged.
    std::vector<size_t> conditions = place.choice->conditions;
    conditions.insert(conditions.end(), place.option->conditions.begin(), place.option->conditions.end());
    e["state"] = State(browser, set, conditions);
  } else if (place.condition) {
    const auto holds = browser.Holds(set, *place.condition);
    e["holds"] = holds ? json(*holds) : json(nullptr);
  } else if (place.operand) {
    if (json reads = ReadsJson(browser, set, *place.operand); !reads.empty()) e["reads"] = std::move(reads);
  }
  return e;
}

// When the browser has no model for the handle, the three arrays stay empty but are still written,
// because FormsText loops over them without testing for the keys.
json FormSetEntry(Browser& browser, const HiiDatabase& db, const HiiHandleInfo& info) {
  const HandleField handle = HandleFieldOf(browser.boot());
  json f = FormSetIdentityJson(browser, info);
  f["language"] = Ucs2ToUtf8(db.CurrentLanguage(info.handle));

  const std::optional<FormSetModel> set = browser.FormSet(info.handle);
  json stores = json::array();
  json problems = json::array();
  json opcodes = json::array();
  if (set) {
    for (const VarStore& v : set->var_stores)
      stores.push_back({{"var_id", v.id}, {"name", Ucs2ToUtf8(v.name)}, {"guid", GuidToText(v.guid)}, {"size", v.size}});
    for (const std::string& p : set->problems) problems.push_back(p);
    const std::vector<OpCodeView> ops = db.OpCodes(info.handle);
    // places[i] and ops[i] must mean the same op-code, so the model's indexes have to count in the
    // order of this list. The places point into *set, which therefore has to outlive the loop
    // below.
    const std::vector<Place> places = PlacesOf(*set, ops.size());
    for (size_t i = 0; i < ops.size(); ++i) opcodes.push_back(OpCodeEntry(browser, *set, places[i], ops[i], handle));
  }
  f["stores"] = std::move(stores);
  f["problems"] = std::move(problems);
  f["opcodes"] = std::move(opcodes);
  return f;
}

// ---- Text -------------------------------------------------------------------

std::string ValueText(const json& v) {
  // Null becomes "none" and strings come out bare; dump would put quotes and escapes around them.
  if (v.is_null()) return "none";
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

// The value must be a JSON string, as get throws for null or a number.
std::string Quoted(const json& text) { return "\"" + text.get<std::string>() + "\""; }

// A store by its name, or by its id when the form set does not declare it.
std::string StoreName(const json& place) {
  return place["store"].is_null() ? "store " + ValueText(place["var_id"]) : place["store"].get<std::string>();
}

std::string OpCodeLine(const json& e) {
  // Large enough for any 64-bit number: a hexadecimal offset needs at most 22 characters and a
  // decimal position 27, plus the terminator. Offset 6 gives "0x0006" and position 0 gives "+0";
  // with the padding both heads are ten characters wide, so the op-code names line up.
  char head[32];
  if (e["offset"].is_null())
    std::snprintf(head, sizeof head, "    +%-3s  ", std::to_string(e["position"].get<size_t>()).c_str());
  else
    std::snprintf(head, sizeof head, "  0x%04zx  ", e["offset"].get<size_t>());
  std::string line = head;
  const json& op = e["opcode"];
  line += op["op"].get<std::string>();
  bool first = true;
  for (const auto& [name, value] : op.items()) {
    // The name already stands at the start of the line.
    if (name == "op") continue;
    line += first ? " " : ", ";
    first = false;
    line += name + " " + ValueText(value);
    if (e.contains("texts") && e["texts"].contains(name)) line += " " + Quoted(e["texts"][name]);
  }
  if (e.contains("state")) line += "  [" + e["state"].get<std::string>() + "]";
  if (e.contains("holds"))
    line += e["holds"].is_null() ? "  [cannot be evaluated]" : e["holds"].get<bool>() ? "  [holds]" : "  [does not hold]";
  if (e.contains("reads")) {
    for (const json& r : e["reads"])
      line += "  [" + StoreName(r) + " offset " + ValueText(r["offset"]) + " width " + ValueText(r["width"]) +
              " = " + ValueText(r["value"]) + "]";
  }
  line += "\n";
  if (e.contains("question")) {
    const json& q = e["question"];
    line += "            " + StoreName(q) + " offset " + ValueText(q["offset"]) + " width " + ValueText(q["width"]) + ": value " +
            ValueText(q["value"]) + " " + Quoted(q["value_text"]) + ", default " + ValueText(q["default"]) + "\n";
  }
  return line;
}

}  // namespace

json FormsDocument(Browser& browser, std::optional<UINT16> form_class, uint64_t number) {
  json doc = json::object();
  // A number of 0 means that the caller gave none.
  doc["boot"] = number ? number : browser.boot().number();
  json sets = json::array();
  // Without a database the array stays empty, which FormsText turns into its one-line message.
  if (const HiiDatabase* db = browser.Database())
    for (const HiiHandleInfo& info : db->HandleInfos())
      if (info.has_form_set && (!form_class || info.form_class == *form_class))
        sets.push_back(FormSetEntry(browser, *db, info));
  doc["formsets"] = std::move(sets);
  return doc;
}

std::string FormsText(const json& doc) {
  std::string out;
  for (const json& f : doc["formsets"]) {
    // Puts a blank line between form sets but none before the first.
    if (!out.empty()) out += "\n";
    out += "form set handle " + ValueText(f["handle"]) + ": class " + ValueText(f["class"]) + ", subclass " +
           ValueText(f["subclass"]) + ", guid " + ValueText(f["guid"]) + ", title " + ValueText(f["title_token"]) +
           " " + Quoted(f["title"]) + ", callback handle " + ValueText(f["callback_handle"]) + ", NvDataSize " +
           ValueText(f["nv_data_size"]) + ", language " + ValueText(f["language"]) + "\n";
    for (const json& s : f["stores"])
      out += "  store " + ValueText(s["var_id"]) + " \"" + ValueText(s["name"]) + "\" " + ValueText(s["guid"]) + ", " +
             ValueText(s["size"]) + " bytes\n";
    for (const json& p : f["problems"]) out += "  problem: " + ValueText(p) + "\n";
    for (const json& e : f["opcodes"]) out += OpCodeLine(e);
  }
  // Each form set adds at least its heading, so empty text means that the document lists none.
  if (out.empty()) out = "(no form set is registered)\n";
  return out;
}

}  // namespace sim::browser
