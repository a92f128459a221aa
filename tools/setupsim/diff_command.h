// setupsim diff A.json B.json: two export documents compared field by field
// (sim/browser/document_diff.h): one line per difference, its JSON path and
// both values, then "N differences". Exit status 0 with none, 1 with some,
// 2 when a file is not an export document, an allow-list is malformed or a
// file cannot be read.
#pragma once

#include <ostream>
#include <string>

#include <CLI/CLI.hpp>

namespace setupsim {

class DiffCommand {
 public:
  explicit DiffCommand(CLI::App& app);
  bool chosen() const { return bool(*command_); }
  // Throws sim::browser::DocumentError for a file it cannot use.
  int Run(std::ostream& out) const;

 private:
  CLI::App* command_;
  std::string a_, b_, allow_;
  bool match_handles_ = false;
};

}  // namespace setupsim
