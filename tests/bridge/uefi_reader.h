// A reader of UEFI HII package lists for the bridge's tests, written apart
// from the bridge from the published layouts: the form package's op-codes
// with their scopes, the form set's forms, statements, questions and
// conditions, and the string packages' texts by language. What it finds
// wrong (a scope not closed, an op-code running past its package) it lists
// in `problems`.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "services/efi.h"

namespace uefi_reader {

// The bytes keep the two header bytes, so offsets passed to U16 and U8 count from the start of the
// op-code. Neither accessor checks a bound; ReadForms calls its `need` check before it reads
// fields.
struct Op {
  uint8_t number = 0;
  bool scope = false;
  std::vector<uint8_t> bytes;
  size_t depth = 0;  // scopes open around it
  uint16_t U16(size_t at) const { return uint16_t(bytes[at] | bytes[at + 1] << 8); }
  uint8_t U8(size_t at) const { return bytes[at]; }
};

struct Condition {
  uint8_t number = 0;           // SUPPRESS_IF 0x0A or GRAY_OUT_IF 0x19
  std::vector<Op> expression;   // postfix
};

struct Statement {
  Op op;
  // Indices rather than pointers, because the vectors in FormSet still grow while ReadForms fills
  // them and a pointer would dangle after a reallocation.
  std::vector<size_t> conditions;  // indices into FormSet::conditions, outermost first
  size_t form = 0;                 // index into FormSet::forms
  // Questions.
  bool question = false;
  uint16_t question_id = 0, var_store = 0, offset = 0;
  uint8_t flags = 0;
  uint8_t width = 0;  // bytes stored (0: no storage)
  uint16_t prompt = 0, help = 0;
  std::vector<Op> options;   // ONE_OF
  std::vector<Op> defaults;  // DEFAULT op-codes in its scope
  bool hidden = false;       // inside SUPPRESS_IF TRUE at the form's start
};

struct Form {
  uint16_t id = 0, title = 0;
  std::vector<size_t> statements;  // indices into FormSet::statements
};

struct FormSet {
  EFI_GUID guid{};
  uint16_t title = 0, help = 0;
  std::vector<EFI_GUID> class_guids;
  std::vector<Op> ops;  // every op-code, in order
  std::vector<Form> forms;
  std::vector<Statement> statements;
  std::vector<Condition> conditions;
  struct VarStore {
    uint16_t id = 0, size = 0;
    uint32_t attributes = 0;
    EFI_GUID guid{};
    std::string name;
  };
  std::vector<VarStore> var_stores;
  std::vector<std::pair<uint16_t, uint16_t>> default_stores;  // {name, id}
  std::set<uint16_t> string_ids;  // every string id an op-code names
  std::vector<std::string> problems;

  // A linear search in package order, so the first of two questions with the same id wins. The
  // pointer goes into `statements` and lasts only until that vector changes; an id no question has
  // gives nullptr.
  const Statement* QuestionById(uint16_t id) const {
    for (const Statement& s : statements)
      if (s.question && s.question_id == id) return &s;
    return nullptr;
  }
};

struct StringPackage {
  std::string language;
  uint16_t language_name = 0;
  std::map<uint16_t, std::u16string> texts;
  std::vector<std::string> problems;
};

struct PackageList {
  EFI_GUID guid{};
  std::optional<FormSet> form_set;
  std::vector<StringPackage> strings;
  bool ended = false;  // an end package closes the list
  std::vector<std::string> problems;
};

// The top byte is widened before its shift, since a value of 0x80 or more shifted by 24 would not
// fit a signed int.
inline uint32_t Le32(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); }
inline uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Statement prompts and helps of a question header at 2 and 4.
inline bool IsQuestionOp(uint8_t n) {
  return n == 0x05 || n == 0x06 || n == 0x07 || n == 0x08 || n == 0x0C || n == 0x0F || n == 0x1C;
}
inline bool IsExpressionOp(uint8_t n) {
  // The same eight op-codes that EvaluatePostfix handles. One added there but not here would reach
  // the default case of ReadForms and be listed as an unexpected statement.
  return n == 0x12 || n == 0x13 || n == 0x14 || n == 0x15 || n == 0x16 || n == 0x17 || n == 0x46 || n == 0x47;
}

