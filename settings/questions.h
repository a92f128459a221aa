// The questions of the registered form sets, read from their op-codes as
// the browser reads them: each stored question (a choice, a checkbox, a
// number, a string) with its place in the record, its options or range,
// the conditions around it, and its place in the pages, found by following
// the links from each form set's first form; and the record the answers
// live in.
//
//   settings::Model M;
//   if (!BuildModel(Sets, Count, A, &M)) ...        // out of memory
//   for (UINTN I = 0; I < M.Order.Count; ++I) {      // page order
//     const Question& Q = M.Questions[M.Order[I]];
//     ...
//   }
//
// A question the driver answers through its callback (a password, an
// interactive question: a typed text or a key) is kept with the kind
// Callback: it has no value a settings file may carry. Dates, times and
// ordered lists are not stored questions of these form sets and are left
// out.
#pragma once

#include "services/efi.h"
#include "settings/conditions.h"
#include "settings/form_view.h"
#include "settings/memory.h"

namespace settings {

inline constexpr UINTN kNone = ~UINTN(0);

enum class QuestionKind : UINT8 { OneOf, CheckBox, Numeric, String, Callback };
// "one-of", "checkbox", "numeric", "string", "callback".
const char* KindName(QuestionKind Kind);
// The kind a name gives; false for another name.
BOOLEAN KindOfName(const char* Name, UINTN Length, QuestionKind* Kind);

enum class ConditionKind : UINT8 { Suppress, Grayout, Inconsistent };

struct Condition {
  ConditionKind Kind;
  UINTN FormSet;
  UINT16 VarId;     // the store selected where the condition stands
  UINTN FirstOp;    // its expression: op-codes FirstOp .. FirstOp + OpCount - 1
  UINTN OpCount;
};

// Indices into Model::Conditions, outermost first.
struct ConditionList {
  const UINT32* Items;
  UINTN Count;
};

struct Option {
  UINT16 Value;
  STRING_REF Text;
  UINT8 Flags;
  ConditionList Conditions;  // around the option but not around its question
};

struct Question {
  UINTN FormSet;  // index into the views
  UINTN OpCode;   // index of its op-code in the view's OpCodes
  UINTN Form;     // index into Model::Forms
  QuestionKind Kind;
  UINT8 OpNumber;  // ONE_OF, CHECKBOX, NUMERIC, STRING, PASSWORD
  UINT16 VarId;
  UINT16 Offset;
  UINT8 Width;
  UINT8 Flags;
  UINT16 Key;  // the callback's key (the options' key for a choice)
  STRING_REF Prompt;
  STRING_REF Section;  // the subtitle above the question in its form, 0 for none
  UINT16 Minimum, Maximum, Step, Default;  // Numeric
  UINT8 MinSize, MaxSize;                  // String, in characters
  Option* Options;
  UINTN OptionCount;
  ConditionList Conditions;
};

// A REF to another form of the same form set.
struct Link {
  UINTN FormSet;
  UINTN OpCode;
  UINTN FromForm;
  UINT16 TargetId;
  STRING_REF Prompt;
  ConditionList Conditions;
};

struct Form {
  UINTN FormSet;
  UINT16 Id;
  STRING_REF Title;
  // How the pages reach it: the link followed to it (kNone for a form set's
  // first form, and for a form no link leads to).
  UINTN ParentLink;
  BOOLEAN Reached;  // the first form, or a form a link from a reached form leads to
  UINTN FirstQuestion, QuestionCount;  // its questions: a run of Model::Questions
  UINTN FirstLink, LinkCount;          // its links: a run of Model::Links
};

struct Model {
  const FormSetView* Sets;
  UINTN SetCount;
  Array<Form> Forms;
  Array<Question> Questions;
  Array<Link> Links;
  Array<Condition> Conditions;
  // Question indices in page order: each form set's first form, every
  // link followed where it stands (each form once), then the forms no link
  // reaches.
  Array<UINT32> Order;
};

// False when memory ran out.
BOOLEAN BuildModel(const FormSetView* Sets, UINTN SetCount, Arena& A, Model* Out);

// ---------------------------------------------------------------------------
// The record
// ---------------------------------------------------------------------------

// The answers: the views' variable stores, or a private copy of them that
// can be changed without touching the views (two stores with the same Data
// share one copy).
class Record {
 public:
  // Over the views' own bytes.
  BOOLEAN Attach(const FormSetView* Sets, UINTN SetCount, Arena& A);
  // A copy of another record's bytes.
  BOOLEAN CopyOf(const Record& Other, Arena& A);

  const VarStoreRef* Store(UINTN FormSet, UINT16 VarId) const;
  // The bytes Offset .. Offset + Width - 1 of a store, or null when the
  // store is not declared or the bytes run past its end.
  UINT8* Bytes(UINTN FormSet, UINT16 VarId, UINTN Offset, UINTN Width) const;
  // Width (1 to 8) bytes as a number.
  BOOLEAN Read(UINTN FormSet, UINT16 VarId, UINT16 Offset, UINT8 Width, UINT64* Value) const;

 private:
  const FormSetView* Sets = nullptr;
  UINTN SetCount = 0;
  UINT8*** Data = nullptr;  // per form set, per store
};

// Whether a condition holds on a record.
Truth Holds(const Model& M, const Record& R, UINTN Condition);
// The first condition of a list of this kind that holds, or kNone.
UINTN FirstHolding(const Model& M, const Record& R, const ConditionList& List, ConditionKind Kind);

// "suppressif BatteryPresent0 == 0" / "grayoutif EventLogging == 0".
void DescribeCondition(const Model& M, UINTN Condition, const TextSource& Texts, TextBuilder& Out);

// A token's text for people, in Language: glyph-width controls dropped,
// other control characters turned into blanks, blanks at either end
// dropped; UTF-8. "" for token 0 or a token without text.
void AddTokenText(const TextSource& Texts, UINTN FormSet, STRING_REF Token, const CHAR16* Language,
                  TextBuilder& Out);

enum class QuestionState : UINT8 { Shown, Hidden, Greyed };
const char* StateName(QuestionState State);  // "shown", "hidden", "greyed"

// Whether the pages show a question on a record: hidden when a suppress
// condition around it, or around a link on the way to its form, holds (or
// when no link leads to its form); else greyed when such a grayout
// condition holds. Why, in words, when it is not shown.
QuestionState StateOf(const Model& M, const Record& R, const Question& Q, const TextSource& Texts,
                      const CHAR16* Language, TextBuilder* Why);
// Whether an option of a choice is hidden on a record.
BOOLEAN OptionHidden(const Model& M, const Record& R, const Option& O);

// The value the browser's "load defaults" gives: the option flagged
// default, a checkbox's default flag, a number's default within its range.
BOOLEAN DefaultOf(const Question& Q, UINT64* Value);

}  // namespace settings
