// The check of a settings file against a machine: every block is matched
// to a question by its place and prompt and checked against its offset,
// width and kind, and its value against the live forms (the options that
// exist and are not hidden, the range and step, the length of a text, the
// grayout conditions on the record as it would be after the import). All
// faults are found in one pass; only a plan without errors may be applied,
// and then all of it.
//
//   settings::ImportPlan Plan;
//   if (!CheckImport(Sets, Count, Texts, File, {.Force = kFalse}, A, &Plan)) ...  // out of memory
//   if (Plan.Errors.Count == 0) ApplyChanges(Plan);   // into the views' bytes
//
// docs/SETTINGS.md lists every check and its message.
#pragma once

#include "services/efi.h"
#include "settings/document.h"
#include "settings/form_view.h"
#include "settings/memory.h"
#include "settings/settings_file.h"

namespace settings {

struct ImportOptions {
  // Apply a file from other form packs: the blocks that still match a
  // question by place, prompt, offset, width and kind are checked and
  // applied, the others are left out (ImportPlan::Skipped).
  BOOLEAN Force;
};

struct Change {
  UINTN Setting;  // index into Live.Settings
  UINTN Block;    // index into the file's blocks
  UINT64 Number;  // the new value (OneOf, CheckBox, Numeric)
  const CHAR16* Text;  // the new text (String)
  UINTN TextLength;
  const char* From;  // the values as a settings file writes them
  const char* To;
  BOOLEAN Hidden;  // the question is hidden on the resulting record
};

struct ImportPlan {
  BOOLEAN HasLive;  // Live was built (the file's language is known)
  Document Live;    // the machine's settings, in the file's language
  BOOLEAN OtherFormPacks;  // the file's fingerprint is not the machine's
  Problems Errors;   // each with its line and block; any one refuses the whole file
  Problems Skipped;  // with Force: the blocks left out, and why
  Array<Change> Changes;  // in the file's order
  UINTN Unchanged;  // blocks whose value is the question's value now
};

// False only when memory ran out.
BOOLEAN CheckImport(const FormSetView* Sets, UINTN SetCount, const TextSource& Texts, const SettingsFile& File,
                    const ImportOptions& Options, Arena& A, ImportPlan* Out);

// Writes the plan's changes into the views' own bytes (the record the live
// document was read from). Only for a plan without errors.
void ApplyChanges(const ImportPlan& Plan);

}  // namespace settings
