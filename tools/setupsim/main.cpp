// setupsim: boots the setup driver on a simulated notebook, shows its setup
// pages as the setup browser would, exports everything as JSON, runs
// scripted sessions and browses the pages interactively.
//
// Exit status: 0 success; 2 a usage error, a bad profile, a bad script, a
// state directory that cannot be used (not setupsim's, in use, a malformed
// state file); 1 any other failure (a state file, a save or the output
// that cannot be written, the driver module cannot be loaded, ...).
// docs/SETUPSIM.md is the manual. Every message quotes outside text cut
// and escaped (sim::Abbreviated).
#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>

#include "browse.h"
#include "diff_command.h"
#include "exit.h"
#include "output.h"
#include "settings_command.h"
#include "sim/browser/document_diff.h"
#include "sim/browser/export.h"
#include "sim/browser/forms_listing.h"
#include "sim/browser/page_names.h"
#include "sim/browser/report.h"
#include "sim/browser/script.h"
#include "sim/browser/session.h"
#include "sim/browser/text_view.h"
#include "sim/input_file.h"
#include "sim/module.h"
#include "sim/profile.h"
#include "sim/text.h"

namespace {

namespace sb = sim::browser;

using setupsim::Exit;
using setupsim::Report;

struct BootArgs {
  std::optional<std::string> profile;
  std::optional<std::string> state;
  bool fresh = false;
  bool cmos_bad = false;
  std::optional<uint32_t> factory_boots;
  std::string sync = "normal";
};

void AddBootOptions(CLI::App& app, BootArgs& args) {
  app.add_option("--profile", args.profile, "platform profile (JSON); default: the built-in notebook")
      ->type_name("FILE");
  app.add_option("--state", args.state,
                 "state directory (variable store, CMOS): new, empty or setupsim's own; default: "
                 "$SETUPSIM_STATE, else $XDG_STATE_HOME/setupsim, else ~/.local/state/setupsim")
      ->type_name("DIR");
  app.add_flag("--fresh", args.fresh,
               "forget the state: the machine starts again as its factory run left it (removes only "
               "setupsim's own state files)");
  app.add_option("--factory-boots", args.factory_boots,
                 "boots a new machine had in the factory before it reached you, in place of the profile's "
                 "(0: this run's first boot is the machine's very first)")
      ->type_name("N")
      ->check(CLI::Range(0, 16));
  app.add_flag("--cmos-bad", args.cmos_bad, "start with the CMOS status bits (lost power, bad checksum) set");
  app.add_option("--sync", args.sync,
                 "what survives a crash of the host: full (every change), normal (every finished command; the "
                 "default), off (nothing is flushed: for batch runs on scratch state). A killed run loses no "
                 "change in any mode")
      ->type_name("MODE")
      ->check(CLI::IsMember({"full", "normal", "off"}));
}

sb::SessionOptions SessionOptionsOf(const BootArgs& args) {
  sb::SessionOptions o;
  if (args.profile && args.profile->empty())
    throw Exit{2, "--profile: an empty path names no file (leave --profile out for the built-in notebook)"};
  if (args.profile) o.profile_file = *args.profile;
  if (args.state && args.state->empty())
    throw Exit{2, "--state: an empty path names no directory (leave --state out for the default one)"};
  o.state_dir = args.state ? std::filesystem::path(*args.state) : sb::DefaultStateDir();
  o.fresh = args.fresh;
  o.cmos_bad = args.cmos_bad;
  o.factory_boots = args.factory_boots;
  o.sync = *sim::SyncModeFromName(args.sync);  // checked by the option
  o.lock_wait = sb::LockWaitFromEnvironment();
  return o;
}

std::u16string Language(const std::string& lang) {
  if (lang.empty()) return {};
  const std::string usage = "--lang takes a three-letter language code (eng, fra), got \"" + sim::Abbreviated(lang) + "\"";
  if (lang.size() != 3) throw Exit{2, usage};
  try {
    return sim::Utf8ToUcs2(lang);
  } catch (const std::invalid_argument& e) {
    throw Exit{2, usage + ": " + e.what()};
  }
}

// --- Commands ------------------------------------------------------------

int CommandProfileDefault() {
  std::cout << sim::DefaultProfileJson().dump(2) << "\n";
  return 0;
}

// Success is reported once CheckProfile has returned. A ProfileError skips that line and reaches
// main, which prints it and returns 2.
int CommandProfileCheck(const std::string& file) {
  sim::browser::CheckProfile(file);
  std::cout << file << ": the profile is valid\n";
  return 0;
}

int CommandBoot(const BootArgs& args) {
  sb::Session session(SessionOptionsOf(args));
  sim::Boot& boot = session.BootOnce();
  std::cout << sb::BootReport(boot, session.browser(), session.boot_number());
  return 0;
}

int CommandShow(const BootArgs& args, const std::vector<std::string>& pages, const std::string& lang) {
  // Checked before the session is opened, so a malformed code fails without touching the state
  // directory.
  const std::u16string language = Language(lang);
  sb::Session session(SessionOptionsOf(args));
  session.BootOnce();
  sb::Browser& browser = session.browser();
  // Set after the boot and before the form sets are collected, so that collecting and rendering
  // both run under the requested language.
  if (!language.empty()) browser.SetLanguage(language);
  const auto sets = browser.FormSets();
  // A boot that registers nothing is a result, not a failure: the status is 0 and any page names
  // given are not looked at.
  if (sets.empty()) {
    std::cout << "(no form set is registered)\n";
    return 0;
  }
  // An unknown page name is the user's mistake, so it is turned into status 2 here; left alone, it
  // would reach the general handler in main, which gives 1. The text is built in full before it is
  // printed, so a bad name leaves no partial output.
  try {
    std::cout << sb::RenderFormSets(browser, sb::SelectPages(browser, sets, pages));
  } catch (const sb::PageNameError& e) {
    throw Exit{2, e.what()};
  }
  return 0;
}

int CommandExport(const BootArgs& args) {
  sb::Session session(SessionOptionsOf(args));
  sim::Boot& boot = session.BootOnce();
  std::cout << sb::ExportDocument(boot, session.browser(), session.boot_number()).dump(2) << "\n";
  return 0;
}

int CommandForms(const BootArgs& args, std::optional<UINT16> form_class, const std::string& lang, bool json) {
  const std::u16string language = Language(lang);
  sb::Session session(SessionOptionsOf(args));
  session.BootOnce();
  sb::Browser& browser = session.browser();
  if (!language.empty()) browser.SetLanguage(language);
  const auto doc = sb::FormsDocument(browser, form_class, session.boot_number());
  // An empty listing is an error only when a class was asked for. Without the filter it is printed
  // as it is, with status 0.
  if (form_class && doc["formsets"].empty())
    throw Exit{2, "no form set of class " + std::to_string(*form_class) + " is registered"};
  std::cout << (json ? doc.dump(2) + "\n" : sb::FormsText(doc));
  return 0;
}

int CommandRun(const BootArgs& args, const std::string& file) {
  const std::string text = sim::ReadInput(file, sb::kMaxScriptBytes, "a script");
  const sb::Script script = sb::ParseScript(text, sim::InputName(file));  // every line checked before anything runs
  sb::Session session(SessionOptionsOf(args));
  sb::RunScript(script, session, std::cout);
  return 0;
}

int CommandBrowse(const BootArgs& args, const std::string& lang) {
  const std::u16string language = Language(lang);
  // The state directory and its files are checked first, as by every
  // command; nothing is booted without a terminal.
  sb::Session session(SessionOptionsOf(args));
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
    throw Exit{2, "browse needs a terminal for its input and output; show, export and run work without one"};
  session.BootOnce();
  if (!language.empty()) session.browser().SetLanguage(language);
  const int status = setupsim::RunBrowse(session);
  session.CommitStateWrites();  // callbacks and the save may have written state
  return status;
}

// A bad profile, input file, script, state directory or export document:
// status 2.
bool IsBadInput(const std::exception& e) {
  return dynamic_cast<const sim::ProfileError*>(&e) || dynamic_cast<const sim::InputError*>(&e) ||
         dynamic_cast<const sb::ScriptError*>(&e) || dynamic_cast<const sb::StateError*>(&e) ||
         dynamic_cast<const sb::DocumentError*>(&e);
}

// The command chosen on the command line: "show", "settings export".
std::string CommandName(const CLI::App& app) {
  std::string name;
  for (std::vector<CLI::App*> chosen = app.get_subcommands(); !chosen.empty(); chosen = chosen.front()->get_subcommands())
    name += (name.empty() ? "" : " ") + chosen.front()->get_name();
  return name;
}

// The command's status; *output_reported when its message already gave the
// output's failure.
int Main(int argc, char** argv, const setupsim::CheckedOutput& output, bool* output_reported) {
  std::setlocale(LC_ALL, "");
  CLI::App app{"setupsim: boot the setup driver on a simulated notebook and show its setup pages.\n"
               "Without a command: show every page."};
  app.set_help_all_flag("--help-all", "help for every command");
  // One command a run. This also makes a command's arguments its own: once
  // a command is chosen, a word after it that names another command ("boot"
  // in `show boot`) is the command's argument, here a page name, instead of
  // starting that command.
  app.require_subcommand(0, 1);
  BootArgs boot_args;
  AddBootOptions(app, boot_args);
  std::string top_lang;
  app.add_option("--lang", top_lang,
                 "language of the texts (eng, fra): of the pages, or of the command after it (show, forms, browse, "
                 "settings export)")
      ->type_name("CODE");

  CLI::App* profile = app.add_subcommand("profile", "print or check platform profiles");
  profile->require_subcommand(1);
  CLI::App* profile_default = profile->add_subcommand("default", "print the built-in profile (JSON)");
  CLI::App* profile_check = profile->add_subcommand("check", "check a profile file");
  std::string check_file;
  profile_check->add_option("FILE", check_file, "the profile to check")->required();

  CLI::App* boot = app.add_subcommand("boot", "boot once; print the entry status, the variables written and the form sets registered");
  AddBootOptions(*boot, boot_args);

  CLI::App* show = app.add_subcommand("show", "boot once and print the setup pages as the browser shows them");
  AddBootOptions(*show, boot_args);
  std::vector<std::string> pages;
  std::string show_lang;
  show->add_option("PAGE", pages,
                   "pages to show: a class number (1, 2, 4, 8, 16, 32), a class name (main, advanced, chipset, "
                   "power, boot, diagnostics), a page title in lower case with dashes, or all; default: all");
  show->add_option("--lang", show_lang, "language of the texts (eng, fra)")->type_name("CODE");

  CLI::App* exp = app.add_subcommand("export", "boot once and print everything as one JSON document");
  AddBootOptions(*exp, boot_args);
  bool json = true;
  exp->add_flag("--json", json, "JSON output (the only format)");

  CLI::App* forms = app.add_subcommand("forms", "boot once and list every op-code of the registered form sets");
  AddBootOptions(*forms, boot_args);
  std::optional<UINT16> forms_class;
  std::string forms_lang;
  bool forms_json = false;
  forms->add_option("--class", forms_class, "only the form sets of this class")->type_name("N");
  forms->add_option("--lang", forms_lang, "language of the texts (eng, fra)")->type_name("CODE");
  forms->add_flag("--json", forms_json, "the listing as one JSON document (docs/EXPORT.md)");

  CLI::App* run = app.add_subcommand("run", "run a scripted session (docs/SETUPSIM.md lists the steps)");
  AddBootOptions(*run, boot_args);
  std::string script_file;
  run->add_option("SCRIPT", script_file, "the script file, or - for standard input")->required();

  CLI::App* browse = app.add_subcommand("browse", "boot once and browse the setup pages in the terminal");
  AddBootOptions(*browse, boot_args);
  std::string browse_lang;
  browse->add_option("--lang", browse_lang, "language of the texts (eng, fra)")->type_name("CODE");

  setupsim::SettingsCommands settings(app, [&](CLI::App& command) { AddBootOptions(command, boot_args); });
  setupsim::DiffCommand diff(app);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help: the help text
    Report(e.what());
    std::cerr << "Run with --help for more information.\n";
    return 2;
  }

