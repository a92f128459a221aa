/*
 * Compares two export documents and turns the result into printed lines and an exit status. The
 * constructor binds the command-line options to the members, and Run reads them after the parse.
 * Each difference is either excused by an allow-list entry or counted, and entries that excused
 * nothing are counted too.
 */
#include "diff_command.h"

#include <set>

#include "sim/browser/document_diff.h"

namespace setupsim {

namespace sb = sim::browser;

// CLI11 keeps references to the members bound here, so the object must stay at its address until
// parsing is done.
DiffCommand::DiffCommand(CLI::App& app) {
  command_ = app.add_subcommand("diff", "compare two export documents (setupsim export --json) field by field");
  command_->add_option("A", a_, "the first export document")->required();
  command_->add_option("B", b_, "the second export document")->required();
  command_->add_flag("--match-handles", match_handles_,
                     "compare protocol-database handles by which fields name the same one, not by number "
                     "(documents of two machines)");
  command_->add_option("--allow", allow_,
                       "an allow-list of inherent differences ([{\"path\", \"reason\", ...}]): shown with their "
                       "reason, not counted")
      ->type_name("FILE");
}

int DiffCommand::Run(std::ostream& out) const {
  // All inputs are read before anything is printed, so an unusable file yields no partial listing.
  const auto a = sb::ReadExportDocument(a_);
  const auto b = sb::ReadExportDocument(b_);
  const auto allow = allow_.empty() ? std::vector<sb::AllowEntry>{} : sb::ReadAllowList(allow_);
  size_t counted = 0, allowed = 0;
  // Entries are told apart by address, so allow must not change or be copied between here and the
  // loop over unused entries.
  std::set<const sb::AllowEntry*> used;
  for (const sb::Difference& d : sb::DiffDocuments(a, b, {.match_handles = match_handles_})) {
    const std::string line = (d.path.empty() ? "/" : d.path) + ": " + sb::ShowValue(d.a) + " != " + sb::ShowValue(d.b);
    if (const sb::AllowEntry* e = sb::AllowedBy(allow, d)) {
      out << "allowed: " << line << " (" << e->reason << ")\n";
      used.insert(e);
      ++allowed;
      continue;
    }
    out << line << "\n";
    ++counted;
  }
  // An entry that allows nothing any more is a difference of its own: the
  // list no longer says what the documents show.
  for (const sb::AllowEntry& e : allow)
    if (!used.count(&e)) {
      out << e.path << ": the allow-list names a difference the documents do not have (" << e.reason << ")\n";
      ++counted;
    }
  if (!allow.empty()) out << allowed << " allowed by " << allow_ << "\n";
  out << counted << (counted == 1 ? " difference\n" : " differences\n");
  // With three differences, two of them allowed, and one unused entry, counted is 1 + 1 = 2 and
  // the status is 1.
  return counted == 0 ? 0 : 1;
}

}  // namespace setupsim
