// Op-code encoding over the one op-code table of the driver (services/ifr_opcodes.h).
#include <stdexcept>

#include "byte_writer.h"
#include "formset.h"
#include "services/ifr_opcodes.h"

namespace formc {

// The table row drives the encoding: each field is looked up by name in Op.Values, so callers may
// list values in any order. Mismatches throw std::logic_error, not CompileError, because no source
// line is to blame.
std::vector<uint8_t> EncodeOp(const IfrOp& Op) {
  const ifr::OpInfo* Info = ifr::FindOp(Op.Number);
  if (!Info) throw std::logic_error("op-code " + std::to_string(Op.Number) + " is not in the op-code table");
  const size_t Extra = Op.MoreValues.size();
  if (Extra && Op.Number != ifr::EQ_ID_LIST) throw std::logic_error(std::string(Info->Name) + " takes no value list");
  // The row's own length already covers the first list value. A list of three values has Extra = 2
  // and adds 4 bytes.
  const size_t Length = size_t(Info->Length) + 2 * Extra;
  // The length is stored in the single byte Bytes[1].
  if (Length > 0xFF) throw std::logic_error(std::string(Info->Name) + " is longer than 255 bytes");

  std::vector<uint8_t> Bytes(Length, 0);
  Bytes[0] = Info->Number;
  Bytes[1] = uint8_t(Length);
  // Marks the values a field has consumed; what stays unmarked names no field of the row and is
  // rejected after the loop.
  std::vector<bool> Used(Op.Values.size(), false);
  for (uint8_t F = 0; F < Info->FieldCount; ++F) {
    const ifr::Field& Field = Info->Fields[F];
    if (Field.Kind == ifr::FieldKind::Guid) {
      ByteWriter W;
      W.Guid(Op.Guid);
      for (size_t I = 0; I < 16; ++I) Bytes[Field.Offset + I] = W.Bytes()[I];
      continue;
    }
    bool Found = false;
    for (size_t I = 0; I < Op.Values.size(); ++I) {
      if (Op.Values[I].first != Field.Name) continue;
      if (Found || Used[I]) throw std::logic_error(std::string(Info->Name) + "." + Field.Name + " given twice");
      Found = Used[I] = true;
      const uint64_t V = Op.Values[I].second;
      // An eight-byte field holds any V, and shifting a 64-bit value by 64 would be undefined.
      if (Field.Width < 8 && (V >> (8 * Field.Width)) != 0)
        throw std::logic_error(std::string(Info->Name) + "." + Field.Name + " does not fit its field");
      for (uint8_t B = 0; B < Field.Width; ++B) Bytes[Field.Offset + B] = uint8_t(V >> (8 * B));
    }
    if (!Found) throw std::logic_error(std::string(Info->Name) + "." + Field.Name + " has no value");
  }
  for (size_t I = 0; I < Used.size(); ++I)
    if (!Used[I]) throw std::logic_error(std::string(Info->Name) + " has no field " + Op.Values[I].first);
  for (size_t I = 0; I < Extra; ++I) {
    // The remaining list values follow the fixed part, low byte first.
    Bytes[Info->Length + 2 * I] = uint8_t(Op.MoreValues[I]);
    Bytes[Info->Length + 2 * I + 1] = uint8_t(Op.MoreValues[I] >> 8);
  }
  return Bytes;
}

// Concatenates the op-codes in the order of Ops, with no padding between them.
std::vector<uint8_t> FormSet::Ifr() const {
  std::vector<uint8_t> Out;
  for (const IfrOp& Op : Ops) {
    const std::vector<uint8_t> B = EncodeOp(Op);
    Out.insert(Out.end(), B.begin(), B.end());
  }
  return Out;
}

std::vector<uint8_t> FormSet::DefaultImage() const {
  std::vector<uint8_t> Image(VariableSize, 0);
  // Offsets at or beyond VariableSize are left out, which keeps the write inside the image.
  for (const auto& [Offset, D] : Defaults)
    if (Offset < Image.size()) Image[Offset] = D.Value;
  return Image;
}

// Returns a pointer into Fields, valid until that vector changes, or null when no field has the
// name.
const StructField* StructDef::Find(const std::string& Field) const {
  for (const StructField& F : Fields)
    if (F.Name == Field) return &F;
  return nullptr;
}

}  // namespace formc
