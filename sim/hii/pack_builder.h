// Building HII packs, string groups, op-codes and the HII resource section
// from host data: for tests, tools and the loader that assembles the
// driver's firmware file. The layouts are those the database reads.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/hii.h"
#include "services/ifr_opcodes.h"

namespace sim {

struct StringPackContents {
  std::u16string language;        // three-letter code, e.g. u"eng"
  std::u16string printable_name;  // e.g. u"English"
  // Token n is entry n; an empty entry is written as offset 0 (no string).
  std::vector<std::optional<std::u16string>> strings;
  UINT32 attributes = 0;
};

// One string pack: header, the offset table, then the language code, the
// printable name and the strings, each zero-terminated UCS-2.
std::vector<uint8_t> BuildStringPack(const StringPackContents& pack);
// The packs of one group back to back, then the closing 22-byte pack whose
// Length is 0.
std::vector<uint8_t> BuildStringGroup(std::span<const StringPackContents> packs);
// A pack of any type: {Length, Type} and the body.
std::vector<uint8_t> BuildPack(UINT16 type, std::span<const uint8_t> body);
// A form pack holding `op_codes` back to back (FORM_SET first).
std::vector<uint8_t> BuildIfrPack(std::span<const uint8_t> op_codes);
// A variable pack: header, GUID, name length, id, UCS-2 name (without
// terminator), data.
std::vector<uint8_t> BuildVariablePack(const EFI_GUID& guid, std::u16string_view name, UINT16 id,
                                       std::span<const uint8_t> data);
// The HII resource section as ReadSection delivers it: sub-type GUID, UINT32
// pack count, then the given byte runs back to back (a string group counts
// as the one run). `pack_count` defaults to the number of runs.
std::vector<uint8_t> BuildHiiResourceSection(const EFI_GUID& sub_type,
                                             std::span<const std::vector<uint8_t>> runs,
                                             std::optional<UINT32> pack_count = std::nullopt);

// One op-code of the table at its fixed length, every field 0 except the
// named ones. Throws std::invalid_argument for an unknown number or field.
using OpFieldInit = std::pair<std::string_view, UINT64>;
std::vector<uint8_t> MakeOpCode(UINT8 number, std::initializer_list<OpFieldInit> fields = {});
// FORM_SET with its GUID.
std::vector<uint8_t> MakeFormSetOpCode(const EFI_GUID& guid, UINT16 form_class, UINT16 sub_class,
                                       UINT64 callback_handle = 0, STRING_REF title = 0,
                                       STRING_REF help = 0, UINT16 nv_data_size = 0);

// Appends b to a.
inline void Append(std::vector<uint8_t>& a, std::span<const uint8_t> b) {
  a.insert(a.end(), b.begin(), b.end());
}

}  // namespace sim