// The low two bits are an exponent: 0, 1, 2 and 3 give 1, 2, 4 and 8 bytes.
inline uint8_t SizeOfFlags(uint8_t flags) { return uint8_t(1u << (flags & 0x03)); }

// Works in two passes. The first cuts the bytes into op-codes, the second walks them with a stack
// of open scopes. Cutting first lets the second pass look at an op-code's neighbours, which the
// hidden block test needs. Problems are collected rather than thrown, so a damaged package still
// yields what was read before the damage.
inline FormSet ReadForms(const uint8_t* p, size_t size) {
  FormSet fs;
  size_t at = 0;
  while (at < size) {
    if (size - at < 2) {
      fs.problems.push_back("op-code header past the package");
      break;
    }
    Op op;
    op.number = p[at];
    // The second byte holds the length in its low seven bits and the scope flag in the top one:
    // 0x8E is 14 bytes long and opens a scope.
    const size_t length = p[at + 1] & 0x7F;
    op.scope = (p[at + 1] & 0x80) != 0;
    // The length counts the header, so anything under 2 is malformed, and 0 would keep the loop on
    // the same byte for good. After a bad length the next op-code's start is unknown, so cutting
    // stops here.
    if (length < 2 || at + length > size) {
      fs.problems.push_back("op-code " + std::to_string(op.number) + " of length " + std::to_string(length) +
                            " at " + std::to_string(at));
      break;
    }
    op.bytes.assign(p + at, p + at + length);
    fs.ops.push_back(std::move(op));
    at += length;
  }

  // Scopes: a stack of what each open scope is.
  enum Kind { kFormSet, kForm, kCondition, kQuestion, kOther };
  struct Open {
    Kind kind;
    size_t index;  // condition or statement
  };
  std::vector<Open> open;
  std::vector<size_t> conditions;  // open conditions
  bool in_hidden_block = false;
  size_t hidden_depth = 0;
  std::optional<size_t> form;
  for (size_t i = 0; i < fs.ops.size(); ++i) {
    Op& op = fs.ops[i];
    // Taken before this op-code opens or closes anything. An END therefore carries the depth of
    // the scope's contents: FORM_SET has 0 and its matching END has 1.
    op.depth = open.size();
    const uint8_t n = op.number;
    // Records the problem and returns false when the op-code is shorter than `len`. The callers
    // then break out of the switch, not the loop, so a short op-code that has a scope still opens
    // one at the bottom and its END stays matched.
    auto need = [&](size_t len) {
      if (op.bytes.size() < len) {
        fs.problems.push_back("op-code " + std::to_string(n) + " shorter than its fields");
        return false;
      }
      return true;
    };
    if (n == 0x29) {  // END
      if (open.empty()) {
        fs.problems.push_back("END without a scope at op-code " + std::to_string(i));
        continue;
      }
      const Open o = open.back();
      open.pop_back();
      if (o.kind == kCondition) conditions.pop_back();
      if (o.kind == kForm) form.reset();
      // The block ends when its own condition closes, not at an inner END. With FORM_SET and FORM
      // open, hidden_depth is 3: closing a question inside goes from 4 to 3 and keeps the block,
      // closing the condition leaves 2 and ends it.
      if (in_hidden_block && open.size() < hidden_depth) in_hidden_block = false;
      continue;
    }
    if (i == 0 && n != 0x0E) fs.problems.push_back("the package does not start with FORM_SET");
    // Expression op-codes right after a condition belong to it.
    if (IsExpressionOp(n)) {
      if (conditions.empty() || open.back().kind != kCondition)
        fs.problems.push_back("expression op-code outside a condition at " + std::to_string(i));
      else
        fs.conditions[conditions.back()].expression.push_back(op);
      continue;
    }
    Kind kind = kOther;
    switch (n) {
      case 0x0E:  // FORM_SET
        if (!need(23)) break;
        std::memcpy(&fs.guid, op.bytes.data() + 2, 16);
        fs.title = op.U16(18);
        fs.help = op.U16(20);
        fs.string_ids.insert(fs.title);
        fs.string_ids.insert(fs.help);
        // The low two bits of byte 22 give the number of class GUIDs, at most 3, and the length
        // check stops the loop at those really present: a 39-byte op-code has room for one, as 23
        // + 16 = 39.
        for (size_t c = 0; c < (op.U8(22) & 3u) && 23 + 16 * (c + 1) <= op.bytes.size(); ++c) {
          EFI_GUID g;
          std::memcpy(&g, op.bytes.data() + 23 + 16 * c, 16);
          fs.class_guids.push_back(g);
        }
        kind = kFormSet;
        break;
      case 0x01:  // FORM
        if (!need(6)) break;
        if (form) fs.problems.push_back("a form inside a form");
        fs.forms.push_back(Form{op.U16(2), op.U16(4), {}});
        fs.string_ids.insert(op.U16(4));
        form = fs.forms.size() - 1;
        kind = kForm;
        break;
      case 0x5C:  // DEFAULTSTORE
        if (!need(6)) break;
        fs.default_stores.push_back({op.U16(2), op.U16(4)});
        fs.string_ids.insert(op.U16(2));
        break;
      case 0x26: {  // VARSTORE_EFI
        if (!need(26)) break;
        FormSet::VarStore v;
        v.id = op.U16(2);
        std::memcpy(&v.guid, op.bytes.data() + 4, 16);
        v.attributes = Le32(op.bytes.data() + 20);
        v.size = op.U16(24);
        // The name ends at its zero byte or at the end of the op-code, so a missing terminator
        // does not run into the next one.
        for (size_t k = 26; k < op.bytes.size() && op.bytes[k]; ++k) v.name.push_back(char(op.bytes[k]));
        fs.var_stores.push_back(v);
        break;
      }
      case 0x0A:
      case 0x19: {  // SUPPRESS_IF, GRAY_OUT_IF
        fs.conditions.push_back(Condition{n, {}});
        conditions.push_back(fs.conditions.size() - 1);
        kind = kCondition;
        // SUPPRESS_IF TRUE right after FORM: the hidden questions.
        if (n == 0x0A && i + 1 < fs.ops.size() && fs.ops[i + 1].number == 0x46 && i > 0 && fs.ops[i - 1].number == 0x01) {
          in_hidden_block = true;
          // The condition itself is pushed only after the switch, hence the one added to the
          // present depth.
          hidden_depth = open.size() + 1;
        }
        break;
      }
      case 0x09:  // ONE_OF_OPTION
        if (!need(6)) break;
        fs.string_ids.insert(op.U16(2));
        if (!open.empty() && open.back().kind == kQuestion && fs.statements[open.back().index].op.number == 0x05)
          fs.statements[open.back().index].options.push_back(op);
        else {
          // inside a condition inside the choice
          bool found = false;
          // Searches outwards and stops at the nearest question whatever its type, so an option
          // nested in another kind of question is reported and not given to a ONE_OF further out.
          for (size_t k = open.size(); k-- > 0;)
            if (open[k].kind == kQuestion) {
              if (fs.statements[open[k].index].op.number == 0x05) {
                fs.statements[open[k].index].options.push_back(op);
                found = true;
              }
              break;
            }
          if (!found) fs.problems.push_back("ONE_OF_OPTION outside ONE_OF at " + std::to_string(i));
        }
        break;
      case 0x5B:  // DEFAULT
        // Only a DEFAULT directly in the question's scope is taken; one wrapped in a condition
        // there is reported as a problem.
        if (!open.empty() && open.back().kind == kQuestion)
          fs.statements[open.back().index].defaults.push_back(op);
        else
          fs.problems.push_back("DEFAULT outside a question at " + std::to_string(i));
        break;
      default: {
        Statement s;
        s.op = op;
        // A copy of the conditions open at this point, so those closed later still apply to this
        // statement.
        s.conditions = conditions;
        // SIZE_MAX marks a statement outside a form; it must not be used as an index into `forms`.
        s.form = form.value_or(SIZE_MAX);
        s.hidden = in_hidden_block;
        if (!form) fs.problems.push_back("statement " + std::to_string(n) + " outside a form");
        if (n == 0x02 || n == 0x03) {  // SUBTITLE, TEXT
          if (!need(n == 0x02 ? 7 : 8)) break;
          s.prompt = op.U16(2);
          s.help = op.U16(4);
          fs.string_ids.insert(s.prompt);
          fs.string_ids.insert(s.help);
          if (n == 0x03) fs.string_ids.insert(op.U16(6));
        } else if (IsQuestionOp(n)) {
          if (!need(13)) break;
          s.question = true;
          s.prompt = op.U16(2);
          s.help = op.U16(4);
          s.question_id = op.U16(6);
          s.var_store = op.U16(8);
          s.offset = op.U16(10);
          s.flags = op.U8(12);
          fs.string_ids.insert(s.prompt);
          fs.string_ids.insert(s.help);
          // A question with store 0 keeps width 0, which EvaluatePostfix takes as having no value
          // to read.
          if (s.var_store != 0) {
            if (n == 0x05 || n == 0x07) s.width = need(14) ? SizeOfFlags(op.U8(13)) : 0;
            if (n == 0x06) s.width = 1;
            if (n == 0x1C) s.width = need(16) ? uint8_t(2 * op.U8(14)) : 0;
            if (n == 0x08) s.width = need(17) ? uint8_t(2 * op.U16(15)) : 0;
          }
        } else {
          fs.problems.push_back("unexpected op-code " + std::to_string(n) + " at " + std::to_string(i));
        }
        fs.statements.push_back(std::move(s));
        if (form) fs.forms[*form].statements.push_back(fs.statements.size() - 1);
        if (op.scope) kind = IsQuestionOp(n) ? kQuestion : kOther;
        if (op.scope) {
          // Pushed here, once the statement is stored, so that the index is its own; options and
          // defaults find their question through it. The `continue` keeps the push after the
          // switch from opening the same scope twice.
          open.push_back({kind, fs.statements.size() - 1});
          continue;
        }
        break;
      }
    }
    // For kinds other than a condition the index is just a filler: an index is read back only from
    // kQuestion entries, which are pushed above.
    if (op.scope) open.push_back({kind, kind == kCondition ? fs.conditions.size() - 1 : fs.statements.size()});
  }
  if (!open.empty()) fs.problems.push_back(std::to_string(open.size()) + " scope(s) not closed");
  // Zero stands for no string; ReadStrings numbers its texts from 1.
  fs.string_ids.erase(0);
  return fs;
}

