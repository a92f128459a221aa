/*
 * Serves short texts by record number through free entry functions, which find the store of the
 * calling boot and forward to its methods. Lookups go to written_ first and then to the texts from
 * the profile. A successful write changes written_ and stores that map whole through
 * KeepPlatformState; Start decodes it again on a later boot. Start has to run before Query, Read
 * or Write, because all three log through boot_. Their failures are logged too, both in calls_ and
 * in the boot's platform call log.
 */
#include "sim/platform/tag_store.h"

#include <cstring>

#include "sim/active.h"
#include "sim/boot.h"
#include "sim/platform/platform_state.h"
#include "sim/platform/profile_status.h"
#include "sim/text.h"

namespace sim {
namespace {

// Write and DecodeTags both go by this list. An index taken out of it also ends the decoding of
// stored data at its first entry there, so the entries behind it are dropped as well.
constexpr uint32_t kWritableRecords[] = {1, 2};

bool Writable(uint32_t index) {
  for (uint32_t r : kWritableRecords)
    if (r == index) return true;
  return false;
}

// The members take no interface pointer: each reaches the store of the
// boot that is calling.
TagStoreComponent* ActiveStore(const char* member) {
  return detail::ActiveBootFor(member).Component<TagStoreComponent>();
}

// A boot without a store answers NOT_FOUND here and in the two entries below. Nothing is logged
// then, since the logging is done in the component's methods.
EFI_STATUS EFIAPI QueryEntry(UINT32 Index, UINT64* Out) {
  auto* store = ActiveStore("TagStoreProtocol.Query");
  return store ? store->Query(Index, Out) : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI ReadEntry(UINT32 Index, CHAR8* Buffer, UINT8 Size) {
  auto* store = ActiveStore("TagStoreProtocol.Read");
  return store ? store->Read(Index, Buffer, Size) : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI WriteEntry(UINT32 Index, const CHAR8* Text, UINT8 Size) {
  auto* store = ActiveStore("TagStoreProtocol.Write");
  return store ? store->Write(Index, Text, Size) : EFI_NOT_FOUND;
}

// A profile text as the store's 8-bit bytes: characters U+0001 to U+00FF.
std::string EightBitText(const ProfileNode& node) {
  const std::u16string text = node.Ucs2();
  std::string out;
  for (char16_t c : text) {
    // A zero is refused because a reader that goes by the terminator would take it for the end of
    // the text.
    if (c == 0 || c > 0xFF) node.Fail("a tag holds 8-bit characters (U+0001 to U+00FF) only");
    out.push_back(char(c));
  }
  // Read reports a needed length in one byte, so a text of 256 characters would be reported as 0.
  if (out.size() > kMaxTagLength) node.Fail("a tag holds at most " + std::to_string(kMaxTagLength) + " characters");
  return out;
}

uint32_t RecordIndex(const ProfileNode& node, const std::string& key) {
  // The key has to be exactly one digit: "2" gives 2, while "02", "4" and "" fail. Nothing is
  // returned after Fail, so this relies on Fail not coming back.
  if (key.size() == 1 && key[0] >= '0' + int(kFirstTagRecord) && key[0] <= '0' + int(kLastTagRecord))
    return uint32_t(key[0] - '0');
  node.Fail("a tag record is 1, 2 or 3, got \"" + key + "\"");
}

}  // namespace

// The index goes out low byte first, so {1: "AB"} becomes 01 00 00 00 02 41 42. The length has one
// byte, which holds for written texts because Write takes a UINT8 size.
std::vector<uint8_t> EncodeTags(const std::map<uint32_t, std::string>& records) {
  std::vector<uint8_t> out;
  for (const auto& [index, text] : records) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(index >> (8 * i)));
    out.push_back(uint8_t(text.size()));
    out.insert(out.end(), text.begin(), text.end());
  }
  return out;
}

std::map<uint32_t, std::string> DecodeTags(const std::vector<uint8_t>& data) {
  std::map<uint32_t, std::string> records;
  size_t at = 0;
  // Five bytes are the index and the length. The position never passes the end, so the subtraction
  // cannot wrap; a tail of one to four bytes is ignored.
  while (data.size() - at >= 5) {
    const uint32_t index = uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
                           uint32_t(data[at + 3]) << 24;
    const size_t length = data[at + 4];
    at += 5;
    // The entries decoded before a bad one are kept. If an index occurs twice, the later text
    // replaces the earlier.
    if (!Writable(index) || data.size() - at < length) break;
    records[index].assign(data.begin() + at, data.begin() + at + length);
    at += length;
  }
  return records;
}

void TagStoreComponent::Start(Boot& boot) {
  boot_ = &boot;
  protocol_.Query = QueryEntry;
  protocol_.Read = ReadEntry;
  protocol_.Write = WriteEntry;
  // Without a stored variable written_ stays empty and the profile's texts answer.
  if (auto stored = boot.variables().Data(kTagStoreVariableName, kTagStoreVariableGuid)) written_ = DecodeTags(*stored);
  boot.Offer("TagStoreProtocol", [this, &boot] { boot.InstallProtocol(kTagStoreProtocolGuid, Protocol()); });
}

// A written text hides the profile's one even when it is empty, because presence in the map
// decides and not length.
std::optional<std::string> TagStoreComponent::Record(uint32_t index) const {
  if (auto w = written_.find(index); w != written_.end()) return w->second;
  if (auto f = config_.records.find(index); f != config_.records.end()) return f->second;
  return std::nullopt;
}

EFI_STATUS TagStoreComponent::Query(UINT32 index, UINT64* out) {
  TagStoreCall call{TagStoreCall::Op::Query, index, 0, {}, EFI_SUCCESS};
  const auto record = Record(index);
  // The order decides which error wins: a null pointer, then a missing record, then query_fails. A
  // record listed in query_fails but without a text therefore answers NOT_FOUND.
  if (out == nullptr) call.status = EFI_INVALID_PARAMETER;
  else if (!record) call.status = EFI_NOT_FOUND;
  else if (config_.query_fails.count(index)) call.status = EFI_DEVICE_ERROR;
  else *out = record->size();
  calls_.push_back(call);
  PlatformCall logged{"TagStoreProtocol", "Query", {{"index", index}}, {}, call.status};
  if (!IsError(call.status)) logged.answer["out"] = *out;
  boot_->platform_calls().Add(std::move(logged));
  return call.status;
}

EFI_STATUS TagStoreComponent::Read(UINT32 index, CHAR8* buffer, UINT8 size) {
  TagStoreCall call{TagStoreCall::Op::Read, index, size, {}, EFI_SUCCESS};
  const auto record = Record(index);
  if (buffer == nullptr) {
    call.status = EFI_INVALID_PARAMETER;
  } else if (!record) {
    call.status = EFI_NOT_FOUND;
  } else if (size < record->size()) {
    // The caller needs one byte of room even when it passes Size 0.
    buffer[0] = CHAR8(uint8_t(record->size()));
    call.status = EFI_BUFFER_TOO_SMALL;
  } else {
    // For the record "ABC", Size 3 copies three bytes without a terminator and Size 4 adds one. An
    // empty record read with Size 0 succeeds and writes nothing.
    std::memcpy(buffer, record->data(), record->size());
    if (size > record->size()) buffer[record->size()] = 0;
  }
  calls_.push_back(call);
  PlatformCall logged{"TagStoreProtocol", "Read", {{"index", index}, {"size", size}}, {}, call.status};
  // Both statuses arise only after the test for a missing record, so the optional holds a text
  // here.
  if (call.status == EFI_BUFFER_TOO_SMALL) logged.answer["need"] = record->size();
  else if (call.status == EFI_SUCCESS) logged.answer["text"] = Utf8FromEightBit(*record);
  boot_->platform_calls().Add(std::move(logged));
  return call.status;
}

EFI_STATUS TagStoreComponent::Write(UINT32 index, const CHAR8* text, UINT8 size) {
  TagStoreCall call{TagStoreCall::Op::Write, index, size, {}, EFI_SUCCESS};
  if (text == nullptr || size == 0) {
    call.status = EFI_INVALID_PARAMETER;
  } else {
    // Size may count the terminator or not: "NEW" is kept as the same three bytes for Size 3 and
    // Size 4.
    call.text.assign(text, strnlen(text, size));
    const auto answer = config_.write_status.find(index);
    // A configured failure comes before the other checks on the index; a configured EFI_SUCCESS
    // acts as if there were no entry.
    if (answer != config_.write_status.end() && answer->second != EFI_SUCCESS) call.status = answer->second;
    else if (!Record(index) && !Writable(index)) call.status = EFI_NOT_FOUND;
    else if (!Writable(index) || config_.refuse_writes) call.status = EFI_ACCESS_DENIED;
    else {
      // Nullopt marks a record that was not written before. Undoing must erase such an entry,
      // since an empty text left behind would hide the profile's one.
      const auto before = written_.find(index) == written_.end() ? std::nullopt : std::optional(written_[index]);
      written_[index] = call.text;
      // Persist encodes written_ itself, so the new text has to be in the map before this call.
      call.status = Persist();
      if (call.status != EFI_SUCCESS) {  // the store keeps what it had
        if (before) written_[index] = *before;
        else written_.erase(index);
      }
    }
  }
  calls_.push_back(call);
  nlohmann::ordered_json arguments = {{"index", index}, {"size", size}};
  if (text != nullptr) arguments["text"] = Utf8FromEightBit(call.text);
  boot_->platform_calls().Add({"TagStoreProtocol", "Write", std::move(arguments), {}, call.status});
  return call.status;
}

EFI_STATUS TagStoreComponent::Persist() {
  return KeepPlatformState(*boot_, kTagStoreVariableName, kTagStoreVariableGuid, EncodeTags(written_),
                           "tag store: cannot keep the tags");
}

// The first function checks the section and returns a TagStoreConfig inside std::any; the second
// takes it out again, so both must name the same type.
ComponentType TagStoreComponentType() {
  return {"tag_store",
          [](const ProfileNode& node) -> std::any {
            node.ExpectObject({"records", "query_fails", "writes", "write_status"});
            TagStoreConfig config;
            if (auto records = node.Optional("records")) {
              records->ExpectObject();
              for (const auto& [key, value] : records->Members())
                config.records[RecordIndex(*records, key)] = EightBitText(value);
            }
            if (auto fails = node.Optional("query_fails"))
              for (const ProfileNode& item : fails->Items())
                config.query_fails.insert(uint32_t(item.Unsigned(kFirstTagRecord, kLastTagRecord)));
            if (auto writes = node.Optional("writes")) {
              const std::string w = writes->String();
              if (w != "accept" && w != "refuse") writes->Fail("expected \"accept\" or \"refuse\", got \"" + w + "\"");
              config.refuse_writes = w == "refuse";
            }
            if (auto statuses = node.Optional("write_status")) {
              statuses->ExpectObject();
              for (const auto& [key, value] : statuses->Members())
                config.write_status[RecordIndex(*statuses, key)] = ProfileStatus(value);
            }
            return config;
          },
          [](const std::any& config) -> std::unique_ptr<PlatformComponent> {
            return std::make_unique<TagStoreComponent>(ComponentConfig<TagStoreConfig>(config));
          }};
}

}  // namespace sim
