// A parsed and checked form set: its FORM_SET identity, the variable store
// its questions answer into, the IFR op-codes in output order, and the facts
// the cross-form-set checks and the generated header need (questions, form
// ids, labels, keys, default bytes).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "services/efi.h"
#include "diagnostics.h"
#include "string_table.h"

namespace formc {

// A field of a typedef struct in the sources (packed, no alignment).
struct StructField {
  std::string Name;
  uint32_t Offset = 0;
  uint32_t ElementWidth = 0;  // 1, 2, 4 or 8
  uint32_t Count = 1;         // array length; 1 for a plain field
  bool IsArray = false;
  Location Where;
  uint32_t Width() const { return ElementWidth * Count; }
};

struct StructDef {
  std::string Name;
  std::vector<StructField> Fields;
  uint32_t Size = 0;
  Location Where;
  const StructField* Find(const std::string& Field) const;
};

// One op-code: its number, values for the fields of its row in the shared
// op-code table (by field name), a GUID for GUID fields, and the values of
// an EQ_ID_LIST after the first.
struct IfrOp {
  uint8_t Number = 0;
  Location Where;
  std::vector<std::pair<std::string, uint64_t>> Values;
  EFI_GUID Guid{};
  std::vector<uint16_t> MoreValues;
};

inline IfrOp MakeOp(uint8_t Number, Location Where, std::vector<std::pair<std::string, uint64_t>> Values = {}) {
  IfrOp Op;
  Op.Number = Number;
  Op.Where = std::move(Where);
  Op.Values = std::move(Values);
  return Op;
}

// Encodes one op-code from the shared table: every field of the table row
// must be given exactly once; a mismatch is a fault of the compiler itself.
std::vector<uint8_t> EncodeOp(const IfrOp& Op);

struct QuestionUse {
  uint32_t Offset = 0;
  uint32_t Width = 0;
  std::string Spelling;  // "SETUP_DATA.VideoLevelA"
  Location Where;
};

struct NumberUse {
  uint16_t Value = 0;
  Location Where;
};

struct DefaultByte {
  uint8_t Value = 0;
  std::string Spelling;
  Location Where;
};

struct FormSet {
  Location Where;  // the formset keyword
  EFI_GUID Guid{};
  uint16_t Title = 0;
  uint16_t Help = 0;
  uint16_t Class = 0;
  uint16_t SubClass = 0;

  bool HasVariable = false;
  StructDef Variable;  // the struct of variable id 0
  uint16_t VariableId = 0;
  std::u16string VariableName;
  EFI_GUID VariableGuid{};
  uint32_t VariableSize = 0;

  std::vector<IfrOp> Ops;  // FORM_SET first, END_FORM_SET last
  std::vector<QuestionUse> Questions;
  std::vector<NumberUse> FormIds;
  std::vector<NumberUse> Labels;
  std::vector<NumberUse> Keys;             // every non-zero key, in source order
  std::vector<NumberUse> InteractiveKeys;  // keys of questions flagged INTERACTIVE
  std::map<uint32_t, DefaultByte> Defaults;  // byte offset -> default

  std::vector<uint8_t> Ifr() const;
  std::vector<uint8_t> DefaultImage() const;  // VariableSize bytes, 0 where no default
};

FormSet ParseFormSet(const std::filesystem::path& File, const std::vector<std::filesystem::path>& IncludeDirs,
                     const StringTable& Strings);

}  // namespace formc
