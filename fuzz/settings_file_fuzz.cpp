// The readers of settings files and the import check: any bytes as a text
// or JSON settings file, checked against a small form set (forced, so that
// a file of other form packs is still checked block by block). Every
// fault names a line of the input (or its JSON entry), every change names
// a block and a question, applying a plan writes only inside the record,
// and a file compared with itself has no differences.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "checks.h"
#include "settings/import_check.h"
#include "settings/settings_diff.h"
#include "settings/text_format.h"
#include "sim/browser/settings_json.h"
#include "sim/browser/settings_views.h"
#include "sim/hii/pack_builder.h"

namespace {

constexpr EFI_GUID kGuid = {0x5E771265, 0x0F12, 0x4C3B, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr size_t kRecordSize = 16;

// Boot > Logo (one-of at 0), Boot > Timeout (numeric at 2, 0 to 600 in
// steps of 5), Boot > Name (string at 4, four characters), Boot > Secret
// (a password at 12), Boot > More > Detail (numeric at 1, greyed while
// Logo is 0).
std::vector<std::vector<uint8_t>> FormSet() {
  using sim::MakeOpCode;
  return {sim::MakeFormSetOpCode(kGuid, 16, 0, 0, 1, 0, kRecordSize),
          MakeOpCode(ifr::FORM, {{"form_id", 1}, {"form_title", 1}}),
          MakeOpCode(ifr::ONE_OF, {{"question_id", 0}, {"width", 1}, {"prompt", 2}}),
          MakeOpCode(ifr::ONE_OF_OPTION, {{"option", 3}, {"value", 1}, {"flags", ifr::FLAG_DEFAULT}}),
          MakeOpCode(ifr::ONE_OF_OPTION, {{"option", 4}, {"value", 0}}),
          MakeOpCode(ifr::END_ONE_OF),
          MakeOpCode(ifr::NUMERIC, {{"question_id", 2}, {"width", 2}, {"prompt", 5}, {"maximum", 600}, {"step", 5}}),
          MakeOpCode(ifr::STRING, {{"question_id", 4}, {"width", 8}, {"prompt", 6}, {"max_size", 4}}),
          MakeOpCode(ifr::PASSWORD, {{"question_id", 12}, {"width", 4}, {"prompt", 7}, {"flags", ifr::FLAG_INTERACTIVE}}),
          MakeOpCode(ifr::REF, {{"form_id", 2}, {"prompt", 8}}),
          MakeOpCode(ifr::END_FORM),
          MakeOpCode(ifr::FORM, {{"form_id", 2}, {"form_title", 8}}),
          MakeOpCode(ifr::GRAYOUT_IF),
          MakeOpCode(ifr::EQ_ID_VAL, {{"question_id", 0}, {"width", 1}, {"value", 0}}),
          MakeOpCode(ifr::NUMERIC, {{"question_id", 1}, {"width", 1}, {"prompt", 9}, {"maximum", 3}, {"step", 1}}),
          MakeOpCode(ifr::END_IF),
          MakeOpCode(ifr::END_FORM),
          MakeOpCode(ifr::END_FORM_SET)};
}

const std::u16string kTexts[] = {u"", u"Boot", u"Logo", u"Enabled", u"Disabled", u"Timeout", u"Name", u"Secret",
                                 u"More", u"Detail"};

BOOLEAN Text(VOID*, UINTN, settings::STRING_REF token, const CHAR16*, const CHAR16** text, UINTN* length) {
  if (token == 0 || token >= std::size(kTexts)) return kFalse;
  *text = kTexts[token].c_str();
  *length = kTexts[token].size();
  return kTrue;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<std::vector<uint8_t>> ops = FormSet();
  std::vector<settings::OpCodeRef> refs;
  for (const auto& op : ops) refs.push_back({op.data(), op.size()});
  // The record, with a guard on either side that nothing may touch.
  std::vector<uint8_t> memory(kRecordSize + 32, 0xA5);
  uint8_t* record = memory.data() + 16;
  std::fill(record, record + kRecordSize, 0);
  record[0] = 1;
  const settings::VarStoreRef store{0, u"Setup", record, kRecordSize};
  const settings::FormSetView view{16, 0, kGuid, 1, refs.data(), refs.size(), refs.data(), refs.size(), &store, 1};
  const settings::TextSource texts{nullptr, Text, [](VOID*, UINTN, const CHAR16* l) -> BOOLEAN { return l[0] == u'e'; },
                                   nullptr};

  settings::Arena arena(sim::browser::HostMemory());
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const char* bytes = arena.CopyText(input.data(), size);
  settings::SettingsFile file;
  settings::Problems faults;
  size_t lines = 1;
  for (char c : input) lines += c == '\n';
  const bool json = sim::browser::LooksLikeJson(input);
  const bool read = json ? sim::browser::ReadSettingsJson(input, arena, &file, &faults)
                         : settings::ParseText(bytes, size, arena, &file, &faults);
  FUZZ_CHECK(read, "out of memory reading %zu bytes", size);
  for (const settings::Problem& p : faults) {
    FUZZ_CHECK(p.Message && *p.Message, "a fault without a message");
    if (!json) FUZZ_CHECK(p.Line <= lines, "a fault on line %zu of %zu", size_t(p.Line), lines);
    FUZZ_CHECK(p.Block == settings::kNone || p.Block < file.BlockCount, "a fault of block %zu", size_t(p.Block));
  }
  if (faults.Count != 0) return 0;

  settings::ImportPlan plan;
  FUZZ_CHECK(settings::CheckImport(&view, 1, texts, file, {kTrue}, arena, &plan), "out of memory checking");
  for (const settings::Problem& p : plan.Errors)
    FUZZ_CHECK(p.Block == settings::kNone || p.Block < file.BlockCount, "an error of block %zu", size_t(p.Block));
  for (const settings::Change& c : plan.Changes) {
    FUZZ_CHECK(c.Block < file.BlockCount && c.Setting < plan.Live.SettingCount, "a change of nothing");
    FUZZ_CHECK(plan.Live.Settings[c.Setting].Kind != settings::QuestionKind::Callback, "a change of a callback");
  }
  if (plan.Errors.Count == 0) settings::ApplyChanges(plan);
  for (size_t i = 0; i < 16; ++i)
    FUZZ_CHECK(memory[i] == 0xA5 && memory[16 + kRecordSize + i] == 0xA5, "a write outside the record");
  FUZZ_CHECK(record[12] == 0 && record[13] == 0, "the password's bytes were written");

  settings::Side side;
  settings::Array<settings::Difference> differences;
  FUZZ_CHECK(settings::SideOfFile(file, arena, &side) && settings::DiffSides(side, side, arena, &differences),
             "out of memory comparing");
  FUZZ_CHECK(differences.Count == 0, "a file differs from itself in %zu places", size_t(differences.Count));
  return 0;
}
