// The real-firmware boot's dump (firmware/shared/boot_dump.h) on the host:
// read back, and turned into the document `setupsim export --json` prints
// for the members real firmware can give (docs/EXPORT.md): boot,
// entry_status, entry_status_name, variables (the driver's, in the store's
// order), variable_writes, formsets, platform_calls (as the simulator's
// components record them) and debug (made from the firmware's database, replayed into a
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

struct DumpVariableWrite {
  std::u16string name;
  EFI_GUID guid{};
  uint32_t attributes = 0;
  uint64_t size = 0;
  EFI_STATUS status = EFI_SUCCESS;
};

struct DumpPlatformCall {
  uint32_t member = 0;  // boot_dump::CallMember
  EFI_STATUS status = EFI_SUCCESS;
  uint64_t a[3] = {};
};

struct BootDump {
  std::vector<uint8_t> database;  // the database image
  std::vector<DumpVariable> variables;
  std::vector<uint64_t> handles;
  std::optional<EFI_STATUS> entry_status;
  std::optional<std::u16string> vendor;
  uint32_t boot_number = 1;  // dumps before the section existed were of the first start
  // The driver's SetVariable calls and debug texts, where the dump has them.
  std::optional<std::vector<DumpVariableWrite>> variable_writes;
  std::optional<std::vector<std::string>> debug;
  std::optional<std::vector<DumpPlatformCall>> platform_calls;
  uint32_t platform_calls_dropped = 0;
  uint32_t variable_writes_dropped = 0;
  uint32_t debug_dropped = 0;
};

// Nullopt with *error naming what is wrong (where the dump is cut short,
// a section given twice, no database section).
std::optional<BootDump> ParseBootDump(std::span<const uint8_t> bytes, std::string* error);

// The export document; nullopt with *error when the database image cannot
// be replayed. variable_writes, platform_calls and debug are there when
// the dump has them
// whole (a dump whose application could not keep every call or text gives
// neither, rather than a list cut short).
std::optional<nlohmann::ordered_json> BootDumpDocument(const BootDump& dump, std::string* error);

// {"firmware_vendor", "formsets": [{"handle", "class", "written": {code:
// [tokens]}, "labels_with_insertions": [labels]}]}; nullopt with *error
// for a malformed image.
std::optional<nlohmann::ordered_json> BootDumpReport(const BootDump& dump, std::string* error);

}  // namespace sim::browser
