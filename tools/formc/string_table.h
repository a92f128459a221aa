// The string side of the form sets: languages and fixed token numbers from
// the token definition file, texts from the per-language string files, and
// the Framework string packs built from them.
//
// Token definition file (one per build):
//   #langdef eng "English"          languages, in pack order (the first is primary)
//   #token   STR_FIRMWARE_VENDOR 10 names whose numbers the driver relies on
// String files (UTF-8, any number, usually one per language and page):
//   #string STR_FIRMWARE_VENDOR #language eng "Unknown"
//   (a #string may carry several #language clauses; adjacent quoted texts
//   are joined; escapes \\ \" \n \r \t \uXXXX)
//
// Token 0 of every language holds its code and token 1 its printable name;
// names without a fixed number get the lowest free numbers from 2 upward, in
// order of first appearance (files taken in path order).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics.h"

namespace formc {

struct Language {
  std::string Code;       // three letters, e.g. "eng"
  std::u16string Name;    // e.g. u"English"
  Location Where;
};

struct StringEntry {
  std::string Name;
  uint16_t Number = 0;
  bool Fixed = false;        // number given by the token definition file
  Location Where;            // #token line, or first #string line
  std::vector<std::optional<std::u16string>> Texts;  // by language index
};

class StringTable {
 public:
  static StringTable Load(const std::filesystem::path& Definitions,
                          const std::vector<std::filesystem::path>& StringFiles);

  const std::vector<Language>& Languages() const { return Languages_; }
  const std::vector<StringEntry>& Entries() const { return Entries_; }  // by number
  std::optional<uint16_t> Find(const std::string& Name) const;
  const StringEntry* Entry(uint16_t Number) const;

  // NumStringPointers of every pack: the highest token number plus one.
  uint32_t PointerCount() const;

  // The string pack of one language: the header, NumStringPointers offsets,
  // then one zero-terminated UCS-2 text per token in token order (an unused
  // token has its own empty text), so that the i-th text is token i's.
  std::vector<uint8_t> Pack(size_t LanguageIndex) const;

 private:
  std::vector<Language> Languages_;
  std::vector<StringEntry> Entries_;
  std::map<std::string, size_t> ByName_;
};

// UTF-8 to UCS-2; reports invalid sequences and characters outside the BMP at Where.
std::u16string Utf8ToUcs2(const std::string& Text, const Location& Where);
std::string Ucs2ToUtf8(const std::u16string& Text);

}  // namespace formc
