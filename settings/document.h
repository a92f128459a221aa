// The settings of a machine as a settings file lists them: one entry per
// stored question of the registered form sets, in page order, with its
// place in the pages, its place in the record, its value, default,
// options or range, and whether the pages show it now and why not. The
// text writer and the simulator's JSON writer both write a Document; an
// import checks a file against one.
//
//   settings::Document D;
//   if (!BuildDocument(Sets, Count, Texts, u"eng", A, &D)) ...  // out of memory
#pragma once

#include "services/efi.h"
#include "settings/form_view.h"
#include "settings/memory.h"
#include "settings/questions.h"

namespace settings {

struct OptionEntry {
  UINT16 Value;
  const char* Text;  // UTF-8, as the pages show it
  BOOLEAN Hidden;    // a suppress condition around the option holds now
};

struct SettingEntry {
  UINTN Question;  // index into Model::Questions
  QuestionKind Kind;
  const char* const* Path;  // page titles: the form set's, then each form's on the way
  UINTN PathCount;
  const char* Prompt;
  const char* Section;    // the subtitle above the question on its page, "" for none
  const char* Place;      // the path and the prompt joined by " > "
  const char* StoreName;  // the variable store's name (UTF-8)
  UINT16 VarId;
  UINT16 Offset;
  UINT8 Width;
  UINT16 Key;  // Callback: the key the driver answers
  // The value now: a number (OneOf, CheckBox, Numeric) or UCS-2 text
  // (String). None for a callback or for bytes past the store's end.
  BOOLEAN HasValue;
  UINT64 Number;
  const CHAR16* Text;
  UINTN TextLength;
  const char* ValueText;  // as a settings file writes it ("Enabled", "3", "on", "\"text\"")
  BOOLEAN HasDefault;
  UINT64 Default;
  const char* DefaultText;
  const OptionEntry* Options;
  UINTN OptionCount;
  UINT16 Minimum, Maximum, Step;  // Numeric
  UINT8 MinSize, MaxSize;         // String, in characters
  QuestionState State;
  const char* Why;  // "" when shown
};

struct FormSetEntry {
  UINT16 Class;
  EFI_GUID Guid;
  const char* Title;
};

struct Document {
  UINT32 Fingerprint;
  char FingerprintText[16];  // "crc32:5D0C6A1B"
  CHAR16 Language[4];        // three letters and a terminator
  const FormSetEntry* FormSets;
  UINTN FormSetCount;
  const SettingEntry* Settings;
  UINTN SettingCount;
  Model Questions;  // what the entries were read from
  Record Values;    // the views' own bytes
};

// False when memory ran out.
BOOLEAN BuildDocument(const FormSetView* Sets, UINTN SetCount, const TextSource& Texts,
                      const CHAR16* Language, Arena& A, Document* Out);

// A value as a settings file writes it, for a question of a document:
// a choice's option text when that names one option alone and reads as a
// word, else its number; "on" / "off" for a checkbox holding 1 / 0, else
// its number; a number's digits; a string in double quotes with \" \\ \n
// \r \t and \uXXXX escapes.
void AddNumberValueText(const SettingEntry& E, UINT64 Number, TextBuilder& Out);
void AddQuotedText(const CHAR16* Text, UINTN Length, TextBuilder& Out);

}  // namespace settings
