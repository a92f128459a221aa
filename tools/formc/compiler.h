// The form-set compiler: string files and form sets in, the HII resource
// section payload and a generated C++ header out.
//
// Payload layout (what the driver's registration walk reads):
//   bytes 0-15   the HII resource section sub-type GUID
//   bytes 16-19  UINT32 number of packs that follow (the closing pack included)
//   then, for each form set in ascending class order:
//     its variable pack (type 6: defaults of variable id 0, name u"Setup")
//     its form pack (type 3: FORM_SET ... END_FORM_SET)
//   then the one string group shared by all form sets:
//     one string pack per language (type 2), in #langdef order,
//     a closing 22-byte string pack whose Length is 0.
// The walk registers every form pack with the packs collected before it and
// with "the current string group": before any group has been passed that is
// the first group of the section. With the group after the last form pack,
// each registration is {variable pack, form pack, strings} and no group is
// ever registered alone. Separate groups per form set cannot work with this
// walk: the first two form packs always receive the same group (see
// docs/FORMSETS.md), so the token numbers of all six form sets form one
// namespace and travel in one group.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "formset.h"
#include "string_table.h"

namespace formc {

struct CompileInputs {
  std::filesystem::path TokenDefinitions;
  std::vector<std::filesystem::path> StringFiles;
  std::vector<std::filesystem::path> FormSetFiles;
  std::vector<std::filesystem::path> IncludeDirs;
};

struct Compilation {
  StringTable Strings;
  std::vector<FormSet> FormSets;  // ascending class
  std::vector<uint8_t> Payload;
  uint32_t PackCount = 0;
};

// Throws CompileError for the first fault of the sources.
Compilation Compile(const CompileInputs& Inputs);

struct HeaderOptions {
  EFI_GUID FileGuid{};
  std::string PayloadPath;
  std::string FirmwareFilePath;
};

std::string GenerateHeader(const Compilation& C, const HeaderOptions& Options);

// Writes every file or none: each goes to a temporary name beside its
// target first and is renamed only when all were written. Throws
// std::runtime_error with the reason.
void WriteOutputsAtomically(const std::vector<std::pair<std::filesystem::path, std::string>>& Files);

}  // namespace formc
