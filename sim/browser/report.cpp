/*
 * Writes a boot's outcome as text from two sources: the Boot gives the entry status and the
 * SetVariable calls, the Browser gives the database whose form sets are listed. It changes nothing
 * itself, and an empty section is printed as "(none)".
 */
#include "sim/browser/report.h"

#include "sim/boot.h"
#include "sim/browser/browser.h"
#include "sim/browser/export.h"
#include "sim/hii/hii_database.h"
#include "sim/text.h"

namespace sim::browser {

std::string BootReport(Boot& boot, Browser& browser, uint64_t number) {
  std::string out = "boot " + std::to_string(number ? number : boot.number()) + ": entry status ";
  // No status at all means the driver did not run, which differs from a status that reports an
  // error.
  if (auto s = boot.entry_status()) {
    out += StatusText(*s);
    if (const std::string name = StatusName(*s); !name.empty()) out += " (" + name + ")";
  } else {
    out += "none (the driver did not run)";
  }
  out += "\nvariables written:\n";
  const auto writes = boot.SetVariableCalls();
  for (const SetVariableCall& c : writes) {
    out += "  " + Ucs2ToUtf8(c.name) + " " + GuidToText(c.guid) + " attributes " + std::to_string(c.attributes) +
           " size " + std::to_string(c.data.size());
    // Failed calls are listed along with the successful ones, marked with their status.
    if (IsError(c.status)) out += " failed " + StatusText(c.status);
    out += "\n";
  }
  if (writes.empty()) out += "  (none)\n";
  out += "form sets registered:\n";
  // In HII handle order, as the export lists them.
  size_t listed = 0;
  if (const HiiDatabase* db = browser.Database())
    for (const HiiHandleInfo& s : db->HandleInfos()) {
      if (!s.has_form_set) continue;
      out += "  handle " + std::to_string(s.handle) + " class " + std::to_string(s.form_class) + " subclass " +
             std::to_string(s.sub_class) + " " + GuidToText(s.form_set_guid) + " \"" +
             browser.Text(s.handle, s.title) + "\"\n";
      // Counts printed lines, since handles without a form set are skipped and a missing database
      // prints none.
      ++listed;
    }
  if (listed == 0) out += "  (none)\n";
  return out;
}

}  // namespace sim::browser
