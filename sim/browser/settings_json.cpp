#include "sim/browser/settings_json.h"

#include "sim/json_text.h"
#include "sim/text.h"

namespace sim::browser {

using json = nlohmann::ordered_json;

namespace {

std::string Utf8(const CHAR16* text, size_t length) { return Ucs2ToUtf8(std::u16string_view(text, length)); }

json NumberOrNull(bool has, UINT64 value) { return has ? json(value) : json(nullptr); }

// Every entry has every member, so that a reader need not ask which a
// kind has: those a kind does not have are null (options: empty).
json SettingJson(const settings::SettingEntry& e) {
  json s = json::object();
  json path = json::array();
  for (size_t i = 0; i < e.PathCount; ++i) path.push_back(e.Path[i]);
  s["path"] = path;
  s["prompt"] = e.Prompt;
  s["section"] = e.Section;
  s["place"] = e.Place;
  s["kind"] = settings::KindName(e.Kind);
  s["store"] = e.StoreName;
  s["offset"] = e.Offset;
  s["width"] = e.Width;
  const bool string = e.Kind == settings::QuestionKind::String;
  if (!e.HasValue) s["value"] = nullptr;
  else if (string) s["value"] = Utf8(e.Text, e.TextLength);
  else s["value"] = e.Number;
  s["value_text"] = e.HasValue ? json(e.ValueText) : json(nullptr);
  s["default"] = NumberOrNull(e.HasDefault, e.Default);
  json options = json::array();
  for (size_t i = 0; i < e.OptionCount; ++i) {
    const settings::OptionEntry& o = e.Options[i];
    options.push_back({{"value", o.Value},
                       {"text", o.Text},
                       {"current", e.HasValue && o.Value == e.Number},
                       {"hidden", bool(o.Hidden)}});
  }
  s["options"] = options;
  s["range"] = e.Kind == settings::QuestionKind::Numeric
                   ? json({{"min", e.Minimum}, {"max", e.Maximum}, {"step", e.Step}})
                   : json(nullptr);
  s["length"] = string ? json({{"min", e.MinSize}, {"max", e.MaxSize}}) : json(nullptr);
  s["key"] = e.Kind == settings::QuestionKind::Callback ? json(e.Key) : json(nullptr);
  s["state"] = settings::StateName(e.State);
  s["why"] = e.Why;
  return s;
}

// Reads the entries of "settings" into blocks; faults go to the list.
class JsonReader {
 public:
  JsonReader(settings::Arena& arena, settings::Problems& faults) : arena_(arena), faults_(faults) {}

  void Fault(size_t block, const std::string& message) {
    settings::AddProblem(faults_, arena_, block == settings::kNone ? 0 : block + 1, block, message.c_str());
  }

  const char* Copy(const std::string& text) { return arena_.CopyText(text.data(), text.size()); }

  settings::FileBlock Block(const json& entry, size_t index) {
    settings::FileBlock b{};
    b.Line = index + 1;
    b.Place = "";
    if (!entry.is_object()) {
      Fault(index, "an entry of \"settings\" is an object");
      return b;
    }
    const json* path = Member(entry, "path");
    const json* prompt = Member(entry, "prompt");
    std::string place;
    bool named = path && path->is_array() && prompt && prompt->is_string();
    if (named)
      for (const json& title : *path) {
        if (!title.is_string()) named = false;
        else place += title.get<std::string>() + " > ";
      }
    if (!named) {
      Fault(index, "path: an entry names its question by \"path\" (an array of page titles) and \"prompt\"");
      return b;
    }
    place += prompt->get<std::string>();
    b.Place = Copy(place);
    b.PlaceLength = place.size();
    if (const json* kind = Member(entry, "kind"); kind && kind->is_string()) {
      const std::string k = kind->get<std::string>();
      b.HasKind = settings::KindOfName(k.data(), k.size(), &b.Kind);
    }
    if (!b.HasKind) {
      Fault(index, "kind: one of \"one-of\", \"checkbox\", \"numeric\", \"string\", \"callback\"");
      b.HasKind = true;
      b.Kind = settings::QuestionKind::Callback;
    }
    b.HasOffset = Number(entry, "offset", 0xFFFF, index, &b.Offset);
    b.HasWidth = Number(entry, "width", 0xFF, index, &b.Width);
    if (const json* store = Member(entry, "store"); store && !store->is_null()) {
      if (!store->is_string()) {
        Fault(index, "store: the variable store's name, a text");
      } else if (store->get<std::string>() != "Setup") {
        const std::string name = store->get<std::string>();
        b.Store = Copy(name);
        b.StoreLength = name.size();
      }
    }
    if (const json* value = Member(entry, "value"); value && !value->is_null()) Value(*value, b, index);
    return b;
  }

 private:
  static const json* Member(const json& object, const char* name) {
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
  }

  bool Number(const json& entry, const char* name, UINT64 largest, size_t index, UINT64* out) {
    const json* v = Member(entry, name);
    if (v && v->is_number_unsigned() && v->get<UINT64>() <= largest) {
      *out = v->get<UINT64>();
      return true;
    }
    Fault(index, std::string(name) + ": a whole number from 0 to " + std::to_string(largest));
    return false;
  }

