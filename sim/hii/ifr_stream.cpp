/*
 * Cuts a byte range into IFR op-codes and reads named fields out of a single op-code. SplitOpCodes
 * checks each header before it steps on, while the field readers take one op-code's span and look
 * its layout up in the op-code table. No state is kept between calls.
 */
#include "sim/hii/ifr_stream.h"

#include <cstring>
#include <string>


namespace sim {

const char* OpCodeLengthProblem(UINT8 number, size_t length) {
  if (length < 2) return "op-code length below 2";
  // A number missing from the table passes with any length from 2 up, so streams holding unknown
  // op-codes can still be split.
  if (const ifr::OpInfo* info = ifr::FindOp(number); info && length < info->Length)
    return "op-code shorter than its fixed fields";
  return nullptr;
}

bool SplitOpCodes(const uint8_t* data, size_t limit, size_t count, std::vector<uint32_t>& offsets,
                  size_t* consumed, std::string* error) {
  // A count of SIZE_MAX means the op-codes must fill the data exactly; any other count stops after
  // that many and leaves the rest unread.
  const bool fill = count == SIZE_MAX;
  size_t at = 0, taken = 0;
  auto fail = [&](std::string why) {
    if (error) *error = why + " at byte " + std::to_string(at);
    return false;
  };
  while (fill ? at < limit : taken < count) {
    // `at` never passes limit, so the subtraction cannot wrap. With op-codes of 4 and 2 bytes and
    // limit 6, the offsets are 0 and 4; a count of 3 fails here at byte 6.
    if (limit - at < 2) return fail("op-code header runs past the data");
    const UINT8 number = data[at];
    const size_t length = data[at + 1];
    if (const char* problem = OpCodeLengthProblem(number, length)) return fail(problem);
    if (length > limit - at) return fail("op-code runs past the data");
    if (at > UINT32_MAX) return fail("op-code stream too long");
    offsets.push_back(static_cast<uint32_t>(at));
    at += length;
    ++taken;
  }
  if (consumed) *consumed = at;
  return true;
}

UINT64 ReadLe(const uint8_t* p, size_t width) {
  UINT64 v = 0;
  // Goes from the highest byte down: bytes 34 12 give 0x12, then 0x1234.
  for (size_t i = width; i-- > 0;) v = (v << 8) | p[i];
  return v;
}

void WriteLe(uint8_t* p, size_t width, UINT64 value) {
  for (size_t i = 0; i < width; ++i, value >>= 8) p[i] = UINT8(value);
}

namespace {
std::optional<OpFieldValue> DecodeField(std::span<const uint8_t> op, const ifr::Field& f) {
  // For a GUID the copy size is fixed, so this check covers it only if the table's Width is the
  // size of EFI_GUID.
  if (size_t(f.Offset) + f.Width > op.size()) return std::nullopt;
  OpFieldValue v;
  v.field = &f;
  if (f.Kind == ifr::FieldKind::Guid)
    std::memcpy(&v.guid, op.data() + f.Offset, sizeof(EFI_GUID));
  else
    v.number = ReadLe(op.data() + f.Offset, f.Width);
  return v;
}

const ifr::Field* FindField(std::span<const uint8_t> op, std::string_view name) {
  const ifr::OpInfo* info = OpInfoOf(op);
  if (!info) return nullptr;
  for (UINT8 i = 0; i < info->FieldCount; ++i)
    if (name == info->Fields[i].Name) return &info->Fields[i];
  return nullptr;
}
}  // namespace

std::vector<OpFieldValue> DecodeOpFields(std::span<const uint8_t> op) {
  std::vector<OpFieldValue> out;
  const ifr::OpInfo* info = OpInfoOf(op);
  if (!info) return out;
  // Fields that do not fit are left out, so the result can be shorter than FieldCount.
  for (UINT8 i = 0; i < info->FieldCount; ++i)
    if (auto v = DecodeField(op, info->Fields[i])) out.push_back(*v);
  return out;
}

std::optional<UINT64> OpFieldNumber(std::span<const uint8_t> op, std::string_view name) {
  const ifr::Field* f = FindField(op, name);
  // DecodeField sets only the member that matches the kind, so a GUID field has no number to
  // return.
  if (!f || f->Kind == ifr::FieldKind::Guid) return std::nullopt;
  auto v = DecodeField(op, *f);
  if (!v) return std::nullopt;
  return v->number;
}

std::optional<EFI_GUID> OpFieldGuid(std::span<const uint8_t> op, std::string_view name) {
  const ifr::Field* f = FindField(op, name);
  if (!f || f->Kind != ifr::FieldKind::Guid) return std::nullopt;
  auto v = DecodeField(op, *f);
  if (!v) return std::nullopt;
  return v->guid;
}

}  // namespace sim
