/*
 * Serializes packs by starting from a zeroed fixed-size header, appending the variable parts and
 * patching fields by offset as their values become known. A string's or name's offset is the
 * buffer size just before it is appended, and a pack's Length goes in last, once the size is
 * final. BuildStringGroup, BuildIfrPack and MakeFormSetOpCode are built on the more general
 * builders here.
 */
#include "sim/hii/pack_builder.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "sim/hii/ifr_stream.h"

namespace sim {

namespace {
// Overwrites bytes that are already there and never grows the buffer, so at + width must lie
// within out.
void PutLe(std::vector<uint8_t>& out, size_t at, size_t width, UINT64 value) {
  WriteLe(out.data() + at, width, value);
}

// Writes each unit low byte first, whatever the host's byte order; surrogates are copied unit by
// unit.
void AppendUcs2(std::vector<uint8_t>& out, std::u16string_view text, bool terminate) {
  for (char16_t c : text) {
    out.push_back(uint8_t(c));
    out.push_back(uint8_t(c >> 8));
  }
  if (terminate) out.insert(out.end(), {0, 0});
}

// Length is a 4-byte field. Offsets and name lengths written earlier are smaller than the final
// size, so this one check at the end covers them too.
void CheckPackLength(size_t length) {
  if (length > UINT32_MAX) throw std::length_error("pack longer than 4 GiB");
}
}  // namespace

std::vector<uint8_t> BuildStringPack(const StringPackContents& pack) {
  const size_t n = pack.strings.size();
  std::vector<uint8_t> out(sizeof(EFI_HII_STRING_PACK) + 4 * n, 0);
  PutLe(out, offsetof(EFI_HII_STRING_PACK, Header.Type), 2, EFI_HII_STRING);
  // The size is taken before the append, which makes it the offset of the text. With two strings
  // the 22-byte header and 8-byte table end at 30, so u"eng" lies at 30, the printable name at 38
  // and, if that is u"English", the first string at 54.
  PutLe(out, offsetof(EFI_HII_STRING_PACK, LanguageNameString), 4, out.size());
  AppendUcs2(out, pack.language, true);
  PutLe(out, offsetof(EFI_HII_STRING_PACK, PrintableLanguageName), 4, out.size());
  AppendUcs2(out, pack.printable_name, true);
  PutLe(out, offsetof(EFI_HII_STRING_PACK, NumStringPointers), 4, n);
  PutLe(out, offsetof(EFI_HII_STRING_PACK, Attributes), 4, pack.attributes);
  for (size_t i = 0; i < n; ++i) {
    // The table entry keeps its initial 0 and its place, so later strings still match their token
    // numbers.
    if (!pack.strings[i]) continue;
    PutLe(out, sizeof(EFI_HII_STRING_PACK) + 4 * i, 4, out.size());
    AppendUcs2(out, *pack.strings[i], true);
  }
  CheckPackLength(out.size());
  PutLe(out, 0, 4, out.size());
  return out;
}

std::vector<uint8_t> BuildStringGroup(std::span<const StringPackContents> packs) {
  std::vector<uint8_t> out;
  for (const StringPackContents& pack : packs) Append(out, BuildStringPack(pack));
  // Length stays 0 here on purpose, as that is what marks the end of the group.
  std::vector<uint8_t> closing(sizeof(EFI_HII_STRING_PACK), 0);
  PutLe(closing, offsetof(EFI_HII_STRING_PACK, Header.Type), 2, EFI_HII_STRING);
  Append(out, closing);
  return out;
}

std::vector<uint8_t> BuildPack(UINT16 type, std::span<const uint8_t> body) {
  std::vector<uint8_t> out(sizeof(EFI_HII_PACK_HEADER), 0);
  Append(out, body);
  CheckPackLength(out.size());
  // Length includes the 6-byte header: a body of 10 bytes gives 16.
  PutLe(out, 0, 4, out.size());
  PutLe(out, 4, 2, type);
  return out;
}

std::vector<uint8_t> BuildIfrPack(std::span<const uint8_t> op_codes) {
  return BuildPack(EFI_HII_IFR, op_codes);
}

std::vector<uint8_t> BuildVariablePack(const EFI_GUID& guid, std::u16string_view name, UINT16 id,
                                       std::span<const uint8_t> data) {
  std::vector<uint8_t> out(sizeof(EFI_HII_VARIABLE_PACK), 0);
  PutLe(out, offsetof(EFI_HII_VARIABLE_PACK, Header.Type), 2, EFI_HII_VARIABLE);
  std::memcpy(out.data() + offsetof(EFI_HII_VARIABLE_PACK, VariableGuid), &guid, sizeof guid);
  // The length is in bytes, so u"Setup" gives 10. As the name has no terminator, this field alone
  // tells where the data starts.
  PutLe(out, offsetof(EFI_HII_VARIABLE_PACK, VariableNameLength), 4, 2 * name.size());
  PutLe(out, offsetof(EFI_HII_VARIABLE_PACK, VariableId), 2, id);
  AppendUcs2(out, name, false);
  Append(out, data);
  CheckPackLength(out.size());
  PutLe(out, 0, 4, out.size());
  return out;
}

std::vector<uint8_t> BuildHiiResourceSection(const EFI_GUID& sub_type,
                                             std::span<const std::vector<uint8_t>> runs,
                                             std::optional<UINT32> pack_count) {
  // 16 bytes of GUID and 4 of pack count; the runs follow without padding.
  std::vector<uint8_t> out(20, 0);
  std::memcpy(out.data(), &sub_type, sizeof sub_type);
  // An explicit count is written unchecked, so it may differ from the number of runs.
  PutLe(out, 16, 4, pack_count ? *pack_count : UINT32(runs.size()));
  for (const auto& run : runs) Append(out, run);
  return out;
}

std::vector<uint8_t> MakeOpCode(UINT8 number, std::initializer_list<OpFieldInit> fields) {
  const ifr::OpInfo* info = ifr::FindOp(number);
  if (!info) throw std::invalid_argument("unknown op-code number " + std::to_string(number));
  std::vector<uint8_t> op(info->Length, 0);
  op[0] = number;
  op[1] = info->Length;
  for (const auto& [name, value] : fields) {
    const ifr::Field* field = nullptr;
    for (UINT8 i = 0; i < info->FieldCount; ++i)
      if (name == info->Fields[i].Name) field = &info->Fields[i];
    // Guid fields are refused because an initializer carries only a number; MakeFormSetOpCode
    // therefore copies its GUID in afterwards. When a field is named twice, the later value wins.
    if (!field || field->Kind == ifr::FieldKind::Guid)
      throw std::invalid_argument(std::string(info->Name) + " has no number field " +
                                  std::string(name));
    WriteLe(op.data() + field->Offset, field->Width, value);
  }
  return op;
}

std::vector<uint8_t> MakeFormSetOpCode(const EFI_GUID& guid, UINT16 form_class, UINT16 sub_class,
                                       UINT64 callback_handle, STRING_REF title, STRING_REF help,
                                       UINT16 nv_data_size) {
  std::vector<uint8_t> op = MakeOpCode(ifr::FORM_SET, {{"form_set_title", title},
                                                       {"help", help},
                                                       {"callback_handle", callback_handle},
                                                       {"class", form_class},
                                                       {"sub_class", sub_class},
                                                       {"nv_data_size", nv_data_size}});
  std::memcpy(op.data() + ifr::kFormSetGuidOffset, &guid, sizeof guid);
  return op;
}

}  // namespace sim
