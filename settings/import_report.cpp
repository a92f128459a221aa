/*
 * Turns the outcome of an import into text appended to a TextBuilder. AddProblemLine formats a
 * single fault, and both the capped error list and the list of blocks left out go through it.
 * AddImportReport takes places and the fingerprint from Plan.Live, so the plan must have its live
 * document built. Running out of memory shows only in the arena behind the builder, so it has to
 * be tested there once the text is complete.
 */
#include "settings/import_report.h"

namespace settings {

void AddCount(UINTN N, const char* One, const char* Many, TextBuilder& Out) {
  Out.AddNumber(N).Add(' ').Add(N == 1 ? One : Many);
}

void AddProblemLine(const SettingsFile& File, const char* Name, const Problem& P, TextBuilder& Out) {
  Out.Add(Name);
  if (File.Json && P.Block != kNone) Out.Add(": /settings/").AddNumber(P.Block);
  else if (!File.Json && P.Line != 0) Out.Add(':').AddNumber(P.Line);
  if (P.Block != kNone && P.Block < File.BlockCount && File.Blocks[P.Block].PlaceLength != 0)
    Out.Add(": ").Add(File.Blocks[P.Block].Place, File.Blocks[P.Block].PlaceLength);
  Out.Add(": ").Add(P.Message);
}

void AddProblemLines(const SettingsFile& File, const char* Name, const Problems& List, TextBuilder& Out) {
  for (UINTN I = 0; I < List.Count && I < kProblemsShown; ++I) {
    AddProblemLine(File, Name, List[I], Out);
    Out.Add('\n');
  }
  // With 203 problems, 200 lines are listed and this one says "... and 3 more".
  if (List.Count > kProblemsShown) Out.Add(Name).Add(": ... and ").AddNumber(List.Count - kProblemsShown).Add(" more\n");
}

void AddRefusal(const char* Name, UINTN Errors, TextBuilder& Out) {
  Out.Add(Name).Add(": ");
  AddCount(Errors, "error", "errors", Out);
  Out.Add("; nothing was applied");
}

void AddImportReport(const SettingsFile& File, const char* Name, const ImportPlan& Plan, BOOLEAN DryRun,
                     TextBuilder& Out) {
  if (Plan.OtherFormPacks) {
    // Fingerprint is dereferenced here, so it must point at text; an empty one is reported in
    // words.
    Out.Add(Name).Add(": from other form packs (").Add(*File.Fingerprint ? File.Fingerprint : "no fingerprint");
    Out.Add("; these are ").Add(Plan.Live.FingerprintText).Add("): ");
    AddCount(Plan.Skipped.Count, "block is", "blocks are", Out);
    Out.Add(" left out\n");
    for (const Problem& P : Plan.Skipped) {
      Out.Add("  left out: ");
      AddProblemLine(File, Name, P, Out);
      Out.Add('\n');
    }
  }
  Out.Add(Name).Add(": ");
  if (Plan.Changes.Count == 0) {
    Out.Add("nothing changed: ");
    AddCount(Plan.Unchanged, "setting is", "settings are", Out);
    Out.Add(" as the file gives them\n");
    return;
  }
  if (DryRun) {
    AddCount(Plan.Changes.Count, "setting would change", "settings would change", Out);
    Out.Add(" (dry run: nothing was saved):\n");
  } else {
    AddCount(Plan.Changes.Count, "setting changed", "settings changed", Out);
    Out.Add(":\n");
  }
  for (const Change& C : Plan.Changes) {
    Out.Add("  ").Add(Plan.Live.Settings[C.Setting].Place).Add(": ").Add(C.From).Add(" -> ").Add(C.To);
    if (C.Hidden) Out.Add("  (hidden on the pages)");
    Out.Add('\n');
  }
}

void AddGuid(const EFI_GUID& G, TextBuilder& Out) {
  // Data1 to Data3 are printed as numbers, Data4 byte by byte in memory order with the dash after
  // its second byte.
  Out.AddHex(G.Data1, 8).Add('-').AddHex(G.Data2, 4).Add('-').AddHex(G.Data3, 4).Add('-');
  Out.AddHex(G.Data4[0], 2).AddHex(G.Data4[1], 2).Add('-');
  for (UINTN K = 2; K < 8; ++K) Out.AddHex(G.Data4[K], 2);
}

void AddSavedLine(const CHAR16* Variable, const EFI_GUID& Guid, UINTN Size, TextBuilder& Out) {
  UINTN Length = 0;
  while (Variable[Length] != 0) ++Length;
  Out.Add("saved: ").AddUcs2(Variable, Length).Add(' ');
  AddGuid(Guid, Out);
  Out.Add(" size ").AddNumber(Size);
}

}  // namespace settings
