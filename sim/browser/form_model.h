// A form set as the setup browser understands it, read from the op-code
// stream that the simulated HII database holds for a handle (the registered
// op-codes with UpdateForm's insertions at their labels):
//
//   FORM_SET                               -> FormSetModel
//     FORM id title                        -> Form
//       SUBTITLE, TEXT, REF, ONE_OF ...    -> Item
//       SUPPRESS_IF <expression> ... END_IF
//       GRAYOUT_IF  <expression> ... END_IF -> Condition, named by the items
//     END_FORM                                 inside it
//   END_FORM_SET
//
// The model copies what it needs, so it stays valid when the database
// changes; a browser reads a fresh model after every callback, since
// callbacks may update forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "services/hii.h"
#include "services/ifr_opcodes.h"

namespace sim {
class HiiDatabase;
}

namespace sim::browser {

enum class ItemKind {
  Subtitle,
  Text,       // TEXT: text, text_two; with the interactive flag an action
  Inventory,  // INVENTORY: text, text_two
  Banner,
  Link,  // REF: a goto to another form of the form set
  OneOf,
  OrderedList,
  CheckBox,
  Numeric,
  Date,  // one field (month, day or year) of a date
  Time,  // one field of a time
  String,
  Password,
  SaveDefaults,
  RestoreDefaults,
  Hidden,  // not shown
  Graphic,
  Label,  // a LABEL op-code; insertions follow it in the item list
  Other,  // an op-code the browser does not show
};

const char* ItemKindName(ItemKind kind);

// One op-code of an expression, with the variable store selected where it
// stands.
struct ExprOp {
  std::vector<uint8_t> bytes;
  UINT16 var_id = 0;
  UINT8 Number() const { return bytes[0]; }
};

enum class ConditionKind { Suppress, Grayout, Inconsistent };

struct Condition {
  ConditionKind kind = ConditionKind::Suppress;
  std::vector<ExprOp> expression;
  STRING_REF popup = 0;  // INCONSISTENT_IF only
  size_t opcode = 0;     // index of its SUPPRESS_IF, GRAYOUT_IF or INCONSISTENT_IF op-code
};

struct Option {
  STRING_REF text = 0;
  UINT16 value = 0;
  UINT8 flags = 0;
  UINT16 key = 0;
  // Conditions around the option that do not also enclose its question.
  std::vector<size_t> conditions;
  size_t opcode = 0;  // index of its op-code in HiiDatabase::OpCodes(handle)
  bool IsDefault() const { return flags & ifr::FLAG_DEFAULT; }
};

struct Item {
  ItemKind kind = ItemKind::Other;
  std::vector<uint8_t> bytes;  // the op-code (for a ONE_OF its own op-code only)
  STRING_REF prompt = 0;       // prompt, text, sub_title or title token
  STRING_REF help = 0;
  STRING_REF text_two = 0;  // TEXT and INVENTORY
  UINT16 question = 0;      // byte offset of the answer in its variable store
  UINT8 width = 0;          // bytes of the answer
  UINT8 flags = 0;
  UINT16 key = 0;
  UINT16 form_id = 0;  // Link: the target form
  UINT16 minimum = 0, maximum = 0, step = 0, default_value = 0;  // Numeric, Date, Time
  UINT8 min_size = 0, max_size = 0;                              // String, Password
  UINT16 label = 0;     // Label: its id; inserted items: the label they were inserted at
  bool inserted = false;
  UINT16 var_id = 0;  // the variable store selected where the question stands
  std::vector<Option> options;     // OneOf, OrderedList
  std::vector<size_t> conditions;  // indices into FormSetModel::conditions, outermost first
  size_t opcode = 0;               // index of its op-code in HiiDatabase::OpCodes(handle)

  UINT8 Number() const { return bytes.empty() ? 0 : bytes[0]; }
  bool IsQuestion() const;
  bool Interactive() const { return flags & ifr::FLAG_INTERACTIVE; }
  bool Shown() const;  // kinds that produce a line on a page
};

struct Form {
  UINT16 id = 0;
  STRING_REF title = 0;
  std::vector<Item> items;
};

// Variable store of a form set. Id 0 is the form set's own: "Setup" under
// the FORM_SET's GUID, NvDataSize bytes.
struct VarStore {
  UINT16 id = 0;
  EFI_GUID guid{};
  UINT16 size = 0;
  std::u16string name;
};

struct FormSetModel {
  EFI_HII_HANDLE handle = 0;
  EFI_GUID guid{};
  STRING_REF title = 0;
  STRING_REF help = 0;
  UINT64 callback_handle = 0;
  UINT16 form_class = 0;
  UINT16 sub_class = 0;
  UINT16 nv_data_size = 0;
  std::vector<Form> forms;
  std::vector<Condition> conditions;
  std::vector<VarStore> var_stores;  // [0] is the form set's own
  // Structural oddities met while reading (an END_IF without its condition,
  // an option outside a choice, ...), for diagnostics; the reader goes on.
  std::vector<std::string> problems;

  const Form* FindForm(UINT16 id) const;
  const VarStore* FindVarStore(UINT16 id) const;
};

// The value the browser's "load defaults" gives a question: the value of
// the option flagged default (nullopt when no option is), a checkbox's
// default flag as 1 or 0, a number's, date's or time's default kept within
// its range; nullopt for every other item.
std::optional<UINT64> DefaultValue(const Item& item);

// Reads the form set of a handle; nullopt when the handle has none.
std::optional<FormSetModel> ReadFormSet(const HiiDatabase& database, EFI_HII_HANDLE handle);
// The same without its forms: the form set op-code's fields and the
// "Setup" variable store, which is what picking a form set by class or
// title and reaching its working copy take.
std::optional<FormSetModel> ReadFormSetHeader(const HiiDatabase& database, EFI_HII_HANDLE handle);

// ---------------------------------------------------------------------------
// Conditions
// ---------------------------------------------------------------------------

// The value of `width` bytes at `offset` of a variable store, or nullopt
// when the store or the bytes are not there.
class ValueSource {
 public:
  virtual ~ValueSource() = default;
  virtual std::optional<UINT64> Read(UINT16 var_id, UINT16 offset, UINT8 width) const = 0;
};

// Evaluates a condition's expression. The op-codes may come in postfix order
// (operands, then AND / OR / NOT after them) or in infix order (NOT before
// its operand, AND / OR between operands, applied left to right); a
// sequence is read as postfix when it is valid postfix. Operands:
// EQ_ID_VAL (the answer equals value), EQ_ID_ID (two answers are equal),
// EQ_ID_LIST (the answer is one of the list's values), TRUE, FALSE.
// nullopt when the expression cannot be evaluated (empty, malformed, an
// operand the browser does not know, a value it cannot read).
std::optional<bool> EvaluateExpression(const std::vector<ExprOp>& expression,
                                       const ValueSource& values);

}  // namespace sim::browser
