// `setupsim export --json`: one JSON document with everything a boot left
// behind: the entry status, the variable store, every registered form set
// (strings per language, the op-codes at every label, the whole op-code
// stream), the setting-store writes, the debug messages and the pool's
// accounting. docs/EXPORT.md describes the schema.
#pragma once

#include <nlohmann/json.hpp>

#include "sim/browser/browser.h"

namespace sim {
class Boot;
struct OpCodeView;
}  // namespace sim

namespace sim::browser {

// "0x" and 16 upper-case hexadecimal digits.
std::string StatusText(EFI_STATUS status);
// The status's UEFI name ("EFI_SUCCESS", "EFI_NOT_FOUND"), or "".
std::string StatusName(EFI_STATUS status);

// An op-code as an object: {"op": name, field: value, ...} with the op-code
// table's field names; GUID fields in registry form; bytes past the fixed
// fields as "extra" (hexadecimal); an op-code the table does not know as
// {"op": "UNKNOWN", "number": n, "bytes": hex}.
nlohmann::ordered_json OpCodeJson(std::span<const uint8_t> op);
nlohmann::ordered_json OpCodeJson(const OpCodeView& op);

// number: the boot's number for "boot" (0: the boot's own).
nlohmann::ordered_json ExportDocument(Boot& boot, Browser& browser, uint64_t number = 0);

}  // namespace sim::browser
