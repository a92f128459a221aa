/*
 * Builds time-stamped binary log records from the profile and serves them through a table of plain
 * C functions. The parsers append records to one byte run per log; Start copies the runs, except
 * those of logs cleared earlier, into the working contents that GetEntries reads and Clear
 * empties. The entry functions find the component through the active boot, forward the call and
 * log its outcome. Records have no separators, so the code relies on a log being whole records of
 * its layout's size, oldest first, with at most a part record at the end.
 */
#include "sim/platform/log_provider.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "sim/active.h"
#include "sim/boot.h"
#include "sim/hii/pack_builder.h"
#include "sim/platform/firmware_components.h"
#include "sim/platform/profile_status.h"

namespace sim {
namespace {

// Each row is type, record size and description offset. RecordLayoutOf indexes by type - 1, so the
// rows must stay in type order.
constexpr LogRecordLayout kLayouts[kLogTypes] = {
    {1, 12, 10}, {2, 84, 14}, {3, 76, 74}, {4, 16, 12}, {5, 48, 16},
};
constexpr uint32_t kCodesType = 5;
constexpr size_t kCodeOffsets[3] = {14, 12, 10};  // in the order the log page shows them
constexpr uint64_t kMostPatternEntries = 100000;
constexpr size_t kLargestSize = 0xFFFF;  // GetEntries reports sizes as UINT16

// The protocol's functions get no This pointer, so the component is looked up in the active boot;
// without one the entries answer NOT_FOUND.
LogProviderComponent* Provider(const char* member) {
  Boot& boot = detail::ActiveBootFor(member);
  return boot.Component<LogProviderComponent>();
}

EFI_STATUS EFIAPI GetEntriesEntry(UINT32 Type, VOID* Buffer, UINT16* Size, UINT16* HiiHandle) {
  LogProviderComponent* p = Provider("LogProviderProtocol.GetEntries");
  PlatformCall call{"LogProviderProtocol", "GetEntries", {{"type", Type}, {"size", nullptr}}, {}, std::nullopt};
  if (Size != nullptr) call.arguments["size"] = *Size;
  const EFI_STATUS status = p ? p->GetEntries(Type, Buffer, Size, HiiHandle) : EFI_NOT_FOUND;
  call.status = status;
  // The size is logged as an answer only for these two statuses; a copy that ends with another
  // configured status leaves it out of the log, although *Size was set.
  if (Size != nullptr && (status == EFI_SUCCESS || status == EFI_BUFFER_TOO_SMALL)) call.answer["size"] = *Size;
  ActiveCallLog("LogProviderProtocol.GetEntries").Add(std::move(call));
  return status;
}

EFI_STATUS EFIAPI ClearEntry(UINT32 Type) {
  LogProviderComponent* p = Provider("LogProviderProtocol.Clear");
  const EFI_STATUS status = p ? p->Clear(Type) : EFI_NOT_FOUND;
  ActiveCallLog("LogProviderProtocol.Clear").Add({"LogProviderProtocol", "Clear", {{"type", Type}}, {}, status});
  return status;
}

EFI_STATUS EFIAPI UnusedMember() { return detail::UnexpectedService("LogProviderProtocol.Member1"); }

// --- Time stamps -------------------------------------------------------------

struct Stamp {
  int64_t year = 0;
  unsigned month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the end of the year; January and
  // February belong to the year before. For 1970-01-01 y becomes 1969, so era is 4, yoe 369, doy
  // 306 and doe 135080, and the result is 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  // The month becomes 0 for March up to 11 for February, and (153 * month + 2) / 5 gives the days
  // before it: 0, 31, 61, 92 and so on.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

// The inverse of SecondsOf, working through the same 400-year eras of 146097 days and years that
// begin in March.
Stamp CivilFromSeconds(int64_t seconds) {
  int64_t z = seconds / 86400;
  int64_t rest = seconds % 86400;
  // Division rounds toward zero, so a time before 1970 needs a borrow: -1 second becomes day -1
  // with 86399 seconds, which is 1969-12-31 23:59:59.
  if (rest < 0) rest += 86400, --z;
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  // Takes the leap days out of the day count before dividing by 365; without the corrections, days
  // late in an era would fall into the next year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  Stamp s;
  s.day = doy - (153 * mp + 2) / 5 + 1;
  s.month = mp < 10 ? mp + 3 : mp - 9;
  // Needs the month set above: January and February get back the year that counting from March
  // took from them.
  s.year = int64_t(yoe) + era * 400 + (s.month <= 2);
  s.hour = unsigned(rest / 3600);
  s.minute = unsigned(rest / 60 % 60);
  s.second = unsigned(rest % 60);
  return s;
}

int64_t SecondsOf(const Stamp& s) {
  return DaysFromCivil(s.year, s.month, s.day) * 86400 + s.hour * 3600 + s.minute * 60 + s.second;
}

// The month must be 1 to 12, as it indexes the table. Century years are leap years only when
// divisible by 400: 2000 is, 1900 is not.
unsigned DaysInMonth(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// "YYYY-MM-DD hh:mm:ss", a real date from year 1 to 9999.
Stamp ParseStamp(const ProfileNode& node) {
  const std::string t = node.String();
  auto digits = [&](size_t at, size_t n) {
    unsigned v = 0;
    for (size_t i = at; i < at + n; ++i) v = v * 10 + unsigned(t[i] - '0');
    return v;
  };
  bool shape = t.size() == 19;
  for (size_t i = 0; shape && i < t.size(); ++i) {
    // A '0' in the expected shape stands for any digit; the other characters must match exactly.
    const char want = i == 4 || i == 7 ? '-' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : '0';
    shape = want == '0' ? (t[i] >= '0' && t[i] <= '9') : t[i] == want;
  }
  if (!shape) node.Fail("a time stamp \"YYYY-MM-DD hh:mm:ss\" is expected, got \"" + t + "\"");
  // The digits helper checks neither bounds nor characters, so it may run only after the shape
  // test.
  Stamp s;
  s.year = digits(0, 4);
  s.month = digits(5, 2);
  s.day = digits(8, 2);
  s.hour = digits(11, 2);
  s.minute = digits(14, 2);
  s.second = digits(17, 2);
  // The month is tested before DaysInMonth uses it, and the order of the conditions keeps that so.
  // A second of 60 is refused.
  if (s.year < 1 || s.month < 1 || s.month > 12 || s.day < 1 || s.day > DaysInMonth(s.year, s.month) ||
      s.hour > 23 || s.minute > 59 || s.second > 59)
    node.Fail("\"" + t + "\" is not a date and time of day");
  return s;
}

// --- Records -----------------------------------------------------------------

void PutU16(std::vector<uint8_t>& r, size_t at, uint64_t v) {
  // Low byte first: 0x1234 is stored as 34 12. Bits above the sixteenth are dropped.
  r[at] = uint8_t(v);
  r[at + 1] = uint8_t(v >> 8);
}

// Bytes that no field covers stay zero; codes are ignored for types other than 5.
std::vector<uint8_t> MakeRecord(const LogRecordLayout& layout, const Stamp& s, uint16_t description,
                                const std::array<uint16_t, 3>& codes) {
  std::vector<uint8_t> r(layout.size, 0);
  PutU16(r, LogRecordField::Year, uint64_t(s.year));
  r[LogRecordField::Month] = uint8_t(s.month);
  r[LogRecordField::Day] = uint8_t(s.day);
  r[LogRecordField::Hour] = uint8_t(s.hour);
  r[LogRecordField::Minute] = uint8_t(s.minute);
  r[LogRecordField::Second] = uint8_t(s.second);
  PutU16(r, layout.description_offset, description);
  if (layout.type == kCodesType)
    for (size_t i = 0; i < 3; ++i) PutU16(r, kCodeOffsets[i], codes[i]);
  return r;
}

std::array<uint16_t, 3> ParseCodes(const ProfileNode& node, const LogRecordLayout& layout) {
  if (layout.type != kCodesType) node.Fail("only log type 5 holds codes");
  const std::vector<ProfileNode> items = node.Items();
  if (items.size() != 3) node.Fail("three codes are expected, got " + std::to_string(items.size()));
  return {items[0].Uint<uint16_t>(), items[1].Uint<uint16_t>(), items[2].Uint<uint16_t>()};
}

void ParseEntry(const ProfileNode& node, const LogRecordLayout& layout, std::vector<uint8_t>& out) {
  node.ExpectObject({"time", "description", "codes", "record"});
  // A raw record is copied unchanged, so its date is not checked; only its length must match,
  // because one odd length would shift every record after it.
  if (auto raw = node.Optional("record")) {
    if (node.Has("time") || node.Has("description") || node.Has("codes"))
      raw->Fail("a raw record stands alone (no time, description or codes beside it)");
    const std::vector<uint8_t> bytes = raw->Bytes();
    if (bytes.size() != layout.size)
      raw->Fail("a record of log type " + std::to_string(layout.type) + " is " + std::to_string(layout.size) +
                " bytes, got " + std::to_string(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
    return;
  }
  const Stamp stamp = ParseStamp(node["time"]);
  const uint16_t description = node["description"].Uint<uint16_t>();
  std::array<uint16_t, 3> codes{};
  if (auto c = node.Optional("codes")) codes = ParseCodes(*c, layout);
  const std::vector<uint8_t> r = MakeRecord(layout, stamp, description, codes);
  out.insert(out.end(), r.begin(), r.end());
}

// {"count": N, "start": time, "interval_seconds": s, "descriptions": [...],
// "codes": [[...], ...]}: N entries from start, s seconds apart, cycling
// through the descriptions (and codes).
void ParsePattern(const ProfileNode& node, const LogRecordLayout& layout, std::vector<uint8_t>& out) {
  node.ExpectObject({"count", "start", "interval_seconds", "descriptions", "codes"});
  const uint64_t count = node["count"].Unsigned(kMostPatternEntries);
  const Stamp start = ParseStamp(node["start"]);
  const uint64_t interval = node.Optional("interval_seconds") ? node["interval_seconds"].Unsigned(86400ull * 366) : 60;
  std::vector<uint16_t> descriptions;
  if (auto d = node.Optional("descriptions"))
    for (const ProfileNode& item : d->Items()) descriptions.push_back(item.Uint<uint16_t>());
  // By default all entries use token 1, the first text of each language.
  if (descriptions.empty()) descriptions.push_back(1);
  std::vector<std::array<uint16_t, 3>> codes;
  if (auto c = node.Optional("codes"))
    for (const ProfileNode& item : c->Items()) codes.push_back(ParseCodes(item, layout));
  if (codes.empty()) codes.push_back({0, 0, 0});
  const int64_t first = SecondsOf(start);
  // Times do not decrease, so checking the last entry is enough: with a count of 3 and 60 seconds
  // between entries it lies 120 seconds after the start. A count of 0 is tested first, since count
  // - 1 would wrap.
  if (count > 0 && CivilFromSeconds(first + int64_t((count - 1) * interval)).year > 9999)
    node["count"].Fail("the pattern runs past the year 9999");
  out.reserve(out.size() + count * layout.size);
  for (uint64_t i = 0; i < count; ++i) {
    // Descriptions and codes cycle independently: with two descriptions and three code sets, entry
    // index 4 takes description 0 and code set 1.
    const std::vector<uint8_t> r = MakeRecord(layout, CivilFromSeconds(first + int64_t(i * interval)),
                                              descriptions[i % descriptions.size()], codes[i % codes.size()]);
    out.insert(out.end(), r.begin(), r.end());
  }
}

// Single entries come first and the pattern's records follow them. Nothing sorts by time, so the
// profile's order decides which records count as newest.
LogConfig ParseLog(const ProfileNode& node, const LogRecordLayout& layout) {
  node.ExpectObject({"entries", "pattern", "trailing_bytes", "clearable", "copy_status", "copied_bytes"});
  LogConfig log;
  if (auto entries = node.Optional("entries"))
    for (const ProfileNode& e : entries->Items()) ParseEntry(e, layout, log.records);
  if (auto pattern = node.Optional("pattern")) ParsePattern(*pattern, layout, log.records);
  if (auto t = node.Optional("trailing_bytes")) {
    log.trailing = t->Bytes();
    // A tail as long as a record would be counted as a whole record when GetEntries divides the
    // log by the record size.
    if (log.trailing.size() >= layout.size)
      t->Fail("a part record is shorter than the " + std::to_string(layout.size) + " bytes of a record");
  }
  if (auto c = node.Optional("clearable")) log.clearable = c->Bool();
  if (auto s = node.Optional("copy_status")) log.copy_status = ProfileStatus(*s);
  if (auto c = node.Optional("copied_bytes")) log.copied_bytes = c->Uint<uint16_t>();
  return log;
}

std::u16string PrintableName(const std::u16string& code) {
  if (code == u"eng") return u"English";
  if (code == u"fra") return u"Fran\u00E7ais";
  return code;
}

}  // namespace

const LogRecordLayout& RecordLayoutOf(uint32_t type) {
  if (type < 1 || type > kLogTypes) throw std::out_of_range("no log type " + std::to_string(type));
  return kLayouts[type - 1];
}

LogProviderComponent::LogProviderComponent(LogProviderConfig config) : config_(std::move(config)) {
  protocol_.GetEntries = GetEntriesEntry;
  protocol_.Member1 = reinterpret_cast<VOID*>(&UnusedMember);
  protocol_.Clear = ClearEntry;
}

void LogProviderComponent::Start(Boot& boot) {
  boot_ = &boot;
  // The stored byte has one bit per log: 0x05 leaves logs 1 and 3 empty. They still count as kept,
  // so GetEntries reports size 0 for them instead of UNSUPPORTED.
  if (auto state = boot.variables().Data(kLogProviderStateName, kLogProviderStateGuid); state && !state->empty())
    cleared_ = (*state)[0];
  for (size_t i = 0; i < kLogTypes; ++i)
    if (config_.logs[i] && !(cleared_ & (1u << i))) {
      contents_[i] = config_.logs[i]->records;
      contents_[i].insert(contents_[i].end(), config_.logs[i]->trailing.begin(), config_.logs[i]->trailing.end());
    }
  boot.Offer("LogProviderProtocol", [this, &boot] { boot.InstallProtocol(kLogProviderProtocolGuid, Protocol()); });
}

bool LogProviderComponent::Keeps(uint32_t type) const {
  return type >= 1 && type <= kLogTypes && config_.logs[type - 1].has_value();
}

std::vector<uint8_t> LogProviderComponent::Contents(uint32_t type) const {
  return Keeps(type) ? contents_[type - 1] : std::vector<uint8_t>{};
}

EFI_HII_HANDLE LogProviderComponent::RegisterPackage() {
  // One attempt is made per component; after a failure the handle stays 0 and later calls do not
  // try again.
  if (package_tried_) return package_handle_;
  package_tried_ = true;
  auto* hii = boot_->Component<HiiComponent>();
  if (!hii || config_.descriptions.empty()) return 0;
  std::vector<StringPackContents> packs;
  for (const auto& [code, texts] : config_.descriptions) {
    // The leading empty slot takes token 0, so the first text gets token 1, matching the tokens in
    // the records.
    StringPackContents pack{code, PrintableName(code), {std::nullopt}};
    for (const std::u16string& t : texts) pack.strings.emplace_back(t);
    packs.push_back(std::move(pack));
  }
  const std::vector<uint8_t> group = BuildStringGroup(packs);
  const PackSource source{group.data(), group.size()};
  if (IsError(hii->database().NewPack(&kLogProviderPackageGuid, {&source, 1}, &package_handle_))) package_handle_ = 0;
  return package_handle_;
}

EFI_STATUS LogProviderComponent::GetEntries(UINT32 type, VOID* buffer, UINT16* size, UINT16* hii_handle) {
  ++get_calls_;
  // Done before the other checks, so a caller receives the handle even when the size is missing or
  // the log is not kept.
  if (hii_handle) *hii_handle = RegisterPackage();
  if (!size) return EFI_INVALID_PARAMETER;
  if (!Keeps(type)) return EFI_UNSUPPORTED;
  const std::vector<uint8_t>& all = contents_[type - 1];
  // What a UINT16 size can carry: the newest whole records that fit (a part
  // record at the end is then left out).
  const size_t record = RecordLayoutOf(type).size;
  size_t from = 0;
  size_t needed = all.size();
  if (all.size() > kLargestSize) {
    needed = kLargestSize / record * record;
    // Skips the oldest records. For 1000 records of 84 bytes, needed is 780 * 84 = 65520 and from
    // is 84000 - 65520 = 18480, which passes over 220 records.
    from = all.size() / record * record - needed;
  }
  if (buffer == nullptr || *size < needed) {
    *size = UINT16(needed);
    // An empty log needs no buffer, so asking for its size already succeeds.
    return needed == 0 ? EFI_SUCCESS : EFI_BUFFER_TOO_SMALL;
  }
  // A provider may hand over less than it reported; it says how much.
  const LogConfig& log = *config_.logs[type - 1];
  const size_t copied = log.copied_bytes ? std::min<size_t>(needed, *log.copied_bytes) : needed;
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (copied != 0) std::memcpy(buffer, all.data() + from, copied);
  *size = UINT16(copied);
  // The configured status is returned after the copy, so even an error status comes with the bytes
  // and size filled in.
  return log.copy_status;
}

EFI_STATUS LogProviderComponent::Clear(UINT32 type) {
  ++clear_calls_;
  if (!Keeps(type)) return EFI_UNSUPPORTED;
  if (!config_.logs[type - 1]->clearable) return EFI_ACCESS_DENIED;
  // The new mask is held apart until it is stored, so a failed write leaves both the mask and the
  // contents as they were. Clearing log 3 when log 1 is already cleared gives 0x01 | 0x04 = 0x05.
  const uint8_t cleared = uint8_t(cleared_ | (1u << (type - 1)));
  // A clear that cannot be kept empties nothing.
  if (IsError(Persist(cleared))) return EFI_DEVICE_ERROR;
  cleared_ = cleared;
  contents_[type - 1].clear();
  return EFI_SUCCESS;
}

// Writes the whole mask, not just the new bit, so it must include the logs cleared before.
// Standard exceptions become a recorded fault and a status here, and so do not pass through the
// protocol function to its caller.
EFI_STATUS LogProviderComponent::Persist(uint8_t cleared) {
  VariableStore& store = boot_->variables();
  try {
    // DEVICE_ERROR when the store's file cannot be written.
    if (store.Put({kLogProviderStateName, kLogProviderStateGuid,
                   EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, {cleared}}) == EFI_SUCCESS)
      return EFI_SUCCESS;
    boot_->RecordFault("log provider: cannot keep the cleared logs: " + store.WriteFailure().value_or("?"));
  } catch (const std::exception& e) {
    boot_->RecordFault(std::string("log provider: cannot keep the cleared logs: ") + e.what());
  }
  return EFI_DEVICE_ERROR;
}

ComponentType LogProviderComponentType() {
  return {"log_provider",
          [](const ProfileNode& node) -> std::any {
            node.ExpectObject({"descriptions", "logs"});
            LogProviderConfig config;
            if (auto d = node.Optional("descriptions")) {
              d->ExpectObject();
              for (const auto& [code, texts] : d->Members()) {
                if (code.size() != 3) texts.Fail("a three-letter language code is expected, got \"" + code + "\"");
                // Widens the code character by character, which suits plain ASCII language codes.
                std::vector<std::u16string>& out = config.descriptions[std::u16string(code.begin(), code.end())];
                for (const ProfileNode& t : texts.Items()) out.push_back(t.Ucs2());
              }
            }
            if (auto logs = node.Optional("logs")) {
              logs->ExpectObject({"1", "2", "3", "4", "5"});
              for (const auto& [key, log] : logs->Members()) {
                if (log.IsNull()) continue;
                // The key list above admits the digits 1 to 5 only, which keeps the index within
                // the array.
                const uint32_t type = uint32_t(key[0] - '0');
                config.logs[type - 1] = ParseLog(log, RecordLayoutOf(type));
              }
            }
            return config;
          },
          [](const std::any& config) -> std::unique_ptr<PlatformComponent> {
            return std::make_unique<LogProviderComponent>(ComponentConfig<LogProviderConfig>(config));
          }};
}

}  // namespace sim