// Takes the package with its 4-byte header, unlike ReadForms, because the offsets stored in it
// count from the package's start.
inline StringPackage ReadStrings(const uint8_t* p, size_t size) {
  StringPackage sp;
  if (size < 46) {
    sp.problems.push_back("string package shorter than its header");
    return sp;
  }
  const uint32_t header = Le32(p + 4), info = Le32(p + 8);
  sp.language_name = Le16(p + 44);
  for (size_t k = 46; k < header && k < size && p[k]; ++k) sp.language.push_back(char(p[k]));
  size_t at = info;
  uint16_t id = 1;
  while (at < size) {
    const uint8_t type = p[at++];
    if (type == 0x00) return sp;
    if (type == 0x14) {
      std::u16string t;
      while (at + 1 < size && (p[at] || p[at + 1])) {
        t.push_back(char16_t(Le16(p + at)));
        at += 2;
      }
      // Steps over the two-byte terminator. A text cut off by the package's end is still stored,
      // and the loop then ends with the missing end block reported.
      at += 2;
      sp.texts[id++] = t;
    } else if (type == 0x21) {
      // Skip blocks leave a gap in the numbering without storing texts: after texts 1 and 2, a
      // skip of 3 makes the next text 6.
      id = uint16_t(id + Le16(p + at));
      at += 2;
    } else if (type == 0x22) {
      id = uint16_t(id + p[at]);
      at += 1;
    } else {
      // The length of an unknown block cannot be told, so reading stops; the texts found so far
      // are kept.
      sp.problems.push_back("string block type " + std::to_string(type));
      return sp;
    }
  }
  sp.problems.push_back("string package without an end block");
  return sp;
}

