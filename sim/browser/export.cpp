/*
 * Turns what a boot leaves behind into one ordered JSON document. ExportDocument gathers the
 * boot's lists and, through FormSetJson, each form set in the browser's database; OpCodeJson then
 * writes the single op-codes. Token texts and handle numbers come in through functions, so the
 * form-set builders need only a database and neither a Boot nor a Browser. The objects keep their
 * members in insertion order, so moving an assignment moves the member in the output.
 */
#include "sim/browser/export.h"

#include <cstdio>
#include <unordered_set>

#include "sim/boot.h"
#include "sim/browser/settings_log.h"
#include "sim/hii/hii_database.h"
#include "sim/platform/setup_value_sink.h"
#include "sim/text.h"

namespace sim::browser {

using json = nlohmann::ordered_json;

// The text takes 2 + 16 characters and a terminator, 19 of the 24 bytes. EFI_NOT_FOUND, for
// example, gives 0x800000000000000E.
std::string StatusText(EFI_STATUS status) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%016llX", static_cast<unsigned long long>(status));
  return text;
}

std::string StatusName(EFI_STATUS status) {
  struct Entry {
    EFI_STATUS status;
    const char* name;
  };
  // Error codes carry the top bit of the 64-bit status. A status that is not listed gets the empty
  // name, and StatusText still tells its number.
  static constexpr Entry kNames[] = {
      {0, "EFI_SUCCESS"},
      {0x8000000000000001ull, "EFI_LOAD_ERROR"},
      {0x8000000000000002ull, "EFI_INVALID_PARAMETER"},
      {0x8000000000000003ull, "EFI_UNSUPPORTED"},
      {0x8000000000000004ull, "EFI_BAD_BUFFER_SIZE"},
      {0x8000000000000005ull, "EFI_BUFFER_TOO_SMALL"},
      {0x8000000000000006ull, "EFI_NOT_READY"},
      {0x8000000000000007ull, "EFI_DEVICE_ERROR"},
      {0x8000000000000008ull, "EFI_WRITE_PROTECTED"},
      {0x8000000000000009ull, "EFI_OUT_OF_RESOURCES"},
      {0x800000000000000Eull, "EFI_NOT_FOUND"},
      {0x800000000000000Full, "EFI_ACCESS_DENIED"},
      {0x8000000000000014ull, "EFI_ALREADY_STARTED"},
  };
  for (const Entry& e : kNames)
    if (e.status == status) return e.name;
  return "";
}

json HandleJson(Boot& boot, UINT64 value) {
  // Zero is settled before the lookup because HandleNumber's own 0 means that the value is not a
  // known handle. The two cases stay apart in the output: 0 for no handle, null for an unknown
  // one.
  if (value == 0) return 0;
  const uint64_t number = boot.protocols().HandleNumber(reinterpret_cast<EFI_HANDLE>(value));
  if (number == 0) return nullptr;
  return number;
}

// The function holds the boot by reference, so it must not be kept longer than the boot.
HandleField HandleFieldOf(Boot& boot) {
  return [&boot](UINT64 value) { return HandleJson(boot, value); };
}

json OpCodeJson(std::span<const uint8_t> op, const HandleField& handle) {
  json o = json::object();
  const ifr::OpInfo* info = OpInfoOf(op);
  if (!info) {
    o["op"] = "UNKNOWN";
    // An empty op-code has no first byte to read, so its number is written as 0.
    o["number"] = op.empty() ? 0 : op[0];
    o["bytes"] = ToHex(op);
    return o;
  }
  o["op"] = info->Name;
  for (const OpFieldValue& f : DecodeOpFields(op)) {
    if (f.field->Kind == ifr::FieldKind::Guid) o[f.field->Name] = GuidToText(f.guid);
    else if (f.field->Kind == ifr::FieldKind::Handle && handle) o[f.field->Name] = handle(f.number);
    else o[f.field->Name] = f.number;
  }
  // With a Length of 6, an op-code of 10 bytes puts its last 4 bytes here; one of exactly 6 bytes
  // gets no such member.
  if (op.size() > info->Length) o["extra"] = ToHex(op.subspan(info->Length));
  return o;
}

