// `setupsim export --json`: one JSON document with everything a boot left
// behind: the entry status, the variable store, every registered form set
// (strings per language, the op-codes at every label, the whole op-code
// stream), the setting-store writes, the debug messages and the pool's
// accounting. docs/EXPORT.md describes the schema.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "sim/browser/browser.h"

namespace sim {
class Boot;
class HiiDatabase;
struct HiiHandleInfo;
struct OpCodeView;
}  // namespace sim

namespace sim::browser {

// "0x" and 16 upper-case hexadecimal digits.
std::string StatusText(EFI_STATUS status);
// The status's UEFI name ("EFI_SUCCESS", "EFI_NOT_FOUND"), or "".
std::string StatusName(EFI_STATUS status);

// How a handle field (a FORM_SET's callback_handle) is written. The export
// gives the handle's number in the boot's protocol database (HandleJson
// below); without a function the raw value is written.
using HandleField = std::function<nlohmann::ordered_json(UINT64 value)>;

// An op-code as an object: {"op": name, field: value, ...} with the op-code
// table's field names; GUID fields in registry form; handle fields through
// `handle`; bytes past the fixed fields as "extra" (hexadecimal); an
// op-code the table does not know as {"op": "UNKNOWN", "number": n,
// "bytes": hex}.
nlohmann::ordered_json OpCodeJson(std::span<const uint8_t> op, const HandleField& handle = {});
nlohmann::ordered_json OpCodeJson(const OpCodeView& op, const HandleField& handle = {});

// A handle value as the export writes it: its number in the boot's
// protocol database (0 for none), or null for a value that names no handle
// of the boot. Never the address, which differs from run to run.
nlohmann::ordered_json HandleJson(Boot& boot, UINT64 value);
HandleField HandleFieldOf(Boot& boot);

// An empty object with room for `members` members. An object keeps its
// members in a vector, and a member's key is const, so a vector that grows
// copies every member added before (a form set's strings, ...) instead of
// moving it.
nlohmann::ordered_json ObjectWithRoom(size_t members);

// The members a form set's object may have in the export or the form
// listing, its identity included.
inline constexpr size_t kFormSetMembers = 16;

// A token's text as a document shows it (Browser::Text).
using TextField = std::function<std::string(EFI_HII_HANDLE handle, STRING_REF token)>;
TextField TextFieldOf(Browser& browser);

// A form set's identity as the export and the form listing begin it:
// handle, class, subclass, guid, title_token, title, callback_handle,
// nv_data_size.
nlohmann::ordered_json FormSetIdentityJson(const HiiHandleInfo& info, const TextField& text,
                                           const HandleField& handle);
nlohmann::ordered_json FormSetIdentityJson(Browser& browser, const HiiHandleInfo& info);

// A form set as the export's "formsets" lists it: the identity, the package
// list's GUID, languages, strings, labels with their insertions, forms and
// the whole op-code stream. Shared with the real-firmware export
// (tools/realfw-export), which reads a database made from the firmware's.
nlohmann::ordered_json FormSetJson(const HiiDatabase& db, const HiiHandleInfo& info, const TextField& text,
                                   const HandleField& handle);
// A variable as the export's "variables" lists it.
nlohmann::ordered_json VariableJson(std::u16string_view name, const EFI_GUID& guid, uint32_t attributes,
                                    std::span<const uint8_t> data);

// number: the boot's number for "boot" (0: the boot's own).
nlohmann::ordered_json ExportDocument(Boot& boot, Browser& browser, uint64_t number = 0);

}  // namespace sim::browser