  void Value(const json& value, settings::FileBlock& b, size_t index) {
    std::string word;
    if (value.is_number_unsigned()) {
      word = std::to_string(value.get<UINT64>());
    } else if (value.is_boolean()) {
      word = value.get<bool>() ? "on" : "off";
    } else if (value.is_string() && b.Kind == settings::QuestionKind::String) {
      const std::string text = value.get<std::string>();
      std::u16string units;
      try {
        units = Utf8ToUcs2(text);
      } catch (const std::invalid_argument&) {
        Fault(index, "value: the text holds a character past U+FFFF, which a setup string cannot hold");
        return;
      }
      auto* copy = arena_.NewArray<CHAR16>(units.size() + 1);
      if (copy == nullptr) return;
      std::copy(units.begin(), units.end(), copy);
      b.Value = settings::FileValue{settings::ValueForm::Quoted, Copy(text), text.size(), copy, units.size()};
      b.ValueLine = b.Line;
      return;
    } else if (value.is_string()) {
      word = value.get<std::string>();
    } else {
      Fault(index, "value: a number, an option's text, true or false, or a text");
      return;
    }
    b.Value = settings::FileValue{settings::ValueForm::Word, Copy(word), word.size(), nullptr, 0};
    b.ValueLine = b.Line;
  }

  settings::Arena& arena_;
  settings::Problems& faults_;
};

}  // namespace

json SettingsJson(const settings::Document& doc) {
  json d = json::object();
  d["format"] = "settings-file";
  d["version"] = settings::kFormatVersion;
  d["fingerprint"] = doc.FingerprintText;
  d["language"] = Utf8(doc.Language, doc.Language[2] ? 3 : 0);
  json sets = json::array();
  for (size_t i = 0; i < doc.FormSetCount; ++i)
    sets.push_back({{"class", doc.FormSets[i].Class}, {"title", doc.FormSets[i].Title}, {"guid", GuidToText(doc.FormSets[i].Guid)}});
  d["formsets"] = sets;
  json settings = json::array();
  for (size_t i = 0; i < doc.SettingCount; ++i) settings.push_back(SettingJson(doc.Settings[i]));
  d["settings"] = settings;
  return d;
}

bool LooksLikeJson(std::string_view text) {
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    return c == '{';
  }
  return false;
}

bool ReadSettingsJson(std::string_view text, settings::Arena& arena, settings::SettingsFile* out,
                      settings::Problems* faults) {
  *out = settings::SettingsFile{};
  out->Json = true;
  out->Fingerprint = "";
  JsonReader reader(arena, *faults);
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::parse_error& e) {
    reader.Fault(settings::kNone, "this is not valid JSON: " + JsonSyntaxMessage(e, text));
    return !arena.Failed();
  } catch (const json::out_of_range& e) {
    // A number the reader cannot hold, such as 1E400.
    reader.Fault(settings::kNone, std::string("a number is out of range: ") + e.what());
    return !arena.Failed();
  }
  if (!doc.is_object()) {
    reader.Fault(settings::kNone, "a JSON settings file is one object");
    return !arena.Failed();
  }
  if (doc.contains("format") && doc["format"] != "settings-file") {
    reader.Fault(settings::kNone, "format: this is not a settings file (\"format\" is not \"settings-file\")");
    return !arena.Failed();
  }
  if (doc.contains("version") && doc["version"] != settings::kFormatVersion) {
    reader.Fault(settings::kNone, "version: version " + doc["version"].dump() + " of the settings-file format is not known (this reader knows " +
                                      std::to_string(settings::kFormatVersion) + ")");
    return !arena.Failed();
  }
  out->Version = settings::kFormatVersion;
  if (doc.contains("fingerprint")) {
    if (doc["fingerprint"].is_string()) out->Fingerprint = reader.Copy(doc["fingerprint"].get<std::string>());
    else reader.Fault(settings::kNone, "fingerprint: a text (\"crc32:...\")");
  }
  if (doc.contains("language")) {
    const json& l = doc["language"];
    const std::string code = l.is_string() ? l.get<std::string>() : "";
    bool letters = code.size() == 3;
    for (char c : code) letters = letters && c >= 'a' && c <= 'z';
    if (letters) for (size_t i = 0; i < 3; ++i) out->Language[i] = CHAR16(code[i]);
    else reader.Fault(settings::kNone, "language: a code of three lower-case letters (eng, fra)");
  }
  const auto settings_member = doc.find("settings");
  if (settings_member == doc.end() || !settings_member->is_array()) {
    reader.Fault(settings::kNone, "settings: the file has no \"settings\" array");
    return !arena.Failed();
  }
  auto* blocks = arena.NewArray<settings::FileBlock>(settings_member->size() + 1);
  if (blocks == nullptr) return false;
  size_t count = 0;
  for (const json& entry : *settings_member) {
    blocks[count] = reader.Block(entry, count);
    ++count;
  }
  out->Blocks = blocks;
  out->BlockCount = count;
  return !arena.Failed();
}

}  // namespace sim::browser
