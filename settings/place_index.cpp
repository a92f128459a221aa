/*
 * Finds entries by place text through a hash table with linear probing, and chains entries of one
 * place through Following. Reserve must succeed before Add or First, and at most its Count entries
 * may be added: a probe for an unknown place stops only at a free slot.
 */
#include "settings/place_index.h"

namespace settings {

BOOLEAN PlaceIndex::Reserve(Arena& A, UINTN Count) {
  // Nine entries need 18 slots and get 32; the power of two makes SlotCount - 1 a mask.
  SlotCount = 16;
  while (SlotCount < 2 * Count) SlotCount *= 2;
  Slots = A.NewArray<Slot>(SlotCount);
  Following = A.NewArray<UINTN>(Count ? Count : 1);
  if (Slots == nullptr || Following == nullptr) return kFalse;
  // Entry 0 is valid, so zero fill cannot mark a free slot.
  for (UINTN I = 0; I < SlotCount; ++I) Slots[I].First = kNone;
  return kTrue;
}

// FNV-1a, 64 bits.
UINT64 PlaceIndex::Hash(const char* Text, UINTN Length) {
  UINT64 H = 0xCBF29CE484222325ull;
  for (UINTN I = 0; I < Length; ++I) H = (H ^ UINT8(Text[I])) * 0x100000001B3ull;
  return H;
}

void PlaceIndex::Add(UINTN Entry, const char* Place, UINTN Length) {
  Following[Entry] = kNone;
  for (UINTN I = Hash(Place, Length) & (SlotCount - 1);; I = (I + 1) & (SlotCount - 1)) {
    Slot& S = Slots[I];
    if (S.First == kNone) {
      S = Slot{Place, Length, Entry, Entry};
      return;
    }
    if (SameText(S.Place, S.Length, Place, Length)) {
      Following[S.Last] = Entry;
      S.Last = Entry;
      return;
    }
  }
}

UINTN PlaceIndex::First(const char* Place, UINTN Length) const {
  for (UINTN I = Hash(Place, Length) & (SlotCount - 1);; I = (I + 1) & (SlotCount - 1)) {
    const Slot& S = Slots[I];
    if (S.First == kNone) return kNone;
    if (SameText(S.Place, S.Length, Place, Length)) return S.First;
  }
}

}  // namespace settings
