// The settings that differ between two settings files, or between a file
// and a machine's settings: blocks are paired by place and prompt (the
// n-th block of a place in one with the n-th of that place in the other),
// and their values compared as a settings file writes them.
//
//   settings::Side A = SideOfFile(FileA, Arena), B = SideOfDocument(Live, Arena);
//   Array<Difference> Out;
//   if (!DiffSides(A, B, Arena, &Out)) ...   // out of memory
#pragma once

#include "services/efi.h"
#include "settings/document.h"
#include "settings/memory.h"
#include "settings/settings_file.h"

namespace settings {

struct SideEntry {
  const char* Place;
  UINTN PlaceLength;
  const char* Value;  // as a settings file writes it; null: no value (a callback)
  UINTN Line;         // 0 for a machine's settings
};

struct Side {
  const SideEntry* Entries;
  UINTN Count;
};

// False when memory ran out.
BOOLEAN SideOfFile(const SettingsFile& File, Arena& A, Side* Out);
BOOLEAN SideOfDocument(const Document& D, Arena& A, Side* Out);

struct Difference {
  const char* Place;
  const SideEntry* A;  // null: the place is not listed on that side
  const SideEntry* B;
};

// In the order of side A, then the places only B lists, in B's order.
BOOLEAN DiffSides(const Side& A, const Side& B, Arena& Memory, Array<Difference>* Out);

}  // namespace settings
