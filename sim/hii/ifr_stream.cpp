#include "sim/hii/ifr_stream.h"

#include <cstring>

namespace sim {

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
