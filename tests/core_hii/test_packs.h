// Packs for the tests: form packs of a given class, string groups, other
// packs, and byte edits for breaking them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "services/guids.h"
#include "services/ifr_opcodes.h"
#include "sim/hii/pack_builder.h"
#include "sim/hii/ifr_stream.h"

namespace core_hii_test {

using Bytes = std::vector<uint8_t>;

// FORM_SET (class, sub-class 0), a form with a label, END_FORM, END_FORM_SET.
inline Bytes FormPack(const EFI_GUID& guid, UINT16 form_class, std::vector<EFI_FORM_LABEL> labels = {}) {
  Bytes ops = sim::MakeFormSetOpCode(guid, form_class, 0, 0, 1, 2, 1956);
  sim::Append(ops, sim::MakeOpCode(ifr::FORM, {{"form_id", 1}, {"form_title", 1}}));
  // Labels go between FORM and END_FORM, in the order given; an empty list gives a form with no
  // label.
  for (EFI_FORM_LABEL label : labels) sim::Append(ops, sim::MakeOpCode(ifr::LABEL, {{"label_id", label}}));
  sim::Append(ops, sim::MakeOpCode(ifr::END_FORM));
  sim::Append(ops, sim::MakeOpCode(ifr::END_FORM_SET));
  return sim::BuildIfrPack(ops);
}

// A test may replace single strings by index afterwards, so the index must stay below tokens.
inline sim::StringPackContents Language(std::u16string code, std::u16string name, size_t tokens = 16) {
  sim::StringPackContents pack;
  pack.language = std::move(code);
  pack.printable_name = std::move(name);
  // The letter wraps after 26 strings: index 0 gives "ta", 25 gives "tz" and 26 gives "ta" again,
  // so texts are distinct only up to 26 tokens.
  for (size_t i = 0; i < tokens; ++i) pack.strings.push_back(u"t" + std::u16string(1, char16_t('a' + i % 26)));
  return pack;
}

inline Bytes StringGroup(std::vector<sim::StringPackContents> languages) {
  return sim::BuildStringGroup(languages);
}
inline Bytes EnglishGroup() { return StringGroup({Language(u"eng", u"English")}); }

inline Bytes FontPack() {
  // Ten equal filler bytes stand in for glyph data; only the pack type marks this as a font.
  const Bytes body(10, 0x5A);
  return sim::BuildPack(EFI_HII_FONT, body);
}

inline Bytes VariablePack(UINT16 id, std::u16string_view name, const Bytes& data,
                          const EFI_GUID& guid = kSetupVariableGuid) {
  return sim::BuildVariablePack(guid, name, id, data);
}

// Overwrites four bytes in place, low byte first: 0x01020304 becomes 04 03 02 01. Nothing checks
// the range, so at + 4 must not exceed b.size().
inline void PutLe32(Bytes& b, size_t at, uint32_t v) { sim::WriteLe(b.data() + at, 4, v); }
inline uint32_t GetLe32(const Bytes& b, size_t at) { return uint32_t(sim::ReadLe(b.data() + at, 4)); }

}  // namespace core_hii_test