inline PackageList ReadPackageList(const std::vector<uint8_t>& b) {
  PackageList pl;
  if (b.size() < 20) {
    pl.problems.push_back("list shorter than its header");
    return pl;
  }
  std::memcpy(&pl.guid, b.data(), 16);
  // Noted only; the walk below is bounded by the real number of bytes, not by the stated length.
  if (Le32(b.data() + 16) != b.size()) pl.problems.push_back("list length differs from its bytes");
  size_t at = 20;
  while (at + 4 <= b.size()) {
    const uint32_t word = Le32(b.data() + at);
    // The low 24 bits are the length with the header included, the top 8 the type: 0x02000123 is a
    // form package of 291 bytes.
    const size_t length = word & 0xFFFFFF;
    const uint8_t type = uint8_t(word >> 24);
    if (length < 4 || at + length > b.size()) {
      pl.problems.push_back("package past the list");
      return pl;
    }
    if (type == 0x02) {
      // The later form package replaces the earlier one.
      if (pl.form_set) pl.problems.push_back("two form packages");
      pl.form_set = ReadForms(b.data() + at + 4, length - 4);
    } else if (type == 0x04) {
      pl.strings.push_back(ReadStrings(b.data() + at, length));
    } else if (type == 0xDF) {
      pl.ended = true;
      if (at + length != b.size()) pl.problems.push_back("bytes after the end package");
      return pl;
    } else {
      pl.problems.push_back("package type " + std::to_string(type));
    }
    at += length;
  }
  pl.problems.push_back("no end package");
  return pl;
}

