/*
 * Converts numbers and GUID bytes to 8-bit digits without terminators. The number writers fill
 * backwards, so the caller provides the room before End and gets the length as End minus the
 * returned start; GuidText runs forwards.
 */
#include "format/digits.h"

#include "format/scalar_loop.h"

namespace {

// "00", "01", ... "99", back to back.
struct DecimalPairs {
  CHAR8 Digits[200];
  constexpr DecimalPairs() : Digits() {
    for (int I = 0; I < 100; ++I) {
      Digits[2 * I] = static_cast<CHAR8>('0' + I / 10);
      Digits[2 * I + 1] = static_cast<CHAR8>('0' + I % 10);
    }
  }
};
constexpr DecimalPairs kDecimalPairs;

CHAR8* PutPair(CHAR8* End, UINT32 Pair) {
  *--End = kDecimalPairs.Digits[2 * Pair + 1];
  *--End = kDecimalPairs.Digits[2 * Pair];
  return End;
}

}  // namespace

CHAR8* DecimalDigits(UINT64 Value, CHAR8* End) {
  // 64-bit divisions only while the value needs them.
  while (Value > 0xFFFFFFFFull) {
    End = PutPair(End, static_cast<UINT32>(Value % 100));
    Value /= 100;
  }
  UINT32 Low = static_cast<UINT32>(Value);
  while (Low >= 100) {
    End = PutPair(End, Low % 100);
    Low /= 100;
  }
  // A pair is right only for 10 to 99; a smaller rest would gain a leading zero. 1024 writes 24,
  // then the pair 10; 105 writes 05, then the single digit 1.
  if (Low >= 10) return PutPair(End, Low);
  *--End = static_cast<CHAR8>('0' + Low);
  return End;
}

CHAR8* HexDigits(UINT64 Value, CHAR8* End, const CHAR8* Table) {
  FORMAT_SCALAR_LOOP
  do {
    *--End = Table[Value & 0xF];
    // The test comes after the first digit is written, which is why 0 still yields one digit.
    Value >>= 4;
  } while (Value != 0);
  return End;
}

VOID GuidText(const VOID* Guid, CHAR8* Out, const CHAR8* Table) {
  constexpr INT8 kDash = -1;
  // Indexes into the stored bytes in printing order: stored 78 56 34 12 prints as 12345678.
  constexpr INT8 kLayout[] = {3, 2, 1, 0, kDash, 5, 4, kDash, 7, 6, kDash, 8, 9, kDash,
                              10, 11, 12, 13, 14, 15};
  const UINT8* Bytes = static_cast<const UINT8*>(Guid);
  FORMAT_SCALAR_LOOP
  for (const INT8 Byte : kLayout) {
    if (Byte == kDash) {
      *Out++ = '-';
      continue;
    }
    *Out++ = Table[Bytes[Byte] >> 4];
    *Out++ = Table[Bytes[Byte] & 0xF];
  }
}
