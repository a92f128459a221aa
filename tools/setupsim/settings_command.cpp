/*
 * Exports a machine's settings, imports a settings file into it, or compares two sets of settings.
 * The constructor binds the command-line options to members, and Run() then picks the parsed
 * command. Import and diff pass their files through Read() and RefuseFaults() before anything
 * boots. Export, import and a one-file diff boot a Session, whose form sets SettingsViews presents
 * to the core functions in settings/. Those functions build their results in an arena local to
 * each command. Refusals leave as a thrown Exit with a status and a message.
 */
#include "settings_command.h"

#include <iostream>
#include <optional>

#include "exit.h"
#include "formsets_generated.h"
#include "settings/document.h"
#include "settings/import_check.h"
#include "settings/import_report.h"
#include "settings/settings_diff.h"
#include "settings/text_format.h"
#include "sim/browser/export.h"
#include "sim/browser/settings_json.h"
#include "sim/browser/settings_views.h"
#include "sim/hii/hii_database.h"
#include "sim/input_file.h"
#include "sim/text.h"

namespace setupsim {

namespace sb = sim::browser;

namespace {

// A settings file is small (a machine's export is some tens of KiB); more
// than this is not one.
constexpr uint64_t kMaxSettingsFileBytes = 4u << 20;

// Standard output for the core's writer. Every write goes through the
// program's checked output (output.h), which keeps the first failure and
// its cause; main() reports it and ends with status 1.
settings::Sink StandardOutput() {
  // The lambda captures nothing and ignores its context argument, because std::cout is global. Its
  // kFalse tells the core writer that the stream has failed.
  return settings::Sink{nullptr, [](VOID*, const char* bytes, UINTN length) -> BOOLEAN {
                          std::cout.write(bytes, std::streamsize(length));
                          return std::cout.good() ? kTrue : kFalse;
                        }};
}

// The names of the setup record's fields, for saying why a question is
// hidden.
const char* SetupFieldName(const std::u16string& store, const EFI_GUID& guid, UINT16 offset, UINT8 width) {
  // Any other variable store gets no field names. Offset and width must both match below, so a
  // question covering just part of a field gets none either.
  if (store != u"Setup" || guid != formsets::kFormSetGuid) return nullptr;
  for (const auto& field : formsets::kVariableFields)
    if (field.Offset == offset && field.Width == width) return field.Name;
  return nullptr;
}

// Accepts exactly three lower-case ASCII letters: "fra" passes, while "fr" and "FRA" end with
// status 2.
std::u16string LanguageArgument(const std::string& lang) {
  bool letters = lang.size() == 3;
  for (char c : lang) letters = letters && c >= 'a' && c <= 'z';
  if (!letters)
    throw Exit{2, "--lang takes a three-letter language code (eng, fra), got \"" + sim::Abbreviated(lang) + "\""};
  return sim::Utf8ToUcs2(lang);
}

// The language the pages show when none is chosen.
std::u16string PageLanguage(sb::Browser& browser, const sb::SettingsViews& views) {
  const sim::HiiDatabase* db = browser.Database();
  // Checked before front(), which must not be called on an empty list.
  if (!db || views.form_sets().empty()) return u"eng";
  const std::u16string code = db->CurrentLanguage(views.form_sets().front().handle);
  // A current language that is not three characters long, an empty one included, falls back to
  // eng.
  return code.size() == 3 ? code : u"eng";
}

// One form set with texts in the language is enough; the others may lack it.
bool HasLanguage(const sb::SettingsViews& views, const std::u16string& language) {
  for (size_t i = 0; i < views.count(); ++i)
    if (views.texts().HasLanguage(views.texts().Context, i, language.c_str())) return true;
  return false;
}

// A settings file read: the text form, or the JSON form for a file that
// starts with "{".
struct ReadFile {
  std::string name;
  settings::SettingsFile file{};
  // Problems found in the file's content. A Count above zero makes RefuseFaults() throw.
  settings::Problems faults{};
};

// Faults in the content do not throw here: they are collected in out->faults and the call returns
// normally. The caller must therefore call RefuseFaults() before it uses out->file.
void Read(const std::string& name, settings::Arena& arena, ReadFile* out) {
  out->name = sim::InputName(name);
  const std::string bytes = sim::ReadInput(name, kMaxSettingsFileBytes, "a settings file");
  // Not text at all (binary): refused before the form is even guessed.
  bool ok = settings::CheckTextFile(bytes.data(), bytes.size(), arena, &out->faults);
  if (ok) {
    // The parsers get a copy in the arena because bytes ends with this call, while the parsed file
    // is used for as long as the caller's arena lives.
    const char* stored = arena.CopyText(bytes.data(), bytes.size());
    ok = sb::LooksLikeJson(bytes) ? sb::ReadSettingsJson(std::string_view(stored, bytes.size()), arena, &out->file, &out->faults)
                                  : settings::ParseText(stored, bytes.size(), arena, &out->file, &out->faults);
    // A false result from either parser is treated as lack of memory, not as a fault in the file.
    if (!ok) throw Exit{1, "out of memory while reading " + out->name};
  }
}

// Every problem, a line each, as the core words them.
void PrintProblems(const ReadFile& f, const settings::Problems& problems, std::ostream& out) {
  // This arena serves only the message lines, which are written out before it ends.
  settings::Arena arena(sb::HostMemory());
  settings::TextBuilder lines(arena);
  settings::AddProblemLines(f.file, f.name.c_str(), problems, lines);
  out << std::string_view(lines.Text(), lines.Length());
}

std::string Count(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "s.txt: 3 errors; nothing was applied".
std::string RefusalText(const ReadFile& f, size_t errors) {
  settings::Arena arena(sb::HostMemory());
  settings::TextBuilder line(arena);
  settings::AddRefusal(f.name.c_str(), errors, line);
  // Copied into a string because the line's text belongs to the arena, which ends with this
  // function.
  return std::string(line.Text(), line.Length());
}

// Refuses a file whose reading found faults: every one is listed.
void RefuseFaults(const ReadFile& f) {
  if (f.faults.Count == 0) return;
  PrintProblems(f, f.faults, std::cerr);
  throw Exit{2, RefusalText(f, f.faults.Count)};
}

}  // namespace

// The options write straight into this object's members, so it must stay alive and in place until
// the command line has been parsed.
SettingsCommands::SettingsCommands(CLI::App& app, const std::function<void(CLI::App&)>& add_boot_options) {
  CLI::App* settings = app.add_subcommand("settings", "export, import and compare settings files (docs/SETTINGS.md)");
  settings->require_subcommand(1);
  export_ = settings->add_subcommand("export", "boot once and print every stored setting as a settings file");
  add_boot_options(*export_);
  export_->add_flag("--json", json_, "the same content as one JSON document");
  export_->add_option("--lang", lang_, "language of the places and texts (eng, fra)")->type_name("CODE");
  import_ = settings->add_subcommand(
      "import", "check a settings file against the machine and save its settings as the browser's F10 does");
  add_boot_options(*import_);
  import_->add_option("FILE", file_, "the settings file (text or JSON), or - for standard input")->required();
  import_->add_flag("--dry-run", dry_run_, "check and list the changes without saving anything");
  import_->add_flag("--force", force_,
                    "apply a file from other form packs: only the blocks that still match by place, prompt, offset "
                    "and width");
  diff_ = settings->add_subcommand("diff", "the settings that differ between two settings files, or a file and the machine");
  add_boot_options(*diff_);
  diff_->add_option("A", diff_files_, "two settings files, or one to compare with the machine (- for standard input)")
      ->required()
      ->expected(1, 2);
}

// A CLI::App converts to true once its command was given on the command line.
bool SettingsCommands::chosen() const { return *export_ || *import_ || *diff_; }

std::string* SettingsCommands::language() { return *export_ ? &lang_ : nullptr; }

// Diff is the fallback, so call this only when chosen() is true. Import takes its options by value
// because it changes them.
int SettingsCommands::Run(sb::SessionOptions options) {
  if (*export_) return Export(options);
  if (*import_) return Import(std::move(options));
  return Diff(options);
}

int SettingsCommands::Export(const sb::SessionOptions& options) {
  // Checked before the boot, so a malformed code is refused at once. Whether any form set has the
  // language can be known only after it.
  std::u16string language = lang_.empty() ? u"" : LanguageArgument(lang_);
  sb::Session session(options);
  session.BootOnce();
  sb::Browser& browser = session.browser();
  sb::SettingsViews views(browser, SetupFieldName);
  if (language.empty()) language = PageLanguage(browser, views);
  else if (!HasLanguage(views, language)) throw Exit{2, "no form set has texts in \"" + lang_ + "\""};
  settings::Arena arena(sb::HostMemory());
  settings::Document doc;
  if (!settings::BuildDocument(views.sets(), views.count(), views.texts(), language.c_str(), arena, &doc))
    throw Exit{1, "out of memory while reading the form sets"};
  if (json_) {
    std::cout << sb::SettingsJson(doc).dump(2) << "\n";
  } else if (!settings::WriteText(doc, "setupsim settings export", StandardOutput(), arena)) {
    // WriteText() fails both when the sink refuses bytes and when memory runs out; the stream's
    // state tells the two apart.
    if (!std::cout.good()) return 1;  // main() reports the output's failure
    throw Exit{1, "out of memory while writing the settings"};
  }
  return 0;
}

int SettingsCommands::Import(sb::SessionOptions options) {
  if (options.fresh)
    throw Exit{2, "settings import takes no --fresh (a refused import leaves the state as it was; start over with "
                     "setupsim boot --fresh first)"};
  // Declared before the file, the plan and the report, so it outlives all that is built in it.
  settings::Arena arena(sb::HostMemory());
  ReadFile f;
  Read(file_, arena, &f);
  RefuseFaults(f);  // a file that cannot be read right is refused before anything boots

  // Every state write of this run is held until the file is applied: a
  // refused or dry import leaves the state directory as it was.
  options.hold_state_writes = true;
  sb::Session session(options);
  session.BootOnce();
  sb::Browser& browser = session.browser();
  sb::SettingsViews views(browser, SetupFieldName);
  settings::ImportPlan plan;
  if (!settings::CheckImport(views.sets(), views.count(), views.texts(), f.file, settings::ImportOptions{force_}, arena,
                             &plan))
    throw Exit{1, "out of memory while checking " + f.name};
  // One error refuses the whole file, before any value reaches the browser.
  if (plan.Errors.Count) {
    PrintProblems(f, plan.Errors, std::cerr);
    throw Exit{2, RefusalText(f, plan.Errors.Count)};
  }

  // With --force, the blocks that no longer match are named first.
  settings::TextBuilder report(arena);
  // A plan without changes ends here with status 0, as does a dry run, whose report still lists
  // the changes it found.
  if (plan.Changes.Count == 0 || dry_run_) {
    settings::AddImportReport(f.file, f.name.c_str(), plan, dry_run_, report);
    std::cout << std::string_view(report.Text(), report.Length());
    return 0;  // the held writes are dropped with the session: nothing changes
  }
  // As the browser: the values go into its working copy, and F10 saves.
  settings::ApplyChanges(plan);
  // Save() gives a status for each variable. A single failure throws before CommitStateWrites(),
  // so the variables that did save never reach the state directory either.
  const auto saved = browser.Save();
  for (const sb::SavedVariable& v : saved)
    if (IsError(v.status))
      throw Exit{1, "\"" + sim::Ucs2ToUtf8(v.name) + "\" could not be saved (" + sb::StatusText(v.status) +
                           "); nothing was applied"};
  // Must follow the check of every status, and comes before the report so that a commit that
  // throws prints no list of saved variables.
  session.CommitStateWrites();
  settings::AddImportReport(f.file, f.name.c_str(), plan, kFalse, report);
  for (const sb::SavedVariable& v : saved) {
    settings::AddSavedLine(v.name.c_str(), v.guid, v.size, report);
    report.Add('\n');
  }
  std::cout << std::string_view(report.Text(), report.Length());
  return 0;
}

// Returns 0 when nothing differs and 1 when something does, so a script can test the status.
int SettingsCommands::Diff(const sb::SessionOptions& options) {
  settings::Arena arena(sb::HostMemory());
  std::vector<ReadFile> files(diff_files_.size());
  // Standard input can be read only once, so the second file would find nothing left.
  if (diff_files_.size() == 2 && diff_files_[0] == "-" && diff_files_[1] == "-")
    throw Exit{2, "only one of the two files can be standard input"};
  for (size_t i = 0; i < diff_files_.size(); ++i) {
    Read(diff_files_[i], arena, &files[i]);
    RefuseFaults(files[i]);
  }
  // Side 0 is the first file; side 1 is the second file or the machine. Names and fingerprints use
  // the same order.
  settings::Side sides[2];
  std::string names[2], fingerprints[2];
  for (size_t i = 0; i < files.size(); ++i) {
    if (!settings::SideOfFile(files[i].file, arena, &sides[i])) throw Exit{1, "out of memory"};
    names[i] = files[i].name;
    fingerprints[i] = files[i].file.Fingerprint;
  }
  // Stays empty when two files are given, so comparing them boots nothing.
  std::optional<sb::Session> session;
  settings::Document doc;
  if (files.size() == 1) {
    // The machine's settings, in the file's language.
    session.emplace(options);
    session->BootOnce();
    sb::SettingsViews views(session->browser(), SetupFieldName);
    std::u16string language(files[0].file.Language);
    // A file that names no language is compared in the page language; either way the language must
    // exist in some form set.
    if (language.empty()) language = PageLanguage(session->browser(), views);
    if (!HasLanguage(views, language))
      throw Exit{2, files[0].name + ": no form set has texts in the file's language \"" + sim::Ucs2ToUtf8(language) + "\""};
    if (!settings::BuildDocument(views.sets(), views.count(), views.texts(), language.c_str(), arena, &doc) ||
        !settings::SideOfDocument(doc, arena, &sides[1]))
      throw Exit{1, "out of memory while reading the form sets"};
    names[1] = "the machine";
    fingerprints[1] = doc.FingerprintText;
  }
  settings::Array<settings::Difference> differences;
  if (!settings::DiffSides(sides[0], sides[1], arena, &differences)) throw Exit{1, "out of memory"};
  std::string text;
  // Different fingerprints only add this note at the top: the comparison still runs, and the exit
  // status depends on the differences alone.
  if (fingerprints[0] != fingerprints[1])
    text += "(" + names[0] + " and " + names[1] + " come from other form packs: " +
            (fingerprints[0].empty() ? "no fingerprint" : fingerprints[0]) + " and " +
            (fingerprints[1].empty() ? "no fingerprint" : fingerprints[1]) + ")\n";
  // Pads the shorter name so that both values start in the same column. With "a.txt" (5) and "the
  // machine" (11), the first gets 11 - 5 + 1 = 7 spaces after its colon and the second gets 1.
  const size_t width = std::max(names[0].size(), names[1].size());
  auto value = [](const settings::SideEntry* e) -> std::string {
    // A null entry means that this side does not list the setting at all, which is kept apart from
    // an entry listed without a value.
    if (!e) return "(not listed)";
    return e->Value ? e->Value : "(no value)";
  };
  for (const settings::Difference& d : differences) {
    text += std::string(d.Place) + "\n";
    text += "  " + names[0] + ":" + std::string(width - names[0].size() + 1, ' ') + value(d.A) + "\n";
    text += "  " + names[1] + ":" + std::string(width - names[1].size() + 1, ' ') + value(d.B) + "\n";
  }
  // Printed even when nothing differs, as "0 differences".
  text += Count(differences.Count, "difference", "differences") + "\n";
  std::cout << text;
  return differences.Count == 0 ? 0 : 1;
}

}  // namespace setupsim