  try {
    // A --lang before the command is the command's own --lang.
    if (!top_lang.empty() && !app.get_subcommands().empty()) {
      std::string* own = *show ? &show_lang : *forms ? &forms_lang : *browse ? &browse_lang : settings.language();
      if (!own)
        throw Exit{2, "--lang: " + CommandName(app) +
                          " takes no language (--lang goes with show, forms, browse and settings export; a script "
                          "picks its language with a lang step, a settings file names its own)"};
      if (!own->empty()) throw Exit{2, "--lang is given twice, before " + CommandName(app) + " and after it"};
      *own = top_lang;
    }
    if (*profile_default) return CommandProfileDefault();
    if (*profile_check) return CommandProfileCheck(check_file);
    if (*boot) return CommandBoot(boot_args);
    if (*exp) return CommandExport(boot_args);
    if (*forms) return CommandForms(boot_args, forms_class, forms_lang, forms_json);
    if (*run) return CommandRun(boot_args, script_file);
    if (*browse) return CommandBrowse(boot_args, browse_lang);
    if (settings.chosen()) return settings.Run(SessionOptionsOf(boot_args));
    if (diff.chosen()) return diff.Run(std::cout);
    if (*show) return CommandShow(boot_args, pages, show_lang);
    return CommandShow(boot_args, {}, top_lang);
  } catch (const Exit& e) {
    Report(e.message);
    return e.status;
  } catch (const sb::ScriptOutputError& e) {
    // The step it stopped after, and the cause.
    Report(std::string(e.what()) + ": " + output.failure().value_or("the stream failed"));
    *output_reported = true;
    return 1;
  } catch (const std::exception& e) {
    Report(e.what());
    return IsBadInput(e) ? 2 : 1;
  }
}

// A standard descriptor that is closed would be the next file opened (the
// state directory's lock, a state file's temporary), and the command's
// output or messages would go into it. Each is opened on /dev/null the
// wrong way round, so that using it fails as it would have (EBADF).
void KeepStandardDescriptorsTaken() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int taken = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
    if (taken != fd) std::_Exit(127);  // cannot happen: the lowest free descriptor
  }
}

}  // namespace

int main(int argc, char** argv) {
  KeepStandardDescriptorsTaken();
  setupsim::CheckedOutput output(STDOUT_FILENO);
  bool reported = false;
  int status = Main(argc, argv, output, &reported);
  // An output that could not be written whole is a failure, with its cause.
  if (const auto why = output.Finish(); why && !reported) {
    Report("standard output: cannot be written: " + *why);
    if (status == 0) status = 1;
  }
  return status;
}