// Whether a statement is suppressed or greyed on a record: each operand's
// question reads its bytes at its place.
struct Visibility {
  bool suppressed = false;
  bool grayed = false;
  bool operator==(const Visibility&) const = default;
};

// Gives nullopt when the answer cannot be known: an operand missing or beyond the record, too few
// values for an operator, an op-code not handled, or other than one value left, as with an empty
// expression. For example TRUE, FALSE, OR, NOT leaves true, then true and false, then true, then
// false.
inline std::optional<bool> EvaluatePostfix(const FormSet& fs, const std::vector<Op>& expression,
                                           const std::vector<uint8_t>& record) {
  std::vector<bool> stack;
  auto value = [&](uint16_t id) -> std::optional<uint64_t> {
    const Statement* q = fs.QuestionById(id);
    if (!q || q->width == 0 || size_t(q->offset) + q->width > record.size()) return std::nullopt;
    uint64_t v = 0;
    // Goes from the highest byte down, as the record is little-endian: bytes 34 12 give 0x12, then
    // 0x1234.
    for (size_t k = q->width; k-- > 0;) v = v << 8 | record[q->offset + k];
    return v;
  };
  for (const Op& op : expression) {
    switch (op.number) {
      case 0x46: stack.push_back(true); break;
      case 0x47: stack.push_back(false); break;
      case 0x12: {
        auto v = value(op.U16(2));
        if (!v) return std::nullopt;
        stack.push_back(*v == op.U16(4));
        break;
      }
      case 0x13: {
        auto a = value(op.U16(2)), b = value(op.U16(4));
        if (!a || !b) return std::nullopt;
        stack.push_back(*a == *b);
        break;
      }
      case 0x14: {
        auto v = value(op.U16(2));
        if (!v) return std::nullopt;
        bool any = false;
        // The count is at 4 and the values follow from 6, two bytes each, so the third is at 10.
        for (size_t k = 0; k < op.U16(4); ++k) any = any || *v == op.U16(6 + 2 * k);
        stack.push_back(any);
        break;
      }
      case 0x17:
        if (stack.empty()) return std::nullopt;
        stack.back() = !stack.back();
        break;
      case 0x15:
      case 0x16: {
        if (stack.size() < 2) return std::nullopt;
        const bool b = stack.back();
        stack.pop_back();
        // Two operands become one: the top is popped and the result overwrites the one below it.
        stack.back() = op.number == 0x15 ? (stack.back() && b) : (stack.back() || b);
        break;
      }
      default:
        return std::nullopt;
    }
  }
  if (stack.size() != 1) return std::nullopt;
  return stack[0];
}

inline Visibility VisibilityOf(const FormSet& fs, const Statement& s, const std::vector<uint8_t>& record) {
  Visibility v;
  for (size_t c : s.conditions) {
    const Condition& cond = fs.conditions[c];
    // A condition that cannot be evaluated counts as not holding, so the statement stays visible
    // and active as far as that condition goes. Callers that must tell unknown from false have to
    // call EvaluatePostfix themselves.
    const bool holds = EvaluatePostfix(fs, cond.expression, record).value_or(false);
    if (cond.number == 0x0A && holds) v.suppressed = true;
    if (cond.number == 0x19 && holds) v.grayed = true;
  }
  return v;
}

}  // namespace uefi_reader
