/*
 * Turns one definitions file and a set of string files into a table of numbered, translated texts,
 * and packs one language of that table into a binary string package. LexUni cuts each file into
 * tokens, UniReader walks them, and Load checks them and builds the entries. Load fixes numbers
 * from the definitions first, then collects texts, then hands out the remaining numbers and sorts
 * by number. Find, Entry, PointerCount and Pack read the finished table and depend on that order
 * and on every entry having a text in every language.
 */
#include "string_table.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "byte_writer.h"

namespace formc {

namespace {

enum class UniKind { Directive, Word, Number, Text, End };

// Kind starts as End, so the closing token of a file needs only its location. Number is filled for
// numeric tokens alone, while Value keeps their spelling for messages.
struct UniToken {
  UniKind Kind = UniKind::End;
  std::string Value;  // directive without '#', word, digits, or UTF-8 text after escapes
  uint64_t Number = 0;
  Location Where;
};

std::string DescribeUni(const UniToken& T) {
  switch (T.Kind) {
    case UniKind::Directive: return "'#" + T.Value + "'";
    case UniKind::Word: return "'" + T.Value + "'";
    case UniKind::Number: return "number " + T.Value;
    case UniKind::Text: return "a quoted text";
    case UniKind::End: return "end of file";
  }
  return "?";
}

// Writes at most three bytes, so C must not exceed 0xFFFF; callers pass four hex digits or a
// char16_t. For example 0x20AC becomes E2 82 AC. Surrogates are encoded without complaint here and
// are refused later by Utf8ToUcs2.
void AppendUtf8(std::string& Out, uint32_t C) {
  if (C < 0x80) {
    Out += char(C);
  } else if (C < 0x800) {
    Out += char(0xC0 | (C >> 6));
    Out += char(0x80 | (C & 0x3F));
  } else {
    Out += char(0xE0 | (C >> 12));
    Out += char(0x80 | ((C >> 6) & 0x3F));
    Out += char(0x80 | (C & 0x3F));
  }
}

// The result always ends with an End token, even for an empty file. UniReader needs this, because
// it looks at the current token without a bounds check.
std::vector<UniToken> LexUni(const std::filesystem::path& File) {
  const Location FileAt = FileLocation(File);
  std::string Text = ReadSourceFile(File, Location{});
  // The casts matter where char is signed: a raw byte 0xFF would then compare as -1 and never
  // equal 0xFF.
  if (Text.size() >= 2 && ((uint8_t(Text[0]) == 0xFF && uint8_t(Text[1]) == 0xFE) ||
                           (uint8_t(Text[0]) == 0xFE && uint8_t(Text[1]) == 0xFF)))
    Fail(FileLocation(File, 1), "string files are UTF-8, not UTF-16");
  size_t Pos = 0;
  if (Text.compare(0, 3, "\xEF\xBB\xBF") == 0) Pos = 3;
  int Line = 1;
  std::vector<UniToken> Out;
  // Line is captured by reference, so each call gives the line reached so far. Tokens call it
  // before they are scanned and so carry their starting line.
  auto Here = [&] { return Location{FileAt.File, Line}; };
  while (Pos < Text.size()) {
    const char C = Text[Pos];
    // Must be tested before isspace, which also accepts a newline; otherwise the line count would
    // stand still.
    if (C == '\n') {
      ++Line;
      ++Pos;
    } else if (std::isspace(static_cast<unsigned char>(C))) {
      ++Pos;
    } else if (C == '/' && Pos + 1 < Text.size() && Text[Pos + 1] == '/') {
      while (Pos < Text.size() && Text[Pos] != '\n') ++Pos;
    } else if (C == '#' || std::isalpha(static_cast<unsigned char>(C)) || C == '_') {
      UniToken T;
      T.Where = Here();
      T.Kind = C == '#' ? UniKind::Directive : UniKind::Word;
      // Stepping over '#' keeps it out of Value. The name has to follow directly: "# token" leaves
      // Value empty and fails below.
      if (C == '#') ++Pos;
      const size_t Start = Pos;
      while (Pos < Text.size() && (std::isalnum(static_cast<unsigned char>(Text[Pos])) || Text[Pos] == '_')) ++Pos;
      T.Value = Text.substr(Start, Pos - Start);
      if (T.Value.empty()) Fail(T.Where, "expected a directive name after '#'");
      Out.push_back(T);
    } else if (std::isdigit(static_cast<unsigned char>(C))) {
      UniToken T;
      T.Where = Here();
      T.Kind = UniKind::Number;
      const size_t Start = Pos;
      int Base = 10;
      if (C == '0' && Pos + 1 < Text.size() && (Text[Pos + 1] == 'x' || Text[Pos + 1] == 'X')) {
        Base = 16;
        Pos += 2;
      }
      // Marks the first digit after any 0x prefix, so that a bare "0x" is seen as having no
      // digits.
      const size_t Digits = Pos;
      while (Pos < Text.size() && std::isxdigit(static_cast<unsigned char>(Text[Pos]))) {
        const char D = Text[Pos];
        // The loop condition accepts a to f in either base. Stopping here makes "12ab" halt at
        // 'a', which the check after the loop then reports as malformed.
        if (Base == 10 && !std::isdigit(static_cast<unsigned char>(D))) break;
        const uint64_t V = std::isdigit(static_cast<unsigned char>(D)) ? uint64_t(D - '0')
                                                                       : uint64_t(std::tolower(D) - 'a' + 10);
        T.Number = T.Number * uint64_t(Base) + V;
        // Checked after each digit, so the accumulator is at most 0xFFFFFFFF before the next
        // multiplication and cannot overflow 64 bits.
        if (T.Number > 0xFFFFFFFFull) Fail(T.Where, "number is too large");
        ++Pos;
      }
      T.Value = Text.substr(Start, Pos - Start);
      if (Pos == Digits || (Pos < Text.size() && std::isalnum(static_cast<unsigned char>(Text[Pos]))))
        Fail(T.Where, "malformed number");
      Out.push_back(T);
    } else if (C == '"') {
      UniToken T;
      T.Where = Here();
      T.Kind = UniKind::Text;
      ++Pos;
      while (true) {
        // Since a quoted text cannot span lines, this loop has no need to count newlines. Longer
        // texts are written as several adjacent quoted pieces, which UniReader joins.
        if (Pos >= Text.size() || Text[Pos] == '\n') Fail(T.Where, "quoted text is not closed on its line");
        const char D = Text[Pos++];
        if (D == '"') break;
        if (D != '\\') {
          T.Value += D;
          continue;
        }
        if (Pos >= Text.size()) Fail(T.Where, "quoted text is not closed on its line");
        // An escaped quote is consumed here and so never reaches the closing test above. A
        // backslash at the end of a line lands in the default case and fails.
        const char E = Text[Pos++];
        switch (E) {
          case '\\': T.Value += '\\'; break;
          case '"': T.Value += '"'; break;
          case 'n': T.Value += '\n'; break;
          case 'r': T.Value += '\r'; break;
          case 't': T.Value += '\t'; break;
          case 'u': {
            if (Pos + 4 > Text.size()) Fail(T.Where, "\\u needs four hexadecimal digits");
            uint32_t V = 0;
            for (int I = 0; I < 4; ++I) {
              const char H = Text[Pos++];
              if (!std::isxdigit(static_cast<unsigned char>(H))) Fail(T.Where, "\\u needs four hexadecimal digits");
              V = V * 16 + uint32_t(std::isdigit(static_cast<unsigned char>(H)) ? H - '0' : std::tolower(H) - 'a' + 10);
            }
            // Pack ends each text with a zero unit, so a zero inside would cut the text short for
            // a reader.
            if (V == 0) Fail(T.Where, "a text cannot hold the character 0");
            AppendUtf8(T.Value, V);
            break;
          }
          default: Fail(T.Where, std::string("unknown escape \\") + E);
        }
      }
      Out.push_back(T);
    } else {
      Fail(Here(), std::string("unexpected character '") + C + "'");
    }
  }
  UniToken End;
  End.Where = Here();
  Out.push_back(End);
  return Out;
}

// Cursor over one file's tokens. The vector must not be empty, and its last token is expected to
// be End.
class UniReader {
 public:
  explicit UniReader(std::vector<UniToken> Tokens) : Tokens_(std::move(Tokens)) {}
  const UniToken& Peek() const { return Tokens_[Pos_]; }
  // Stays on the last token once it is reached, so reading too far yields End again. The token is
  // returned by value and remains usable after the cursor moves on.
  UniToken Next() { return Tokens_[Pos_ < Tokens_.size() - 1 ? Pos_++ : Pos_]; }
  UniToken Expect(UniKind Kind, const std::string& What) {
    if (Peek().Kind != Kind) Fail(Peek().Where, "expected " + What + ", found " + DescribeUni(Peek()));
    return Next();
  }
  // One or more adjacent quoted texts, joined.
  std::pair<std::string, Location> Texts(const std::string& What) {
    const UniToken First = Expect(UniKind::Text, What);
    // Pieces are joined with nothing between them, so any space has to be inside the quotes. The
    // location returned is that of the first piece.
    std::string Joined = First.Value;
    while (Peek().Kind == UniKind::Text) Joined += Next().Value;
    return {Joined, First.Where};
  }

