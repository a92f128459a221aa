// The output side of the format engine: the running position and the
// remaining limit N. The writer alone decides when the output stops.
#pragma once

#include <stdarg.h>

#include "core/services/efi.h"

template <class C>
class FormatWriter {
 public:
  // Limit 0: no limit.
  FormatWriter(C* Buffer, UINTN Limit) : Start(Buffer), Out(Buffer), Remaining(Limit) {}

  // Only the last place is left: it belongs to the terminator.
  bool Full() const { return Remaining == 1; }

  // Takes one place and writes Character there; false (nothing written) when
  // the place taken was the last one, after which the output ends.
  bool Put(C Character) {
    if (Remaining != 0 && --Remaining == 0) {
      Remaining = 1;
      return false;
    }
    *Out++ = Character;
    return true;
  }

  // A field formatted by another call straight into the output: it gets
  // FieldLimit() places and reports back how many characters it wrote.
  C* FieldStart() const { return Out; }
  UINTN FieldLimit() const { return Remaining; }
  void Advance(UINTN Count) {
    Out += Count;
    if (Remaining != 0) Remaining -= Count;
  }

  UINTN Finish() {
    *Out = 0;
    return static_cast<UINTN>(Out - Start);
  }

 private:
  C* const Start;
  C* Out;
  UINTN Remaining;  // 0: no limit; otherwise at least 1, the terminator's place
};

// The argument list: every argument fills one 64-bit slot.
struct FormatArguments {
  va_list List;
  UINT64 Next() { return va_arg(List, UINT64); }
};
