// A Framework (0.92) form set, as the HII database core keeps it, re-encoded
// as a UEFI form package, with the map a bridge needs to answer the UEFI
// browser for it: which UEFI question stands for which Framework question,
// the keys of the choices' options, the password exchanges.
//
// What maps to what (Framework op-code -> UEFI op-codes):
//
//   FORM_SET        FORM_SET (scope; the form set's title and help, the
//                   platform-setup class GUID), DEFAULTSTORE x2,
//                   VARSTORE_EFI "Setup" (id 1, the FORM_SET's GUID,
//                   attributes 7, NvDataSize bytes)
//   END_FORM_SET    END
//   FORM            FORM (scope); first in it the condition operands no
//                   question of the form stores, as hidden numbers inside
//                   SUPPRESS_IF TRUE
//   END_FORM        END
//   SUBTITLE        SUBTITLE
//   TEXT            TEXT (prompt, help, second text); interactive with a
//                   key: ACTION (callback) whose prompt is the two texts
//                   joined by a blank
//   REF             REF (a question of its own, no storage)
//   ONE_OF          ONE_OF (scope; at its offset and width in "Setup";
//   ONE_OF_OPTION     callback when an option is interactive with a key,
//   END_ONE_OF        reset-required when an option is), ONE_OF_OPTION
//                   (default flags kept), DEFAULT x0-2, END
//   CHECKBOX        CHECKBOX (scope), DEFAULT, END
//   NUMERIC         NUMERIC (scope), DEFAULT (the default within range), END
//   STRING          STRING (at most the field's width of characters)
//   PASSWORD        PASSWORD without storage, so that no typed text reaches
//                   the store: a run of password entries of one section on
//                   one place is an exchange (below)
//   SUPPRESS_IF     SUPPRESS_IF (scope) with the expression in postfix order
//   GRAYOUT_IF      GRAY_OUT_IF (scope), likewise
//   END_IF          END
//   EQ_ID_VAL       EQ_ID_VAL (the question id that stores the place)
//   EQ_ID_ID        EQ_ID_ID
//   EQ_ID_LIST      EQ_ID_VAL_LIST (OR of several above 60 values)
//   AND, OR, NOT    AND, OR, NOT
//   TRUE, FALSE     TRUE, FALSE
//   LABEL           nothing: its insertions follow in its place
//   HIDDEN          nothing: UEFI has no hidden values
//
// Password exchanges: interactive PASSWORD entries of one form on the same
// place, with no heading or other question between them. Of n entries the
// last two are the new and the confirm entry and, with n of 3 or more, the
// first is the current entry; those between are entries of their own (a
// check of one typed password). The new entry becomes the UEFI password
// question of the exchange; the current and confirm entries map to it.
//
// Question ids are numbered from 1 in stream order (hidden ones after the
// questions of their form). String ids are the Framework tokens; the
// bridge's own strings (composed prompts, names, answers) start at
// Options.StringBase.
//
// Freestanding; all storage through the core's Memory.
#pragma once

#include "firmware/shared/bridge/form_stream.h"
#include "firmware/shared/uefi/uefi_ifr.h"

