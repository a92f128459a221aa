// The settings core's view of real firmware (settings/form_view.h): the
// form sets registered with the HII database, read from the database image
// the HII companion hands out (firmware/shared/hii/db_image.h), and the
// browser's working copies of the variables they answer into, taken
// through the runtime variable services.
//
//   setup_settings::FirmwareForms Forms;
//   if (IsError(ReadForms(Image, Size, Rt, Arena, &Forms))) ...
//   settings::BuildDocument(Forms.Sets, Forms.SetCount, Forms.Texts, u"eng", Arena, &Doc);
//   ...  settings::ApplyChanges(Plan);            // into the working copies
//   SaveChanged(Forms, Rt, Arena, &Saved);        // as the browser's F10
//
// The views are what the simulator's browser gives setupsim for the same
// database and variables: the form sets by class, then handle; the
// op-codes as registered and with each label's insertions after its first
// LABEL op-code; each form set's own store ("Setup" under the FORM_SET's
// GUID, at least NvDataSize bytes) and the stores its VARSTORE op-codes
// declare; texts in the language asked for, else in the language the pages
// fall back to. Everything lives in the arena; the views point into the
// image, which must outlive them. Freestanding: SetupSettings.efi and the
// host tests build it alike.
#pragma once

#include "firmware/shared/hii/db_image.h"
#include "services/efi_tables.h"
#include "settings/form_view.h"
#include "settings/memory.h"

namespace setup_settings {

// Published statuses the driver's own definitions do not need.
inline constexpr EFI_STATUS EFI_ABORTED = EfiError(21);
inline constexpr EFI_STATUS EFI_COMPROMISED_DATA = EfiError(33);

// A variable the form sets answer into, as the browser keeps it: the bytes
// it was taken with (zero bytes past the stored data, up to the largest
// size a form set declares for it) and the working bytes.
struct VariableCopy {
  const CHAR16* Name;  // terminated
  EFI_GUID Guid;
  BOOLEAN Existed;     // stored when the copy was taken
  UINT32 Attributes;   // as stored then; non-volatile, boot and runtime for a new one
  UINTN StoredSize;    // the bytes stored then
  UINTN Size;          // of Base and Data
  UINT8* Base;
  UINT8* Data;
};

inline constexpr UINT32 kNewVariableAttributes = 7;

// One language's texts of a form set, by token.
struct LanguageTexts {
  CHAR16 Code[3];
  const hii_core::TokenView* Tokens;  // TokenCount entries
};

struct FormSetTexts {
  const LanguageTexts* Languages;  // in registration order
  UINT32 LanguageCount;
  UINT32 TokenCount;
};

struct FirmwareForms {
  const settings::FormSetView* Sets;
  UINTN SetCount;
  settings::TextSource Texts;
  VariableCopy* Variables;
  UINTN VariableCount;
  // The language the pages show: the database's current language where
  // the first form set has it, else that form set's first language.
  CHAR16 PageLanguage[4];

  // For the text source.
  const FormSetTexts* SetTexts;  // by view
  BOOLEAN HasCurrent;
  CHAR16 Current[3];
  CHAR16* Scratch;  // the text handed out last
};

// NOT_FOUND: the image holds no form set; COMPROMISED_DATA: it is not a
// database image, or a form set's op-codes do not split; OUT_OF_RESOURCES:
// the arena ran out; else GetVariable's status for a variable it could not
// read (a variable that does not exist gets a copy of zero bytes).
EFI_STATUS ReadForms(const UINT8* Image, UINTN Size, EFI_RUNTIME_SERVICES* Rt, settings::Arena& A,
                     FirmwareForms* Out);

struct SavedVariable {
  const VariableCopy* Copy;
  UINT32 Attributes;
  UINTN Size;  // the bytes written
  EFI_STATUS Status;
};

// The browser's save (F10): every copy that differs from what it was taken
// from is written whole through SetVariable: the variable as stored at this
// moment (with its attributes then), the bytes changed in the copy on top.
// So bytes that firmware rewrote in the stored variable after the copy was
// taken survive a save of unrelated edits. A saved copy becomes what it was
// taken from. Writes up to Room entries to Saved, one per variable tried,
// and returns how many; it stops after the first failure (the last entry,
// whose status is *Status), else *Status is SUCCESS. With more changed
// variables than Room, the rest are not written (BUFFER_TOO_SMALL).
UINTN SaveChanged(FirmwareForms& Forms, EFI_RUNTIME_SERVICES* Rt, settings::Arena& A, SavedVariable* Saved,
                  UINTN Room, EFI_STATUS* Status);

}  // namespace setup_settings