 private:
  std::vector<UniToken> Tokens_;
  size_t Pos_ = 0;
};

bool IsLanguageCode(const std::string& Code) {
  return Code.size() == 3 && std::all_of(Code.begin(), Code.end(), [](char C) { return C >= 'a' && C <= 'z'; });
}

bool IsTokenName(const std::string& Name) {
  return !Name.empty() && !std::isdigit(static_cast<unsigned char>(Name[0]));
}

}  // namespace

// Decodes strictly, failing at Where on anything malformed. For example C3 A9 starts with 3 from
// the lead byte, then (3 << 6) | 0x29 gives 0xE9.
std::u16string Utf8ToUcs2(const std::string& Text, const Location& Where) {
  std::u16string Out;
  for (size_t I = 0; I < Text.size();) {
    const uint8_t B = uint8_t(Text[I]);
    uint32_t C;
    size_t Extra;
    if (B < 0x80) {
      C = B;
      Extra = 0;
    } else if ((B & 0xE0) == 0xC0) {
      C = B & 0x1F;
      Extra = 1;
    } else if ((B & 0xF0) == 0xE0) {
      C = B & 0x0F;
      Extra = 2;
    } else if ((B & 0xF8) == 0xF0) {
      // C and Extra are still unset on this path and the next, so the code below relies on Fail
      // not returning.
      Fail(Where, "characters outside the basic multilingual plane do not fit UCS-2");
    } else {
      Fail(Where, "text is not valid UTF-8");
    }
    // The index of the last continuation byte must lie inside the text; this guards the reads in
    // the loop below.
    if (I + Extra >= Text.size()) Fail(Where, "text is not valid UTF-8");
    for (size_t K = 1; K <= Extra; ++K) {
      const uint8_t N = uint8_t(Text[I + K]);
      if ((N & 0xC0) != 0x80) Fail(Where, "text is not valid UTF-8");
      C = (C << 6) | (N & 0x3F);
    }
    // Refuses overlong forms, such as C0 80 for 0, and surrogate values, which stand for no
    // character on their own.
    if ((Extra == 1 && C < 0x80) || (Extra == 2 && C < 0x800) || (C >= 0xD800 && C <= 0xDFFF))
      Fail(Where, "text is not valid UTF-8");
    Out += char16_t(C);
    I += Extra + 1;
  }
  return Out;
}

std::string Ucs2ToUtf8(const std::u16string& Text) {
  std::string Out;
  for (char16_t C : Text) AppendUtf8(Out, C);
  return Out;
}

// While loading, ByName_, ByNumber and TextWhere all refer to entries by their position in
// Entries_, so entries may only be appended until the final sort.
StringTable StringTable::Load(const std::filesystem::path& Definitions,
                              const std::vector<std::filesystem::path>& StringFiles) {
  StringTable Table;
  std::map<uint16_t, size_t> ByNumber;
  std::map<std::string, size_t> LanguageIndex;

  // Languages and fixed numbers.
  UniReader Defs(LexUni(Definitions));
  while (Defs.Peek().Kind != UniKind::End) {
    const UniToken D = Defs.Expect(UniKind::Directive, "#langdef or #token");
    if (D.Value == "langdef") {
      const UniToken Code = Defs.Expect(UniKind::Word, "a language code");
      if (!IsLanguageCode(Code.Value)) Fail(Code.Where, "language code '" + Code.Value + "' is not three lower-case letters");
      if (LanguageIndex.count(Code.Value)) Fail(Code.Where, "language " + Code.Value + " is defined twice");
      const auto [Name, NameAt] = Defs.Texts("the language's printable name");
      // Taken before the push, so it is the position the language is about to get. The same
      // position selects its text in each entry and is the index passed to Pack.
      LanguageIndex[Code.Value] = Table.Languages_.size();
      Table.Languages_.push_back(Language{Code.Value, Utf8ToUcs2(Name, NameAt), D.Where});
    } else if (D.Value == "token") {
      const UniToken Name = Defs.Expect(UniKind::Word, "a token name");
      const UniToken Number = Defs.Expect(UniKind::Number, "a token number");
      if (Number.Number < 2) Fail(Number.Where, "tokens 0 and 1 hold the language code and name");
      // The lexer lets through values up to 0xFFFFFFFF. Without this check the narrowing below
      // would turn 0x10002 into token 2.
      if (Number.Number > 0xFFFF) Fail(Number.Where, "token numbers are 16 bits");
      if (Table.ByName_.count(Name.Value))
        Fail(Name.Where, "duplicate token " + Name.Value + " (first at " +
                             Table.Entries_[Table.ByName_[Name.Value]].Where.Text() + ")");
      const uint16_t N = uint16_t(Number.Number);
      if (ByNumber.count(N))
        Fail(Number.Where, "duplicate token number " + std::to_string(N) + " (also " +
                               Table.Entries_[ByNumber[N]].Name + " at " + Table.Entries_[ByNumber[N]].Where.Text() + ")");
      ByNumber[N] = Table.Entries_.size();
      Table.ByName_[Name.Value] = Table.Entries_.size();
      // Texts stays empty for now, because a #langdef may still follow; it is sized once all the
      // languages are known.
      Table.Entries_.push_back(StringEntry{Name.Value, N, true, Name.Where, {}});
    } else {
      Fail(D.Where, "expected #langdef or #token, found " + DescribeUni(D));
    }
  }
  if (Table.Languages_.empty()) Fail(FileLocation(Definitions), "no language is defined (#langdef)");
  for (StringEntry& E : Table.Entries_) E.Texts.resize(Table.Languages_.size());

  // Texts, files in path order so that automatic numbers do not depend on the command line.
  std::vector<std::filesystem::path> Files = StringFiles;
  std::sort(Files.begin(), Files.end());
  // Runs parallel to Entries_ and remembers where each text was given, for the duplicate message.
  std::vector<std::vector<Location>> TextWhere(Table.Entries_.size());
  std::vector<size_t> Unnumbered;
  for (const auto& File : Files) {
    UniReader R(LexUni(File));
    while (R.Peek().Kind != UniKind::End) {
      const UniToken D = R.Expect(UniKind::Directive, "#string");
      if (D.Value != "string") Fail(D.Where, "expected #string, found " + DescribeUni(D));
      const UniToken Name = R.Expect(UniKind::Word, "a token name");
      if (!IsTokenName(Name.Value)) Fail(Name.Where, "bad token name " + Name.Value);
      size_t Index;
      const auto Known = Table.ByName_.find(Name.Value);
      if (Known == Table.ByName_.end()) {
        Index = Table.Entries_.size();
        Table.ByName_[Name.Value] = Index;
        // Number 0 is a placeholder until automatic numbering. Being listed in Unnumbered is what
        // gets the entry a real one.
        Table.Entries_.push_back(StringEntry{Name.Value, 0, false, Name.Where, {}});
        Table.Entries_.back().Texts.resize(Table.Languages_.size());
        Unnumbered.push_back(Index);
      } else {
        Index = Known->second;
      }
      TextWhere.resize(Table.Entries_.size());
      // A #string needs at least one language, but not all of them: the same name may appear
      // again, also in another file, to add the others.
      if (R.Peek().Kind != UniKind::Directive || R.Peek().Value != "language")
        Fail(R.Peek().Where, "expected #language after #string " + Name.Value);
      while (R.Peek().Kind == UniKind::Directive && R.Peek().Value == "language") {
        R.Next();
        const UniToken Code = R.Expect(UniKind::Word, "a language code");
        const auto Lang = LanguageIndex.find(Code.Value);
        if (Lang == LanguageIndex.end()) Fail(Code.Where, "language " + Code.Value + " is not defined by #langdef");
        const auto [Text, TextAt] = R.Texts("the text of " + Name.Value);
        // Fetched anew for each text, after any append for this name, since growing Entries_ can
        // move its elements.
        StringEntry& E = Table.Entries_[Index];
        auto& Slot = E.Texts[Lang->second];
        TextWhere[Index].resize(Table.Languages_.size());
        // Tests whether a text was given, not whether it has characters, so an empty quoted text
        // counts as present.
        if (Slot)
          Fail(Name.Where, "duplicate token " + Name.Value + " in language " + Code.Value + " (first at " +
                               TextWhere[Index][Lang->second].Text() + ")");
        Slot = Utf8ToUcs2(Text, TextAt);
        TextWhere[Index][Lang->second] = Name.Where;
      }
    }
  }

  // Every name has a text in every language.
  for (size_t I = 0; I < Table.Entries_.size(); ++I) {
    // This covers names from #token that no string file mentions. Pack dereferences the texts
    // without checking and depends on it.
    const StringEntry& E = Table.Entries_[I];
    for (size_t L = 0; L < Table.Languages_.size(); ++L)
      if (!E.Texts[L]) Fail(E.Where, "token " + E.Name + " has no text in language " + Table.Languages_[L].Code);
  }

  // Automatic numbers: the lowest free ones from 2 upward.
  uint32_t Next = 2;
  for (size_t Index : Unnumbered) {
    while (Next <= 0xFFFF && ByNumber.count(uint16_t(Next))) ++Next;
    if (Next > 0xFFFF) Fail(Table.Entries_[Index].Where, "no token number is left for " + Table.Entries_[Index].Name);
    Table.Entries_[Index].Number = uint16_t(Next);
    ByNumber[uint16_t(Next)] = Index;
    ++Next;
  }

  // Entry searches by halving and PointerCount reads the last element, so both need this order.
  // Sorting moves the entries, which makes the stored positions stale; ByName_ is therefore
  // rebuilt.
  std::sort(Table.Entries_.begin(), Table.Entries_.end(),
            [](const StringEntry& A, const StringEntry& B) { return A.Number < B.Number; });
  Table.ByName_.clear();
  for (size_t I = 0; I < Table.Entries_.size(); ++I) Table.ByName_[Table.Entries_[I].Name] = I;
  return Table;
}

std::optional<uint16_t> StringTable::Find(const std::string& Name) const {
  const auto It = ByName_.find(Name);
  if (It == ByName_.end()) return std::nullopt;
  return Entries_[It->second].Number;
}

// Returns null for unused numbers, and for 0 and 1, which never belong to an entry. The pointer
// refers into the table and lasts only as long as Entries_ is left unchanged.
const StringEntry* StringTable::Entry(uint16_t Number) const {
  const auto It = std::lower_bound(Entries_.begin(), Entries_.end(), Number,
                                   [](const StringEntry& E, uint16_t N) { return E.Number < N; });
  return It != Entries_.end() && It->Number == Number ? &*It : nullptr;
}

// The offset array is indexed by token number from 0, so it needs the highest number plus one: 8
// slots if the highest is 7. With no entries, the language code and name still take two.
uint32_t StringTable::PointerCount() const { return Entries_.empty() ? 2 : uint32_t(Entries_.back().Number) + 1; }

// Writes header, offset array, then texts. Positions are not known until the texts are written, so
// zeros are put down first and patched afterwards. An index past the last language throws from
// at().
std::vector<uint8_t> StringTable::Pack(size_t LanguageIndex) const {
  const Language& Lang = Languages_.at(LanguageIndex);
  const uint32_t Count = PointerCount();
  constexpr uint32_t kHeaderSize = 22;
  ByteWriter W;
  W.U32(0);  // Length, patched below
  W.U16(2);  // EFI_HII_STRING
  W.U32(0);  // LanguageNameString, patched
  W.U32(0);  // PrintableLanguageName, patched
  W.U32(Count);
  W.U32(0);  // Attributes
  // The fields before this point take 4 + 2 + 4 * 4 = 22 bytes, so the array starts at 22.
  const size_t Offsets = W.Size();
  for (uint32_t I = 0; I < Count; ++I) W.U32(0);
  // One text per token, in token order, so that the i-th text after the
  // offsets is token i's: readers that walk the texts one after another find
  // the same text as readers that follow the offsets. An unused token gets
  // its own empty text.
  std::vector<const std::u16string*> ByToken(Count, nullptr);
  // The code is plain lower-case ASCII, so widening each letter is a full conversion. This copy
  // must outlive the loop below, as ByToken points to it.
  const std::u16string Code(Lang.Code.begin(), Lang.Code.end());
  ByToken[0] = &Code;
  ByToken[1] = &Lang.Name;
  // Entry numbers start at 2, so slots 0 and 1 are not overwritten, and none reaches Count.
  for (const StringEntry& E : Entries_) ByToken[E.Number] = &*E.Texts[LanguageIndex];
  for (uint32_t I = 0; I < Count; ++I) {
    // Offsets count from the start of the package. With Count 2 and code "eng", the texts begin at
    // 22 + 8 = 30, and the name follows at 38, after three letters and a terminator.
    W.Patch32(Offsets + 4 * I, uint32_t(W.Size()));
    if (ByToken[I] != nullptr)
      for (char16_t C : *ByToken[I]) W.U16(C);
    W.U16(0);
  }
  // Byte 6 follows the length and type fields, and byte 10 is the next field. Both copy the
  // offsets of tokens 0 and 1, so this has to come after the loop that fills them.
  W.Patch32(6, W.Get32(Offsets + 0));
  W.Patch32(10, W.Get32(Offsets + 4));
  // Patched last, when the size is final; the length includes the header.
  W.Patch32(0, uint32_t(W.Size()));
  static_assert(kHeaderSize == 22);
  return W.Take();
}

}  // namespace formc
