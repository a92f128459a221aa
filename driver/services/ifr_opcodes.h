// The Framework IFR (version 0.92) op-codes: numbers, lengths and field
// layouts, in one table shared by the driver's op-code builders, the
// form-set compiler, the HII database core (firmware/shared/hii) and the
// simulator's browser. Published layouts, so it lies on the ground floor.
//
// Every op-code is packed and little-endian and starts with a two-byte
// header {op-code number, total length}. Fields are listed after the header
// with their byte offset from the op-code's start and their width.
#pragma once

#include "services/efi.h"

namespace ifr {

enum Op : UINT8 {
  FORM = 0x01,
  SUBTITLE = 0x02,
  TEXT = 0x03,
  GRAPHIC = 0x04,
  ONE_OF = 0x05,
  CHECKBOX = 0x06,
  NUMERIC = 0x07,
  PASSWORD = 0x08,
  ONE_OF_OPTION = 0x09,
  SUPPRESS_IF = 0x0A,
  END_FORM = 0x0B,
  HIDDEN = 0x0C,
  END_FORM_SET = 0x0D,
  FORM_SET = 0x0E,
  REF = 0x0F,
  END_ONE_OF = 0x10,  // also closes CHECKBOX-less groups: END
  INCONSISTENT_IF = 0x11,
  EQ_ID_VAL = 0x12,
  EQ_ID_ID = 0x13,
  EQ_ID_LIST = 0x14,
  AND = 0x15,
  OR = 0x16,
  NOT = 0x17,
  END_IF = 0x18,
  GRAYOUT_IF = 0x19,
  DATE = 0x1A,
  TIME = 0x1B,
  STRING = 0x1C,
  LABEL = 0x1D,
  SAVE_DEFAULTS = 0x1E,
  RESTORE_DEFAULTS = 0x1F,
  BANNER = 0x20,
  INVENTORY = 0x21,
  EQ_VAR_VAL = 0x22,
  ORDERED_LIST = 0x23,
  VARSTORE = 0x24,
  VARSTORE_SELECT = 0x25,
  VARSTORE_SELECT_PAIR = 0x26,
  TRUE_OP = 0x27,
  FALSE_OP = 0x28,
  GT = 0x29,
  GE = 0x2A,
};

// Question and option flags.
inline constexpr UINT8 FLAG_DEFAULT = 0x01;
inline constexpr UINT8 FLAG_MANUFACTURING = 0x02;
inline constexpr UINT8 FLAG_INTERACTIVE = 0x04;
inline constexpr UINT8 FLAG_NV_ACCESS = 0x08;
inline constexpr UINT8 FLAG_RESET_REQUIRED = 0x10;
inline constexpr UINT8 FLAG_LATE_CHECK = 0x20;

// What a field holds, so generic readers can show it sensibly.
enum class FieldKind : UINT8 {
  Number,    // plain number (ids, values, widths, flags, keys, sizes)
  Token,     // string token of the form set
  Guid,      // 16-byte GUID
  Question,  // byte offset of the answer in the form set's variable
  Handle,    // an EFI handle (an address while the firmware runs)
};

struct Field {
  const char* Name;  // lower case with underscores
  UINT8 Offset;
  UINT8 Width;  // 1, 2, 8 or 16
  FieldKind Kind;
};

struct OpInfo {
  UINT8 Number;
  const char* Name;      // upper case, as the op-code is spelled
  UINT8 Length;          // length of the fixed part; see Variable
  bool Variable;         // the op-code may be longer (EQ_ID_LIST, VARSTORE)
  const Field* Fields;
  UINT8 FieldCount;
};

namespace layout {
using K = FieldKind;
inline constexpr Field kFormSet[] = {{"guid", 2, 16, K::Guid},           {"form_set_title", 18, 2, K::Token},
                                     {"help", 20, 2, K::Token},          {"callback_handle", 22, 8, K::Handle},
                                     {"class", 30, 2, K::Number},        {"sub_class", 32, 2, K::Number},
                                     {"nv_data_size", 34, 2, K::Number}};
inline constexpr Field kForm[] = {{"form_id", 2, 2, K::Number}, {"form_title", 4, 2, K::Token}};
inline constexpr Field kSubtitle[] = {{"sub_title", 2, 2, K::Token}};
inline constexpr Field kText[] = {{"help", 2, 2, K::Token},   {"text", 4, 2, K::Token},
                                  {"text_two", 6, 2, K::Token}, {"flags", 8, 1, K::Number},
                                  {"key", 9, 2, K::Number}};
inline constexpr Field kGraphic[] = {{"graphic_id", 2, 2, K::Number}};
inline constexpr Field kOneOf[] = {{"question_id", 2, 2, K::Question}, {"width", 4, 1, K::Number},
                                   {"prompt", 5, 2, K::Token},         {"help", 7, 2, K::Token}};
inline constexpr Field kCheckBox[] = {{"question_id", 2, 2, K::Question}, {"width", 4, 1, K::Number},
                                      {"prompt", 5, 2, K::Token},         {"help", 7, 2, K::Token},
                                      {"flags", 9, 1, K::Number},         {"key", 10, 2, K::Number}};
inline constexpr Field kNumeric[] = {{"question_id", 2, 2, K::Question}, {"width", 4, 1, K::Number},
                                     {"prompt", 5, 2, K::Token},         {"help", 7, 2, K::Token},
                                     {"flags", 9, 1, K::Number},         {"key", 10, 2, K::Number},
                                     {"minimum", 12, 2, K::Number},      {"maximum", 14, 2, K::Number},
                                     {"step", 16, 2, K::Number},         {"default", 18, 2, K::Number}};
inline constexpr Field kPassword[] = {{"question_id", 2, 2, K::Question}, {"width", 4, 1, K::Number},
                                      {"prompt", 5, 2, K::Token},         {"help", 7, 2, K::Token},
                                      {"flags", 9, 1, K::Number},         {"key", 10, 2, K::Number},
                                      {"min_size", 12, 1, K::Number},     {"max_size", 13, 1, K::Number},
                                      {"encoding", 14, 2, K::Number}};
inline constexpr Field kOneOfOption[] = {{"option", 2, 2, K::Token}, {"value", 4, 2, K::Number},
                                         {"flags", 6, 1, K::Number}, {"key", 7, 2, K::Number}};
inline constexpr Field kCondition[] = {{"flags", 2, 1, K::Number}};
inline constexpr Field kHidden[] = {{"value", 2, 2, K::Number}, {"key", 4, 2, K::Number}};
inline constexpr Field kRef[] = {{"form_id", 2, 2, K::Number}, {"prompt", 4, 2, K::Token},
                                 {"help", 6, 2, K::Token},     {"flags", 8, 1, K::Number},
                                 {"key", 9, 2, K::Number}};
inline constexpr Field kInconsistentIf[] = {{"popup", 2, 2, K::Token}, {"flags", 4, 1, K::Number}};
inline constexpr Field kEqIdVal[] = {{"question_id", 2, 2, K::Question}, {"width", 4, 1, K::Number},
                                     {"value", 5, 2, K::Number}};
inline constexpr Field kEqIdId[] = {{"question_id_1", 2, 2, K::Question}, {"width_1", 4, 1, K::Number},
                                    {"question_id_2", 5, 2, K::Question}, {"width_2", 7, 1, K::Number}};
inline constexpr Field kEqIdList[] = {{"question_id", 2, 2, K::Question}, {"width", 4, 1, K::Number},
                                      {"list_length", 5, 2, K::Number},   {"value_list", 7, 2, K::Number}};
inline constexpr Field kString[] = {{"question_id", 2, 2, K::Question}, {"width", 4, 1, K::Number},
                                    {"prompt", 5, 2, K::Token},         {"help", 7, 2, K::Token},
                                    {"flags", 9, 1, K::Number},         {"key", 10, 2, K::Number},
                                    {"min_size", 12, 1, K::Number},     {"max_size", 13, 1, K::Number}};
inline constexpr Field kLabel[] = {{"label_id", 2, 2, K::Number}};
inline constexpr Field kBanner[] = {{"title", 2, 2, K::Token}, {"line_number", 4, 2, K::Number},
                                    {"alignment", 6, 1, K::Number}};
inline constexpr Field kInventory[] = {{"help", 2, 2, K::Token}, {"text", 4, 2, K::Token},
                                       {"text_two", 6, 2, K::Token}};
inline constexpr Field kEqVarVal[] = {{"variable_id", 2, 2, K::Number}, {"value", 4, 2, K::Number}};
inline constexpr Field kOrderedList[] = {{"question_id", 2, 2, K::Question}, {"max_entries", 4, 1, K::Number},
                                         {"prompt", 5, 2, K::Token},         {"help", 7, 2, K::Token}};
inline constexpr Field kVarStore[] = {{"guid", 2, 16, K::Guid}, {"var_id", 18, 2, K::Number},
                                      {"size", 20, 2, K::Number}};
inline constexpr Field kVarStoreSelect[] = {{"var_id", 2, 2, K::Number}};
inline constexpr Field kVarStoreSelectPair[] = {{"var_id", 2, 2, K::Number}, {"secondary_var_id", 4, 2, K::Number}};
}  // namespace layout

#define IFR_OP(num, name, len, var, fields) \
  OpInfo { num, name, len, var, fields, UINT8(sizeof(fields) / sizeof(Field)) }
#define IFR_OP0(num, name) \
  OpInfo { num, name, 2, false, nullptr, 0 }

inline constexpr OpInfo kOpTable[] = {
    IFR_OP(FORM, "FORM", 6, false, layout::kForm),
    IFR_OP(SUBTITLE, "SUBTITLE", 4, false, layout::kSubtitle),
    IFR_OP(TEXT, "TEXT", 11, false, layout::kText),
    IFR_OP(GRAPHIC, "GRAPHIC", 4, false, layout::kGraphic),
    IFR_OP(ONE_OF, "ONE_OF", 9, false, layout::kOneOf),
    IFR_OP(CHECKBOX, "CHECKBOX", 12, false, layout::kCheckBox),
    IFR_OP(NUMERIC, "NUMERIC", 20, false, layout::kNumeric),
    IFR_OP(PASSWORD, "PASSWORD", 16, false, layout::kPassword),
    IFR_OP(ONE_OF_OPTION, "ONE_OF_OPTION", 9, false, layout::kOneOfOption),
    IFR_OP(SUPPRESS_IF, "SUPPRESS_IF", 3, false, layout::kCondition),
    IFR_OP0(END_FORM, "END_FORM"),
    IFR_OP(HIDDEN, "HIDDEN", 6, false, layout::kHidden),
    IFR_OP0(END_FORM_SET, "END_FORM_SET"),
    IFR_OP(FORM_SET, "FORM_SET", 36, false, layout::kFormSet),
    IFR_OP(REF, "REF", 11, false, layout::kRef),
    IFR_OP0(END_ONE_OF, "END_ONE_OF"),
    IFR_OP(INCONSISTENT_IF, "INCONSISTENT_IF", 5, false, layout::kInconsistentIf),
    IFR_OP(EQ_ID_VAL, "EQ_ID_VAL", 7, false, layout::kEqIdVal),
    IFR_OP(EQ_ID_ID, "EQ_ID_ID", 8, false, layout::kEqIdId),
    IFR_OP(EQ_ID_LIST, "EQ_ID_LIST", 9, true, layout::kEqIdList),
    IFR_OP0(AND, "AND"),
    IFR_OP0(OR, "OR"),
    IFR_OP0(NOT, "NOT"),
    IFR_OP0(END_IF, "END_IF"),
    IFR_OP(GRAYOUT_IF, "GRAYOUT_IF", 3, false, layout::kCondition),
    IFR_OP(DATE, "DATE", 20, false, layout::kNumeric),
    IFR_OP(TIME, "TIME", 20, false, layout::kNumeric),
    IFR_OP(STRING, "STRING", 14, false, layout::kString),
    IFR_OP(LABEL, "LABEL", 4, false, layout::kLabel),
    IFR_OP(SAVE_DEFAULTS, "SAVE_DEFAULTS", 11, false, layout::kRef),
    IFR_OP(RESTORE_DEFAULTS, "RESTORE_DEFAULTS", 11, false, layout::kRef),
    IFR_OP(BANNER, "BANNER", 7, false, layout::kBanner),
    IFR_OP(INVENTORY, "INVENTORY", 8, false, layout::kInventory),
    IFR_OP(EQ_VAR_VAL, "EQ_VAR_VAL", 6, false, layout::kEqVarVal),
    IFR_OP(ORDERED_LIST, "ORDERED_LIST", 9, false, layout::kOrderedList),
    IFR_OP(VARSTORE, "VARSTORE", 22, true, layout::kVarStore),
    IFR_OP(VARSTORE_SELECT, "VARSTORE_SELECT", 4, false, layout::kVarStoreSelect),
    IFR_OP(VARSTORE_SELECT_PAIR, "VARSTORE_SELECT_PAIR", 6, false, layout::kVarStoreSelectPair),
    IFR_OP0(TRUE_OP, "TRUE"),
    IFR_OP0(FALSE_OP, "FALSE"),
    IFR_OP0(GT, "GT"),
    IFR_OP0(GE, "GE"),
};

#undef IFR_OP
#undef IFR_OP0

// The table entry of an op-code number, or null for a number it does not know.
constexpr const OpInfo* FindOp(UINT8 Number) {
  for (const OpInfo& Info : kOpTable)
    if (Info.Number == Number) return &Info;
  return nullptr;
}

static_assert(FindOp(TEXT)->Length == 11 && FindOp(REF)->Length == 11, "");
static_assert(FindOp(ONE_OF)->Length == 9 && FindOp(ONE_OF_OPTION)->Length == 9, "");
static_assert(FindOp(HIDDEN)->Length == 6 && FindOp(END_ONE_OF)->Length == 2, "");
static_assert(FindOp(FORM_SET)->Length == 36, "");

// Whether an op-code belongs to a condition's expression (an operand or an
// operator): the run of these after a SUPPRESS_IF or GRAYOUT_IF is its
// expression. For the readers of form sets (the settings core, the bridge).
constexpr bool IsExpressionOp(UINT8 Number) {
  switch (Number) {
    case EQ_ID_VAL:
    case EQ_ID_ID:
    case EQ_ID_LIST:
    case EQ_VAR_VAL:
    case AND:
    case OR:
    case NOT:
    case TRUE_OP:
    case FALSE_OP:
    case GT:
    case GE:
      return true;
    default:
      return false;
  }
}

// Byte offsets inside FORM_SET used by registration.
inline constexpr UINTN kFormSetGuidOffset = 2;
inline constexpr UINTN kFormSetCallbackHandleOffset = 22;
inline constexpr UINTN kFormSetClassOffset = 30;
inline constexpr UINTN kFormSetSubClassOffset = 32;

}  // namespace ifr
