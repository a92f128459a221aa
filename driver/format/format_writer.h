// The output side of the format engine: the running position and the
// remaining limit N. The writer alone decides when the output stops.
//
// Everything is written in blocks: each block's room is computed once, the
// block is copied up to it, and a block cut short ends the output.
#pragma once

#include <stdarg.h>

#include "services/efi.h"
#include "format/scalar_loop.h"
#include "format/slot_arguments.h"


// A character code of either type, without sign extension of 8-bit text.
inline UINT16 CharacterCode(CHAR8 Character) { return static_cast<UINT8>(Character); }
inline UINT16 CharacterCode(CHAR16 Character) { return Character; }

template <class C>
class FormatWriter {
 public:
  // Limit 0: no limit (a count of places no output can reach).
  FormatWriter(C* Buffer, UINTN Limit)
      : Start(Buffer), Out(Buffer), Remaining(Limit == 0 ? ~UINTN(0) : Limit) {}

  // Only the last place is left: it belongs to the terminator.
  bool Full() const { return Remaining == 1; }

  // Writes Character; false (nothing written) when no place was left for
  // it, after which the output ends.
  bool Put(C Character) {
    if (Take(1) == 0) return false;
    *Out++ = Character;
    return true;
  }

  // Copies Text up to its terminator or the first Stop character (0: none
  // but the terminator), as far as the room allows, each character
  // converted to C (8-bit text widened by its byte value, UCS-2 text cut to
  // its low byte). Returns the first character not copied: the terminator
  // or Stop, or, when the room ran out first, the character that did not
  // fit (the writer is then Full).
  template <class S>
  const S* Copy(const S* Text, S Stop) {
    const UINTN Room = Remaining - 1;
    UINTN Count = 0;
    FORMAT_SCALAR_LOOP
    for (; Count < Room; ++Count) {
      const S Character = Text[Count];
      if (Character == 0 || Character == Stop) break;
      Out[Count] = static_cast<C>(CharacterCode(Character));
    }
    Out += Count;
    Remaining -= Count;
    return Text + Count;
  }

  // Writes Count characters of 8-bit text, widened; false when they did not
  // all fit (what fitted is written), after which the output ends.
  bool Write(const CHAR8* Text, UINTN Count) {
    const UINTN Taken = Take(Count);
    FORMAT_SCALAR_LOOP
    for (UINTN I = 0; I < Taken; ++I) Out[I] = static_cast<C>(CharacterCode(Text[I]));
    Out += Taken;
    return Taken == Count;
  }

  // Writes Character Count times; false when they did not all fit.
  bool Fill(C Character, UINTN Count) {
    const UINTN Taken = Take(Count);
    FORMAT_SCALAR_LOOP
    for (UINTN I = 0; I < Taken; ++I) Out[I] = Character;
    Out += Taken;
    return Taken == Count;
  }

  UINTN Finish() {
    *Out = 0;
    return static_cast<UINTN>(Out - Start);
  }

 private:
  // Takes up to Count places and returns how many it took; when that is
  // fewer, only the terminator's place is left.
  UINTN Take(UINTN Count) {
    if (Count < Remaining) {
      Remaining -= Count;
      return Count;
    }
    const UINTN Taken = Remaining - 1;
    Remaining = 1;
    return Taken;
  }

  C* const Start;
  C* Out;
  UINTN Remaining;  // places left, the terminator's included: at least 1
};

// The argument list: every argument fills one 64-bit slot.
using FormatArguments = SlotArguments;
