// What an import tells its user, in the same words wherever it runs
// (setupsim, SetupSettings.efi): each fault with the file's name, its line
// (or JSON entry) and the question's place; the blocks a forced import
// leaves out; the settings that change, from and to; the variables saved.
//
//   settings::TextBuilder Out(A);
//   AddProblemLines(File, "changed.txt", Plan.Errors, Out);   // one line each
//   AddImportReport(File, "changed.txt", Plan, kFalse, Out);  // a plan without errors
//
// Every line ends with a line feed. docs/SETTINGS.md shows the lines.
#pragma once

#include "services/efi.h"
#include "settings/import_check.h"
#include "settings/memory.h"
#include "settings/settings_file.h"

namespace settings {

// Faults listed for one file; the rest are counted.
inline constexpr UINTN kProblemsShown = 200;

// "3 errors", "1 error".
void AddCount(UINTN N, const char* One, const char* Many, TextBuilder& Out);
// "s.txt:57: Boot > Start-up Logo: message", "s.json: /settings/3: ...: message"
// (no line end).
void AddProblemLine(const SettingsFile& File, const char* Name, const Problem& P, TextBuilder& Out);
// Up to kProblemsShown problems, a line each, then "s.txt: ... and N more".
void AddProblemLines(const SettingsFile& File, const char* Name, const Problems& List, TextBuilder& Out);
// "s.txt: 3 errors; nothing was applied" (no line end).
void AddRefusal(const char* Name, UINTN Errors, TextBuilder& Out);

// For a plan without errors: with a file from other form packs the blocks
// left out, then "nothing changed: ..." or the changes, each "  PLACE:
// FROM -> TO", under "N settings would change (dry run: ...)" or "N
// settings changed:".
void AddImportReport(const SettingsFile& File, const char* Name, const ImportPlan& Plan, BOOLEAN DryRun,
                     TextBuilder& Out);
// "saved: Setup EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9 size 1956".
void AddSavedLine(const CHAR16* Variable, const EFI_GUID& Guid, UINTN Size, TextBuilder& Out);
// "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9".
void AddGuid(const EFI_GUID& Guid, TextBuilder& Out);

}  // namespace settings
