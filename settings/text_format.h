// The text form of a settings file: plain UTF-8, for people to read, diff
// and edit. docs/SETTINGS.md describes it with an annotated example:
//
//   # comments start with #
//   settings-file 1
//   fingerprint crc32:5D0C6A1B
//   language eng
//   formset 16 Boot
//
//   [Boot > Start-up Logo]
//   kind one-of
//   offset 561
//   width 1
//   value Enabled
//   # default: Enabled
//   # option 1 = Enabled (current)
//   # option 0 = Disabled
//   # state: shown
//
//   end
//
// A reader takes the lines that are not comments: the header, then the
// blocks (a [place] line, then kind, offset, width, value and store lines
// in any order), then "end". Whatever else a block says (its default,
// options, range, state) is written as comments: the forms decide those.
#pragma once

#include "services/efi.h"
#include "settings/document.h"
#include "settings/memory.h"
#include "settings/settings_file.h"

namespace settings {

struct Sink {
  VOID* Context;
  // False when the bytes could not be written; nothing more is written then.
  BOOLEAN (*Write)(VOID* Context, const char* Bytes, UINTN Length);
};

// Writes the document. Writer names the program for the first comment
// ("setupsim settings export"). False when a write failed or memory ran out.
BOOLEAN WriteText(const Document& D, const char* Writer, const Sink& Out, Arena& A);

// A file that is not text is refused as a whole, before any line is read:
// a NUL byte, a control character other than tab, line feed and carriage
// return, or bytes that are not UTF-8. False (with one fault in Faults)
// for such a file.
BOOLEAN CheckTextFile(const char* Bytes, UINTN Size, Arena& A, Problems* Faults);

// Reads a text settings file. Every fault is added to Faults with its line
// (a file that is not text at all gives one); the blocks read are in *Out
// either way. False only when memory ran out.
BOOLEAN ParseText(const char* Bytes, UINTN Size, Arena& A, SettingsFile* Out, Problems* Faults);

// Reads one quoted text, escapes and all (Text starts at the opening
// quote): false, with *Why, for a text that is not closed or holds an
// escape this format does not know. *End is the index after the closing
// quote.
BOOLEAN ParseQuoted(const char* Text, UINTN Length, Arena& A, FileValue* Out, UINTN* End, const char** Why);

}  // namespace settings
