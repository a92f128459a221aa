// Entries found by their place text ("Boot > Start-up Logo") at a constant
// cost per entry: a hash table of the first entry of each place, and for
// every entry the next one with the same place, in the order they were
// added.
#pragma once

#include "services/efi.h"
#include "settings/memory.h"
#include "settings/questions.h"

namespace settings {

class PlaceIndex {
 public:
  // Room for Count entries; false when memory ran out.
  BOOLEAN Reserve(Arena& A, UINTN Count);
  // Adds entry Entry (0 .. Count - 1, each once) under its place.
  void Add(UINTN Entry, const char* Place, UINTN Length);
  // The first entry with this place, kNone when there is none.
  UINTN First(const char* Place, UINTN Length) const;
  // The entry after Entry with the same place, kNone after the last.
  UINTN Next(UINTN Entry) const { return Following[Entry]; }

 private:
  static UINT64 Hash(const char* Text, UINTN Length);

  struct Slot {
    const char* Place;
    UINTN Length;
    UINTN First, Last;
  };
  Slot* Slots = nullptr;
  UINTN SlotCount = 0;  // a power of two, at least twice the entries
  UINTN* Following = nullptr;
};

}  // namespace settings