json OpCodeJson(const OpCodeView& view, const HandleField& handle) {
  json o = OpCodeJson(view.bytes, handle);
  // A registered op-code gets neither member, so a reader must take a missing "inserted" as false.
  if (view.inserted) {
    o["inserted"] = true;
    o["label"] = view.label;
  }
  return o;
}

json ObjectWithRoom(size_t members) {
  json o = json::object();
  // The room is only a reservation: an object that gets more members than this still grows, at the
  // cost of copying.
  o.get_ref<json::object_t&>().reserve(members);
  return o;
}

// Both functions must be set. Unlike OpCodeJson, this calls the handle function without testing
// it, and calling an empty std::function throws.
json FormSetIdentityJson(const HiiHandleInfo& info, const TextField& text, const HandleField& handle) {
  json f = ObjectWithRoom(kFormSetMembers);
  f["handle"] = info.handle;
  f["class"] = info.form_class;
  f["subclass"] = info.sub_class;
  f["guid"] = GuidToText(info.form_set_guid);
  f["title_token"] = info.title;
  f["title"] = text(info.handle, info.title);
  f["callback_handle"] = handle(info.callback_handle);
  f["nv_data_size"] = info.nv_data_size;
  return f;
}

json FormSetIdentityJson(Browser& browser, const HiiHandleInfo& info) {
  return FormSetIdentityJson(info, TextFieldOf(browser), HandleFieldOf(browser.boot()));
}

TextField TextFieldOf(Browser& browser) {
  return [&browser](EFI_HII_HANDLE handle, STRING_REF token) { return browser.Text(handle, token); };
}

json VariableJson(std::u16string_view name, const EFI_GUID& guid, uint32_t attributes,
                  std::span<const uint8_t> data) {
  return {{"name", Ucs2ToUtf8(std::u16string(name))},
          {"guid", GuidToText(guid)},
          {"attributes", attributes},
          {"size", data.size()},
          {"data", ToHex(data)}};
}

namespace {

// A member appended to an object whose keys the caller knows to be new. The
// object keeps its members in order in a vector, and operator[] would first
// look the key up among every member already added.
void AppendMember(json& object, std::string key, json value) {
  // The lookup is skipped, so a key that is already there would stand in the object twice instead
  // of being replaced.
  object.get_ref<json::object_t&>().emplace_back(std::move(key), std::move(value));
}

json VariablesJson(Boot& boot) {
  json out = json::array();
  for (const Variable& v : boot.variables().All()) out.push_back(VariableJson(v.name, v.guid, v.attributes, v.data));
  return out;
}

}  // namespace

json FormSetJson(const HiiDatabase& db, const HiiHandleInfo& info, const TextField& text,
                 const HandleField& handle) {
  json f = FormSetIdentityJson(info, text, handle);
  if (info.package_list_guid) f["package_list_guid"] = GuidToText(*info.package_list_guid);

  json languages = json::array();
  const std::vector<HiiLanguage> langs = db.Languages(info.handle);
  for (const HiiLanguage& l : langs)
    languages.push_back({{"code", Ucs2ToUtf8(l.code)}, {"name", Ucs2ToUtf8(l.printable_name)}});
  f["languages"] = std::move(languages);

  // Runs parallel to langs: codes[i] is the UTF-8 form of langs[i].code. It is converted once
  // here, not again for every token.
  std::vector<std::string> codes;
  for (const HiiLanguage& l : langs) codes.push_back(Ucs2ToUtf8(l.code));
  const size_t tokens = db.TokenCount(info.handle);
  json strings = ObjectWithRoom(tokens);
  // Token numbers run from 0 to TokenCount - 1, and each is used once, which is what AppendMember
  // needs. A language without the string is left out of the token's object.
  for (size_t token = 0; token < tokens; ++token) {
    json texts = ObjectWithRoom(codes.size());
    for (size_t i = 0; i < langs.size(); ++i)
      if (auto t = db.String(info.handle, STRING_REF(token), langs[i].code))
        texts[codes[i]] = Ucs2ToUtf8(*t);
    // A token that no language has a string for gets no member. If only token 2 of four has none,
    // the keys are "0", "1" and "3".
    if (!texts.empty()) AppendMember(strings, std::to_string(token), std::move(texts));
  }
  f["strings"] = std::move(strings);

  json labels = json::object();
  std::unordered_set<UINT16> listed;
  for (const LabelView& label : db.Labels(info.handle)) {
    // Skipping the repeated id also keeps the keys unique for AppendMember.
    if (!listed.insert(label.label).second) continue;  // a label id given twice: insertions go to the first
    json ops = json::array();
    // The bytes alone are passed, so these objects have no "inserted" or "label" member; the key
    // they stand under already names the label.
    for (const OpCodeView& op : label.inserted) ops.push_back(OpCodeJson(op.bytes, handle));
    AppendMember(labels, std::to_string(label.label), std::move(ops));
  }
  f["labels"] = std::move(labels);

  json forms = json::array();
  for (const FormRange& r : db.Forms(info.handle))
    forms.push_back({{"form_id", r.form_id}, {"title_token", r.title}, {"title", text(info.handle, r.title)}});
  f["forms"] = std::move(forms);

  json opcodes = json::array();
  // The whole view is passed here, so insertions show up a second time in the stream, now marked
  // with their label.
  for (const OpCodeView& op : db.OpCodes(info.handle)) opcodes.push_back(OpCodeJson(op, handle));
  f["opcodes"] = std::move(opcodes);
  return f;
}

