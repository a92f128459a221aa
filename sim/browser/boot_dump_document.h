// The real-firmware boot's dump (firmware/shared/boot_dump.h) on the host:
// read back, and turned into the document `setupsim export --json` prints
// for the members real firmware can give (docs/EXPORT.md): boot,
// entry_status, entry_status_name, variables (the driver's, in the store's
// order) and formsets (made from the firmware's database, replayed into a
// host database, by the export's own code). Handles are numbered as the
// firmware's handle list gives them: a handle's 1-based place in
// LocateHandleBuffer(AllHandles) at the time of the dump, 0 for none, null
// for a value that names no handle.
//
// Beside it, a report of what real firmware alone can tell: the firmware's
// vendor text and, per form set, the tokens whose text the driver wrote
// (not the pack's own) and the labels holding insertions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/efi.h"

namespace sim::browser {

struct DumpVariable {
  std::u16string name;
  EFI_GUID guid{};
  uint32_t attributes = 0;
  std::vector<uint8_t> data;
};

struct BootDump {
  std::vector<uint8_t> database;  // the database image
  std::vector<DumpVariable> variables;
  std::vector<uint64_t> handles;
  std::optional<EFI_STATUS> entry_status;
  std::optional<std::u16string> vendor;
};

// Nullopt with *error naming what is wrong (where the dump is cut short,
// a section given twice, no database section).
std::optional<BootDump> ParseBootDump(std::span<const uint8_t> bytes, std::string* error);

// The export document; nullopt with *error when the database image cannot
// be replayed.
std::optional<nlohmann::ordered_json> BootDumpDocument(const BootDump& dump, std::string* error);

// {"firmware_vendor", "formsets": [{"handle", "class", "written": {code:
// [tokens]}, "labels_with_insertions": [labels]}]}; nullopt with *error
// for a malformed image.
std::optional<nlohmann::ordered_json> BootDumpReport(const BootDump& dump, std::string* error);

}  // namespace sim::browser
