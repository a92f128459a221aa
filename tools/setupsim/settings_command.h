// setupsim settings export | import | diff: a machine's setup settings as
// a settings file (docs/SETTINGS.md). The file's form, its checks and the
// question model are the freestanding core in settings/; this is the
// command line, the files and the JSON form around it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "sim/browser/session.h"

namespace setupsim {

class SettingsCommands {
 public:
  // Adds "settings" and its three commands to app; add_boot_options adds
  // the boot options to each of them.
  SettingsCommands(CLI::App& app, const std::function<void(CLI::App&)>& add_boot_options);

  bool chosen() const;
  // The chosen command's --lang, or null when it takes none.
  std::string* language();
  // Runs the chosen command and returns its exit status. Throws Exit
  // (exit.h) for a refusal, sim::InputError for a file that cannot be
  // read, and what a session throws (a bad profile or state directory, a
  // state file that cannot be written). Its output goes to std::cout, the
  // program's checked output (output.h): a failed write is reported there.
  int Run(sim::browser::SessionOptions options);

 private:
  int Export(const sim::browser::SessionOptions& options);
  int Import(sim::browser::SessionOptions options);
  int Diff(const sim::browser::SessionOptions& options);

  CLI::App* export_ = nullptr;
  CLI::App* import_ = nullptr;
  CLI::App* diff_ = nullptr;
  bool json_ = false;
  std::string lang_;
  std::string file_;
  bool dry_run_ = false;
  bool force_ = false;
  std::vector<std::string> diff_files_;
};

}  // namespace setupsim
