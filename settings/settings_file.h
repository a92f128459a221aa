// A settings file as read, before it is checked against a machine: its
// header (format version, fingerprint, language) and its blocks, each
// naming a question by its place and prompt, with the offset, width, kind
// and value it gives. The text reader (text_parser.h) and the simulator's
// JSON reader both produce one; the import check (import_check.h) and the
// diff (settings_diff.h) read it.
#pragma once

#include "services/efi.h"
#include "settings/memory.h"
#include "settings/questions.h"

namespace settings {

inline constexpr UINT32 kFormatVersion = 1;

enum class ValueForm : UINT8 {
  None,    // the block gives no value
  Word,    // as written: an option's text, a number, on / off
  Quoted,  // a text in double quotes, escapes decoded
};

struct FileValue {
  ValueForm Form;
  const char* Text;  // UTF-8: a Word as written, a Quoted text decoded (a lone surrogate as U+FFFD)
  UINTN Length;
  const CHAR16* Units;  // Quoted: the decoded text exactly, as UCS-2
  UINTN UnitCount;
};

struct FileBlock {
  UINTN Line;  // where the block starts (its [place] line); 0 when the file has no lines
  const char* Place;
  UINTN PlaceLength;
  BOOLEAN HasKind, HasOffset, HasWidth;
  QuestionKind Kind;
  const char* Store;  // the variable store's name; null: the form set's own (var id 0)
  UINTN StoreLength;
  UINT64 Offset, Width;
  FileValue Value;
  UINTN ValueLine;
};

struct SettingsFile {
  // The file is a JSON document: a block's Line is its index in
  // "settings" plus one, and messages name "/settings/N" for it.
  BOOLEAN Json;
  UINT32 Version;
  const char* Fingerprint;  // as written; "" when missing
  UINTN FingerprintLine;
  CHAR16 Language[4];  // three letters and a terminator; empty when missing
  FileBlock* Blocks;
  UINTN BlockCount;
};

// One thing wrong with a file, or one block an import leaves out.
struct Problem {
  UINTN Line;       // 0: the file as a whole
  UINTN Block;      // index into SettingsFile::Blocks, or kNone
  const char* Message;
};

using Problems = Array<Problem>;

// "line 12", or "/settings/11" for a block of a JSON file.
void AddBlockPlace(const SettingsFile& File, UINTN Block, TextBuilder& Out);

// Adds a problem whose message is the builder's text.
BOOLEAN AddProblem(Problems& List, Arena& A, UINTN Line, UINTN Block, const TextBuilder& Message);
BOOLEAN AddProblem(Problems& List, Arena& A, UINTN Line, UINTN Block, const char* Message);

}  // namespace settings
