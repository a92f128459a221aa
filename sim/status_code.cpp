/*
 * Keeps a record of the status-code reports made during a boot and extracts debug text from string
 * records. Firmware calls a bare function pointer, which carries no object, so the thunk looks up
 * the active boot and forwards to its collector. That copies the caller's bytes and text, so later
 * reads don't depend on the caller's buffers.
 */
#include "sim/status_code.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "services/guids.h"
#include "sim/active.h"
#include "sim/boot.h"
#include "sim/text.h"

namespace sim {
namespace {

constexpr size_t kMaxRecord = 0x10000;
constexpr size_t kMaxText = 0x10000;

EFI_STATUS EFIAPI ReportStatusCodeThunk(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value,
                                        UINT32 instance, const EFI_GUID* caller,
                                        const EFI_STATUS_CODE_DATA* data) {
  return detail::ActiveBootFor("ReportStatusCode")
      .status_code()
      .Report(type, value, instance, caller, data);
}

}  // namespace

StatusCode::StatusCode() : protocol_{ReportStatusCodeThunk} {
  const char* env = std::getenv("SIM_DEBUG");
  // Unset, empty or exactly "0" leaves echo off; "00" turns it on.
  echo_ = env && *env && std::strcmp(env, "0") != 0;
}

EFI_STATUS StatusCode::Report(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value,
                              UINT32 instance, const EFI_GUID* caller,
                              const EFI_STATUS_CODE_DATA* data) {
  StatusCodeReport r;
  r.type = type;
  r.value = value;
  r.instance = instance;
  if (caller) r.caller = *caller;
  if (data) {
    r.data_type = data->Type;
    size_t total = size_t(data->HeaderSize) + data->Size;
    // The cap goes first, then the floor: sizes adding up to 0 still copy the fixed header.
    if (total > kMaxRecord) total = kMaxRecord;
    if (total < sizeof(EFI_STATUS_CODE_DATA)) total = sizeof(EFI_STATUS_CODE_DATA);
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    r.data.assign(bytes, bytes + total);
    // A string record: the header, a UINT32 string type, then (8-aligned) a
    // pointer to the text.
    if (data->Type == kStatusCodeStringDataGuid && data->HeaderSize >= 20 && data->Size >= 12) {
      UINT32 string_type;
      std::memcpy(&string_type, bytes + data->HeaderSize, 4);
      const void* text;
      // With a 20-byte header the type is at 20 and the pointer at (20 + 11) & ~7 = 24, ending at
      // 32, hence the minimum Size of 12.
      std::memcpy(&text, bytes + ((data->HeaderSize + 4 + 7) & ~size_t(7)), sizeof text);
      if (text && string_type == 0) {
        const char* t = static_cast<const char*>(text);
        r.debug_text = std::string(t, strnlen(t, kMaxText));
      } else if (text && string_type == 1) {
        r.debug_text = Ucs2ToUtf8(Ucs2FromPointer(static_cast<const CHAR16*>(text), kMaxText));
      }
    }
  }
  if (r.debug_text) {
    messages_.push_back(*r.debug_text);
    if (echo_) {
      std::fputs(r.debug_text->c_str(), stderr);
      if (r.debug_text->empty() || r.debug_text->back() != '\n') std::fputc('\n', stderr);
    }
  }
  // Must stay last, since the move takes the text used above.
  reports_.push_back(std::move(r));
  return EFI_SUCCESS;
}

}  // namespace sim
