/*
 * Reads the sectioned byte image of a firmware boot back into a BootDump and renders it as two
 * JSON documents. ParseBootDump walks the sections with a bounds-checked Cursor and hands the
 * structured bodies to small parsers, which must consume them to the last byte; one bad section
 * rejects the whole dump. BootDumpDocument replays the stored database image into a host database
 * and lets the export's helpers describe it, while BootDumpReport walks the raw image records
 * itself, without a replay. Both take the dump as const, so either may run first, and both report
 * failure as an empty optional plus text in *error.
 */
#include "sim/browser/boot_dump_document.h"

#include <cstring>
#include <set>

#include "firmware/shared/boot_dump.h"
#include "firmware/shared/hii/db_image.h"
#include "sim/browser/browser.h"
#include "sim/browser/export.h"
#include "sim/hii/image_replay.h"
#include "sim/platform_calls.h"
#include "sim/text.h"

namespace sim::browser {

using json = nlohmann::ordered_json;

namespace {

// Bounds-checked reads of the dump.
struct Cursor {
  std::span<const uint8_t> bytes;
  size_t at = 0;

  bool Take(size_t n, const uint8_t** p) {
    // Comparing n with the remainder avoids the sum at + n, which a huge n could wrap. With 10
    // bytes and at = 6, n = 4 passes and n = 5 fails; a failed Take leaves the cursor where it
    // was.
    if (n > bytes.size() - at) return false;
    *p = bytes.data() + at;
    at += n;
    return true;
  }
  template <class T>
  bool Number(T* v) {
    const uint8_t* p = nullptr;
    if (!Take(sizeof(T), &p)) return false;
    std::memcpy(v, p, sizeof(T));  // little-endian, as the host
    return true;
  }
  bool Units(size_t n, std::u16string* out) {
    const uint8_t* p = nullptr;
    // Halving the remainder first keeps 2 * n from wrapping and keeps resize within what the dump
    // holds. With 7 bytes left, 3 units fit and 4 are refused.
    if (n > (bytes.size() - at) / 2 || !Take(2 * n, &p)) return false;
    out->resize(n);
    for (size_t i = 0; i < n; ++i) (*out)[i] = char16_t(p[2 * i] | (p[2 * i + 1] << 8));
    return true;
  }
  // u32 units with the terminator, then the UCS-2 name.
  bool Name(std::u16string* out) {
    uint32_t units = 0;
    // The count includes the terminator: "Setup" is stored as 6 units and comes out with 5. The
    // zero check must precede back(), which is undefined on an empty string.
    if (!Number(&units) || units == 0 || !Units(units, out) || out->back() != u'\0') return false;
    out->pop_back();
    return true;
  }
  bool Done() const { return at == bytes.size(); }
};

// The cursor comes by value, so a section parser moves its own copy. Done() at the end makes
// leftover bytes as malformed as missing ones. Entries already pushed to out do not matter on
// failure, because ParseBootDump then discards the dump.
bool ParseVariables(Cursor c, std::vector<DumpVariable>& out) {
  uint32_t count = 0;
  if (!c.Number(&count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    DumpVariable v;
    uint32_t size = 0;
    const uint8_t* data = nullptr;
    if (!c.Name(&v.name) || !c.Number(&v.guid) || !c.Number(&v.attributes) || !c.Number(&size) || !c.Take(size, &data)) return false;
    v.data.assign(data, data + size);
    out.push_back(std::move(v));
  }
  return c.Done();
}

bool ParseVariableWrites(Cursor c, BootDump& dump) {
  uint32_t count = 0;
  std::vector<DumpVariableWrite> out;
  if (!c.Number(&count) || !c.Number(&dump.variable_writes_dropped)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    DumpVariableWrite w;
    if (!c.Name(&w.name) || !c.Number(&w.guid) || !c.Number(&w.attributes) || !c.Number(&w.size) || !c.Number(&w.status)) return false;
    out.push_back(std::move(w));
  }
  // Assigning the list sets the optional even when it has no entries, so "no writes" stays
  // distinct from a dump without this section.
  dump.variable_writes = std::move(out);
  return c.Done();
}

bool ParseDebugTexts(Cursor c, BootDump& dump) {
  uint32_t count = 0;
  std::vector<std::string> out;
  if (!c.Number(&count) || !c.Number(&dump.debug_dropped)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t size = 0;
    const uint8_t* text = nullptr;
    if (!c.Number(&size) || !c.Take(size, &text)) return false;
    std::string latin(reinterpret_cast<const char*>(text), size);
    // JSON strings must be UTF-8 (nlohmann throws on other bytes when it prints), so the 8-bit
    // text is converted on the way in.
    out.push_back(Utf8FromEightBit(latin));
  }
  dump.debug = std::move(out);
  return c.Done();
}

bool ParsePlatformCalls(Cursor c, BootDump& dump) {
  uint32_t count = 0;
  std::vector<DumpPlatformCall> out;
  if (!c.Number(&count) || !c.Number(&dump.platform_calls_dropped)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    DumpPlatformCall call;
    if (!c.Number(&call.member) || !c.Number(&call.status)) return false;
    for (uint64_t& a : call.a)
      if (!c.Number(&a)) return false;
    // Refusing numbers outside this range lets PlatformCallJson print whatever its switch does not
    // name, and is not Inquiry, as SenseData.
    if (call.member < boot_dump::kCpuInfoGetInfo || call.member > boot_dump::kDiskSenseData) return false;
    out.push_back(call);
  }
  dump.platform_calls = std::move(out);
  return c.Done();
}

json OrNull(uint64_t value) { return value == boot_dump::kNoValue ? json(nullptr) : json(value); }

// A call as the simulator's component of that interface records it.
json PlatformCallJson(const DumpPlatformCall& c) {
  // For GetNextRecord and WhichIde a failed call gets an empty answer object, so its answer fields
  // are not shown as if they were results.
  const bool ok = c.status == EFI_SUCCESS;
  json call = json::object();
  switch (c.member) {
    case boot_dump::kCpuInfoGetInfo:
      call = {{"interface", "CpuInfoProtocol"}, {"member", "GetInfo"}, {"arguments", {{"processor", c.a[0]}}},
              {"answer", {{"record", c.a[1] != 0}}}};
      break;
    case boot_dump::kDataHubNextRecord:
      call = {{"interface", "DataHubProtocol"}, {"member", "GetNextRecord"}, {"arguments", {{"count", OrNull(c.a[0])}}},
              {"answer", ok ? json{{"count", c.a[1]}, {"record", c.a[2]}} : json::object()}};
      break;
    case boot_dump::kDiskWhichIde:
      call = {{"interface", "DiskInfoProtocol"}, {"member", "WhichIde"}, {"arguments", {{"port", c.a[0]}}},
              {"answer", ok ? json{{"channel", c.a[1]}, {"device", c.a[2]}} : json::object()}};
      break;
    // Here a[2] decides, not the status, so a size can appear beside a failing status. a[0] is the
    // port and a[1] the size passed in.
    case boot_dump::kDiskIdentify:
      call = {{"interface", "DiskInfoProtocol"}, {"member", "Identify"},
              {"arguments", {{"size", OrNull(c.a[1])}, {"port", c.a[0]}}},
              {"answer", c.a[2] != boot_dump::kNoValue ? json{{"size", c.a[2]}} : json::object()}};
      break;
    default:
      call = {{"interface", "DiskInfoProtocol"}, {"member", c.member == boot_dump::kDiskInquiry ? "Inquiry" : "SenseData"},
              {"arguments", {{"port", c.a[0]}}}, {"answer", json::object()}};
      break;
  }
  call["status"] = StatusText(c.status);
  return call;
}

bool ParseHandles(Cursor c, std::vector<uint64_t>& out) {
  uint32_t count = 0;
  // Checked before resize, so a false count cannot ask for a huge allocation. A 20-byte section
  // has 16 bytes after the count and can hold 2 handles; a count of 3 is refused.
  if (!c.Number(&count) || count > (c.bytes.size() - c.at) / 8) return false;
  out.resize(count);
  for (uint64_t& h : out)
    if (!c.Number(&h)) return false;
  return c.Done();
}

}  // namespace

std::optional<BootDump> ParseBootDump(std::span<const uint8_t> bytes, std::string* error) {
  Cursor c{bytes};
  const uint8_t* magic = nullptr;
  if (!c.Take(sizeof boot_dump::kMagic, &magic) || std::memcmp(magic, boot_dump::kMagic, sizeof boot_dump::kMagic)) {
    *error = "not a real-firmware dump (it starts with \"RFWDUMP1\")";
    return std::nullopt;
  }
  BootDump dump;
  std::set<uint32_t> seen;
  bool has_database = false;
  // The sections may come in any order. Each turn consumes at least the 8 bytes of tag and size,
  // so the loop ends even when sections are empty.
  while (!c.Done()) {
    const size_t start = c.at;
    uint32_t tag = 0, size = 0;
    const uint8_t* body = nullptr;
    if (!c.Number(&tag) || !c.Number(&size) || !c.Take(size, &body)) {
      *error = "a section is cut short at byte " + std::to_string(start);
      return std::nullopt;
    }
    const std::string name(reinterpret_cast<const char*>(&tag), 4);
    if (!seen.insert(tag).second) {
      *error = "section " + name + " is given twice (at byte " + std::to_string(start) + ")";
      return std::nullopt;
    }
    // A cursor over this body alone: a wrong count inside it cannot read on into the next section.
    Cursor section{{body, size}};
    bool ok = true;
    if (tag == boot_dump::kDatabase) {
      // The image is stored unexamined; ReplayImage and OpenImage judge it later, so a dump can
      // parse here and still fail to render.
      dump.database.assign(body, body + size);
      has_database = true;
    } else if (tag == boot_dump::kVariables) {
      ok = ParseVariables(section, dump.variables);
    } else if (tag == boot_dump::kHandles) {
      ok = ParseHandles(section, dump.handles);
    } else if (tag == boot_dump::kEntryStatus) {
      uint64_t status = 0;
      ok = section.Number(&status) && section.Done();
      dump.entry_status = status;
    } else if (tag == boot_dump::kVendor) {
      uint32_t units = 0;
      std::u16string vendor;
      ok = section.Number(&units) && section.Units(units, &vendor) && section.Done();
      dump.vendor = vendor;
    } else if (tag == boot_dump::kVariableWrites) {
      ok = ParseVariableWrites(section, dump);
    } else if (tag == boot_dump::kPlatformCalls) {
      ok = ParsePlatformCalls(section, dump);
    } else if (tag == boot_dump::kDebugTexts) {
      ok = ParseDebugTexts(section, dump);
    } else if (tag == boot_dump::kBootNumber) {
      // Boots count from 1, so 0 is malformed; without this section the field keeps its default of
      // 1.
      ok = section.Number(&dump.boot_number) && section.Done() && dump.boot_number != 0;
    }  // sections of other tags are for later readers
    if (!ok) {
      *error = "section " + name + " at byte " + std::to_string(start) + " is malformed";
      return std::nullopt;
    }
  }
  if (!has_database) {
    *error = "the dump holds no database section (HIID)";
    return std::nullopt;
  }
  return dump;
}

std::optional<json> BootDumpDocument(const BootDump& dump, std::string* error) {
  const auto db = ReplayImage(dump.database, PoolHooks::Malloc(), error);
  if (!db) {
    *error = "the database image: " + *error;
    return std::nullopt;
  }
  // A handle becomes its 1-based place in the dumped list: with handles {0x10, 0x20}, 0x20 gives 2
  // and 0x30 gives null. The explicit json return type is needed because the branches return
  // different types.
  const HandleField handle = [&dump](UINT64 value) -> json {
    if (value == 0) return 0;
    for (size_t i = 0; i < dump.handles.size(); ++i)
      if (dump.handles[i] == value) return i + 1;
    return nullptr;
  };
  const TextField text = [&db](EFI_HII_HANDLE h, STRING_REF token) { return DisplayText(*db, u"", h, token); };

  // ordered_json keeps keys in the order they are inserted, so moving the statements below would
  // reorder the printed document.
  json doc = json::object();
  doc["boot"] = dump.boot_number;
  if (dump.entry_status) {
    doc["entry_status"] = StatusText(*dump.entry_status);
    doc["entry_status_name"] = StatusName(*dump.entry_status);
  } else {
    doc["entry_status"] = nullptr;
  }
  json variables = json::array();
  for (const DumpVariable& v : dump.variables) variables.push_back(VariableJson(v.name, v.guid, v.attributes, v.data));
  doc["variables"] = variables;
  // An empty list prints as [], while a missing section or a dropped count above 0 leaves the key
  // out.
  if (dump.variable_writes && dump.variable_writes_dropped == 0) {
    json writes = json::array();
    for (const DumpVariableWrite& w : *dump.variable_writes)
      writes.push_back({{"name", Ucs2ToUtf8(w.name)},
                        {"guid", GuidToText(w.guid)},
                        {"attributes", w.attributes},
                        {"size", w.size},
                        {"status", StatusText(w.status)}});
    doc["variable_writes"] = writes;
  }
  json sets = json::array();
  for (const HiiHandleInfo& info : db->HandleInfos())
    if (info.has_form_set) sets.push_back(FormSetJson(*db, info, text, handle));
  doc["formsets"] = sets;
  if (dump.platform_calls && dump.platform_calls_dropped == 0) {
    json calls = json::array();
    for (const DumpPlatformCall& c : *dump.platform_calls) calls.push_back(PlatformCallJson(c));
    doc["platform_calls"] = calls;
  }
  if (dump.debug && dump.debug_dropped == 0) doc["debug"] = *dump.debug;
  return doc;
}

std::optional<json> BootDumpReport(const BootDump& dump, std::string* error) {
  hii_core::ImageHeader header{};
  hii_core::ImageReader records{};
  if (!hii_core::OpenImage(dump.database.data(), dump.database.size(), &header, &records)) {
    *error = "the database image is not one";
    return std::nullopt;
  }
  json report = json::object();
  report["firmware_vendor"] = dump.vendor ? json(Ucs2ToUtf8(*dump.vendor)) : json(nullptr);
  json sets = json::array();
  hii_core::RecordView record{};
  while (hii_core::NextRecord(&records, &record)) {
    if (!record.HasFormSet) continue;
    // The reads on body share one position: the languages with their tokens, then the form set,
    // then its slots. Skipping or reordering a loop would start the next read in the wrong place.
    // Once ok is false, no further read is made for this record.
    hii_core::ImageReader& body = record.Body;
    json written = json::object();
    bool ok = true;
    for (UINT32 l = 0; ok && l < record.LanguageCount; ++l) {
      hii_core::LanguageView language{};
      ok = hii_core::NextLanguage(&body, &language);
      json tokens = json::array();
      for (UINT32 t = 0; ok && t < record.TokenCount; ++t) {
        hii_core::TokenView token{};
        ok = hii_core::NextToken(&body, &token);
        if (ok && token.Written) tokens.push_back(t);
      }
      if (ok) written[Ucs2ToUtf8(std::u16string(language.Code, 3))] = tokens;
    }
    hii_core::FormSetView form{};
    // The class is taken below from bytes 30 and 31 of the form, so a shorter one has to be
    // refused first.
    ok = ok && hii_core::ReadFormSet(&body, &form) && form.Size >= 36;
    json labels = json::array();
    for (UINT32 s = 0; ok && s < form.SlotCount; ++s) {
      hii_core::SlotView slot{};
      ok = hii_core::NextSlot(&body, &slot);
      if (ok && slot.OpCount != 0) labels.push_back(slot.Label);
    }
    if (!ok) {
      *error = "the database image: record of handle " + std::to_string(record.Handle) + " is malformed";
      return std::nullopt;
    }
    sets.push_back({{"handle", record.Handle},
                    {"class", hii_core::Le16(form.Bytes + 30)},
                    {"written", written},
                    {"labels_with_insertions", labels}});
  }
  // NextRecord also ends the loop when the image is damaged; Failed tells that from the normal
  // end, so a partial report is not returned as a whole one.
  if (records.Failed) {
    *error = "the database image is cut short";
    return std::nullopt;
  }
  report["formsets"] = sets;
  return report;
}

}  // namespace sim::browser
