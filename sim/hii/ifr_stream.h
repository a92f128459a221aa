// Op-codes of the Framework IFR as the simulator's readers see them: an
// op-code's fields read by the shared op-code table. (Splitting a stream,
// with the checks the database makes, is the database core's:
// firmware/shared/hii/opcode_stream.h.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "services/ifr_opcodes.h"

namespace sim {

// One field of an op-code, decoded by the table.
struct OpFieldValue {
  const ifr::Field* field = nullptr;
  UINT64 number = 0;  // Number, Token and Question fields
  EFI_GUID guid{};    // Guid fields
};

// The table entry for an op-code, or null when the number is not in it.
inline const ifr::OpInfo* OpInfoOf(std::span<const uint8_t> op) {
  return op.empty() ? nullptr : ifr::FindOp(op[0]);
}

// Every field of the table entry that lies inside the op-code's bytes, in
// table order. Empty for unknown numbers.
std::vector<OpFieldValue> DecodeOpFields(std::span<const uint8_t> op);
// One field by its table name ("label_id", "key", ...); nullopt when the
// op-code has no such field or is too short to hold it. A Guid field has no
// number.
std::optional<UINT64> OpFieldNumber(std::span<const uint8_t> op, std::string_view name);
std::optional<EFI_GUID> OpFieldGuid(std::span<const uint8_t> op, std::string_view name);

// Little-endian reads and writes on byte runs (no alignment needed).
UINT64 ReadLe(const uint8_t* p, size_t width);
void WriteLe(uint8_t* p, size_t width, UINT64 value);

}  // namespace sim
