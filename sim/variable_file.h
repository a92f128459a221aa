// The file of the variable store ("variables.json" in a state directory):
// one JSON document, one line per non-volatile variable, in
// GetNextVariableName order:
//
//   {"format": "sim-variable-store", "version": 1, "variables": [
//   {"name": "Setup", "guid": "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9", "attributes": 7, "data": "00ff..."},
//   {"name_units": [55296, 65], "guid": "...", "attributes": 3, "data": "01"}
//   ]}
//
// "name" is the name in UTF-8; a name holding a lone surrogate code unit,
// which UTF-8 cannot carry, is written as "name_units", its UCS-2 code units.
//
// The reader accepts what the store itself would keep and nothing else:
// exactly these members; "format" and "version" as shown; per variable one
// of "name" and "name_units", a name of 1 to 1023 code units without NUL;
// a GUID in registry form; attributes 3 or 7 (non-volatile with boot-service
// access, runtime access optional) as a JSON unsigned integer; data as pairs
// of hexadecimal digits without blanks, 1 to 65536 bytes; no name and GUID
// pair twice. Anything else is refused with the file, the place (a JSON
// pointer, or the line and column of a syntax error) and the reason.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/variables.h"

namespace sim {

inline constexpr const char* kVariableFileFormat = "sim-variable-store";

// The document for these variables, given in the order to write them.
std::string VariableFileText(const std::vector<const Variable*>& variables);

// The same document in two steps, for a store that keeps each variable's
// entry and builds again only those that changed: one variable's entry (its
// object, without the separator), and the document of entries so built.
std::string VariableEntryText(const Variable& variable);
// Turns the entry of a variable holding before into that of the same
// variable holding after, of the same size: only the digits of the bytes
// that differ are written.
void ChangeEntryData(std::string& entry, std::span<const uint8_t> before, std::span<const uint8_t> after);
std::string VariableFileFromEntries(const std::vector<const std::string*>& entries);

// The variables of a document, in file order. Throws StateFileError:
// "<file>: at /variables/3/attributes: ...".
std::vector<Variable> ParseVariableFile(std::string_view text, const std::string& file);

// The reader that ParseVariableFile tries first, made for the layout the
// store writes (each entry on a line of its own, its members in the order
// above, names of printable ASCII that need no escape, GUIDs in upper case):
// it reads such a file in one pass without building a JSON document of it.
// nullopt for anything else (a file edited by hand, a name with escapes or
// other characters, a value the store refuses), which ParseVariableFile
// then reads as JSON, and reads the same way.
std::optional<std::vector<Variable>> ReadStoreLayout(std::string_view text);

}  // namespace sim
