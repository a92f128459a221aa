// Op-code streams of the Framework IFR as the HII database keeps them:
// splitting a byte run into op-codes (with the checks every stream must
// pass) and reading an op-code's fields by the shared op-code table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "forms/ifr_opcodes.h"

namespace sim {

// Why an op-code is refused, or null when it is acceptable: a length below
// 2, or below the fixed length the table gives for a known number. Longer
// op-codes are accepted (the bytes beyond the table's fields are kept).
const char* OpCodeLengthProblem(UINT8 number, size_t length);

// Splits `count` op-codes (or, with count SIZE_MAX, as many as fill the run
// exactly) from `data`, of which at most `limit` bytes may be read (limit
// may be kUnknownExtent when the caller cannot tell). Every header must lie
// inside the limit and every op-code must end inside it. Offsets of the
// op-codes relative to `data` are appended to `offsets`; `*consumed`
// receives the bytes taken. On a refusal `*error` says why and where, and
// the function returns false; bytes past the offending header are not read.
bool SplitOpCodes(const uint8_t* data, size_t limit, size_t count, std::vector<uint32_t>& offsets,
                  size_t* consumed, std::string* error);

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