json ExportDocument(Boot& boot, Browser& browser, uint64_t number) {
  json doc = ObjectWithRoom(16);
  doc["boot"] = number ? number : boot.number();
  // Without an entry status the member is null and "entry_status_name" is missing altogether.
  if (auto s = boot.entry_status()) {
    doc["entry_status"] = StatusText(*s);
    doc["entry_status_name"] = StatusName(*s);
  } else {
    doc["entry_status"] = nullptr;
  }
  doc["variables"] = VariablesJson(boot);

  json writes = json::array();
  for (const SetVariableCall& c : boot.SetVariableCalls())
    writes.push_back({{"name", Ucs2ToUtf8(c.name)},
                      {"guid", GuidToText(c.guid)},
                      {"attributes", c.attributes},
                      {"size", c.data.size()},
                      {"status", StatusText(c.status)}});
  doc["variable_writes"] = std::move(writes);

  json sets = json::array();
  // Without a database "formsets" is still written, as an empty array, since CheckExportDocument
  // asks for the array.
  if (const HiiDatabase* db = browser.Database()) {
    for (const HiiHandleInfo& info : db->HandleInfos())
      if (info.has_form_set)
        sets.push_back(FormSetJson(*db, info, TextFieldOf(browser), HandleFieldOf(boot)));
  }
  doc["formsets"] = std::move(sets);

  json settings = json::array();
  for (const SettingCall& c : SettingCalls(boot))
    settings.push_back({{"op", c.op == SettingOp::Get ? "get" : "set"},
                        {"id", c.id},
                        {"size", c.value.size()},
                        {"value", ToHex(c.value)},
                        {"status", StatusText(c.status)}});
  doc["settings"] = std::move(settings);

  json sink_writes = json::array();
  // A boot without this component gets an empty array, not a missing member.
  if (const auto* sink = boot.Component<SetupValueSinkComponent>())
    for (const SetupValueWrite& w : sink->writes()) sink_writes.push_back({{"code", w.code}, {"value", w.value}});
  doc["setup_value_writes"] = std::move(sink_writes);

  json platform_calls = json::array();
  for (const PlatformCall& c : boot.platform_calls().calls()) {
    json call = {{"interface", c.interface}, {"member", c.member}, {"arguments", c.arguments}, {"answer", c.answer}};
    // Only calls that have a status get this member; the others leave it out, so a reader must not
    // expect it.
    if (c.status) call["status"] = StatusText(*c.status);
    platform_calls.push_back(std::move(call));
  }
  doc["platform_calls"] = std::move(platform_calls);

  doc["debug"] = boot.DebugMessages();

  const PoolStats& pool = boot.pool().Stats();
  doc["pool"] = {{"outstanding_blocks", pool.outstanding_blocks},
                 {"outstanding_bytes", pool.outstanding_bytes},
                 {"peak_bytes", pool.peak_bytes},
                 {"allocations", pool.allocations}};

  doc["held_back"] = boot.HeldBack();
  doc["faults"] = boot.Faults();
  doc["unexpected_calls"] = boot.UnexpectedCalls();
  return doc;
}

}  // namespace sim::browser