namespace bridge {

inline constexpr UINT32 kNone = 0xFFFFFFFFu;
// The variable store "Setup" in the translated form set.
inline constexpr uefi::EFI_VARSTORE_ID kSetupVarStoreId = 1;
// The offset a question without storage names.
inline constexpr UINT16 kNoOffset = 0xFFFF;

// The bridge's own strings, at StringBase + these.
enum BridgeString : UINT16 {
  kStringLanguageName,       // the language's printable name
  kStringHidden,             // prompt of a hidden question (never shown)
  kStringStandardDefaults,   // the default stores' names
  kStringManufacturingDefaults,
  kStringFirstAnswer,        // the answers' texts (answers.h), in table order
};

enum class QuestionRole : UINT8 {
  Stored,    // ONE_OF, CHECKBOX, NUMERIC, STRING: at its place in "Setup"
  Action,    // an interactive TEXT
  Link,      // REF
  Check,     // a password entry asked on its own
  Exchange,  // the new entry of a password exchange: its UEFI question
  Merged,    // a current or confirm entry: part of an exchange's question
  Hidden,    // no Framework question: an operand no question stores
};

struct QuestionEntry {
  uefi::EFI_QUESTION_ID QuestionId;
  QuestionRole Role;
  UINT8 FrameworkOp;  // 0 for a hidden question
  UINT8 UefiOp;       // what it became (0 for a merged entry)
  UINT8 Width;        // the Framework place (a hidden question's operand)
  UINT16 Offset;
  UINT16 Key;         // the Framework key (0: none)
  BOOLEAN Callback;   // the UEFI question calls back
  BOOLEAN Stored;     // the UEFI question has storage in "Setup"
  UINT32 Ordinal;     // of the Framework op-code; kNone for a hidden question
  UINT32 FirstOption, OptionCount;  // a choice's options in Translation::Options
  UINT32 Exchange;    // Exchange, Merged: index in Translation::Exchanges
};

// A choice's option: what the Framework op-code said.
struct OptionEntry {
  UINT16 Value;
  UINT16 Key;
  UINT8 Flags;  // Framework option flags
};

struct ExchangeEntry {
  uefi::EFI_QUESTION_ID QuestionId;
  UINT32 CurrentOrdinal;  // kNone: the exchange has no current entry
  UINT16 CurrentKey, NewKey, ConfirmKey;
  UINT16 Offset;
  UINT8 Width;
};

// A string the bridge composes per language: the text of First, a blank and
// the text of Second (just First's when Second's text is empty or blank).
struct ComposedString {
  uefi::EFI_STRING_ID Id;
  STRING_REF First, Second;
};

enum class Problem : UINT8 {
  OutsideForm,        // an op-code between forms
  NotTranslated,      // a Framework op-code this translation does not carry
  BadWidth,           // a question width UEFI cannot store (not 1, 2, 4 or 8; a check box not 1)
  OutsideRecord,      // a question or operand past the form set's NvDataSize
  OtherStore,         // a variable store other than the form set's own
  BadExpression,      // a condition that is neither postfix nor infix, or an unknown operand
  UnmatchedEnd,       // an END_IF or END_ONE_OF without its opening op-code
  OptionOutsideChoice,
  ScopeLeftOpen,      // a condition or choice still open at the end of its form
  TooLong,            // the form package would pass 16 MiB
};

struct ProblemEntry {
  Problem What;
  UINT32 Ordinal;
};
inline constexpr size_t kKeptProblems = 8;

struct TranslateOptions {
  EFI_GUID FormSetGuid;            // the UEFI form set's (and package list's) GUID
  uefi::EFI_STRING_ID StringBase;  // the first string id past the form set's tokens
};

struct Translation {
  hii_core::Array<UINT8> Form;  // the form package, its header included
  hii_core::Array<QuestionEntry> Questions;
  hii_core::Array<OptionEntry> Options;
  hii_core::Array<ExchangeEntry> Exchanges;
  hii_core::Array<ComposedString> Composed;
  uefi::EFI_STRING_ID StringBase;
  uefi::EFI_STRING_ID StringEnd;  // one past the last bridge string
  UINT16 NvDataSize;
  size_t ProblemCount;
  ProblemEntry Problems[kKeptProblems];  // the first ones
};

// The first string id the bridge's strings may take for a form set with
// TokenCount tokens: past the tokens, rounded up to a multiple of 256.
uefi::EFI_STRING_ID DefaultStringBase(size_t TokenCount);

// Translates the registration's form set into *Out (which it releases
// first). INVALID_PARAMETER when the registration has no form set or the
// string ids do not fit below 65536; OUT_OF_RESOURCES when the storage
// fails. Problems do not fail the translation: the op-code concerned is left
// out (a condition that cannot be read becomes FALSE) and counted.
EFI_STATUS Translate(const hii_core::Memory& M, const hii_core::Registration& Reg, const TranslateOptions& Options,
                     Translation* Out);
void Release(const hii_core::Memory& M, Translation* T);

// The entry of a UEFI question id, or null.
const QuestionEntry* FindQuestion(const Translation& T, uefi::EFI_QUESTION_ID Id);

const char* ProblemName(Problem What);

}  // namespace bridge
