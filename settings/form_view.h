// What the settings code sees of the registered form sets: for each one its
// identity, its op-codes (as the browser reads them, with the op-codes a
// driver inserted at labels, and as they were registered), the variable
// stores its questions answer into, and its texts through a callback. The
// simulator fills these from its HII database and the browser's working
// copies; a firmware application fills them from the firmware's HII
// database and its own copy of the variables.
#pragma once

#include "services/efi.h"

namespace settings {

using STRING_REF = UINT16;

// One op-code, its two-byte header included.
struct OpCodeRef {
  const UINT8* Bytes;
  UINTN Length;
};

// A variable store of a form set: the bytes the values are read from and
// written to. Two form sets that answer into the same variable give the
// same Data, so that a change seen through one is seen through the other.
struct VarStoreRef {
  UINT16 VarId;     // 0: the form set's own variable
  const CHAR16* Name;  // terminated ("Setup")
  UINT8* Data;
  UINTN Size;
};

struct FormSetView {
  UINT16 Class;
  UINT16 SubClass;
  EFI_GUID Guid;
  STRING_REF Title;
  // As the browser reads them: the registered op-codes with the insertions
  // after their labels.
  const OpCodeRef* OpCodes;
  UINTN OpCodeCount;
  // As registered, without insertions (what the fingerprint covers).
  const OpCodeRef* Registered;
  UINTN RegisteredCount;
  const VarStoreRef* Stores;
  UINTN StoreCount;
};

struct TextSource {
  VOID* Context;
  // The text of a token of form set FormSet (an index into the views) in
  // Language (three letters, terminated), or in the language the pages fall
  // back to when it lacks the token. *Text stays valid until the next call;
  // false when the token has no text.
  BOOLEAN (*Text)(VOID* Context, UINTN FormSet, STRING_REF Token, const CHAR16* Language,
                  const CHAR16** Text, UINTN* Length);
  // Whether the form set has texts in Language.
  BOOLEAN (*HasLanguage)(VOID* Context, UINTN FormSet, const CHAR16* Language);
  // The name of the field at these bytes of a variable store, for saying
  // why a question is hidden ("BatteryPresent0"); null when unknown.
  // FieldName itself may be null.
  const char* (*FieldName)(VOID* Context, UINTN FormSet, UINT16 VarId, UINT16 Offset, UINT8 Width);
};

}  // namespace settings
