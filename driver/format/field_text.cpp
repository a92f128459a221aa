/*
 * Builds the GUID and status fields on the digit writers, keeping no state.
 */
#include "format/field_text.h"

#include "format/scalar_loop.h"
#include "format/status_names.h"

VOID GuidFieldText(const VOID* Guid, BOOLEAN Upper, CHAR8* Out) {
  GuidText(Guid, Out, Upper ? kUpperHex : kLowerHex);
}

// The result is either the name itself or Buffer, so callers must use the returned pointer.
const CHAR8* StatusFieldText(UINT64 Status, CHAR8* Buffer) {
  UINT64 FallbackValue = 0;
  if (const CHAR8* Name = StatusName(Status, &FallbackValue); Name != nullptr) return Name;

  // "%s(%08x)": the label, then the low 32 bits in eight digits.
  CHAR8* Out = Buffer;
  FORMAT_SCALAR_LOOP
  for (const CHAR8* Label = StatusNameTable.Fallback; *Label != 0; ++Label) *Out++ = *Label;
  *Out++ = '(';
  CHAR8* const DigitsEnd = Out + 8;
  // HexDigits right-aligns its digits before DigitsEnd and this loop fills the gap: 5 gets seven
  // zeros. The cast to 32 bits limits it to eight digits, so Start never falls before Out.
  FORMAT_SCALAR_LOOP
  for (CHAR8* Start = HexDigits(static_cast<UINT32>(FallbackValue), DigitsEnd, kLowerHex); Out < Start;)
    *Out++ = '0';
  Out = DigitsEnd;
  *Out++ = ')';
  *Out = 0;
  return Buffer;
}
