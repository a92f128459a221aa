#include "settings/text_format.h"

namespace settings {

namespace {

BOOLEAN IsBlank(char C) { return C == ' ' || C == '\t'; }

// The length of the UTF-8 sequence at Bytes (at most Left bytes), 0 when
// it is not well-formed (overlong forms, surrogates and code points past
// U+10FFFF included); its code point in *Code.
UINTN Utf8Sequence(const UINT8* Bytes, UINTN Left, UINT32* Code) {
  const UINT8 B = Bytes[0];
  UINTN Length;
  UINT32 C, Least;
  if (B < 0x80) {
    *Code = B;
    return 1;
  }
  if (B >= 0xC2 && B <= 0xDF) {
    Length = 2, C = B & 0x1F, Least = 0x80;
  } else if (B >= 0xE0 && B <= 0xEF) {
    Length = 3, C = B & 0x0F, Least = 0x800;
  } else if (B >= 0xF0 && B <= 0xF4) {
    Length = 4, C = B & 0x07, Least = 0x10000;
  } else {
    return 0;
  }
  if (Left < Length) return 0;
  for (UINTN I = 1; I < Length; ++I) {
    if ((Bytes[I] & 0xC0) != 0x80) return 0;
    C = (C << 6) | (Bytes[I] & 0x3F);
  }
  if (C < Least || C > 0x10FFFF || (C >= 0xD800 && C <= 0xDFFF)) return 0;
  *Code = C;
  return Length;
}

}  // namespace

BOOLEAN CheckTextFile(const char* Text, UINTN Size, Arena& A, Problems* Faults) {
  const auto* Bytes = reinterpret_cast<const UINT8*>(Text);
  UINTN Line = 1;
  for (UINTN I = 0; I < Size;) {
    UINT32 Code = 0;
    const UINTN Length = Utf8Sequence(Bytes + I, Size - I, &Code);
    const BOOLEAN Control = Length == 1 && (Code < 0x20 || Code == 0x7F) && Code != '\t' && Code != '\n' && Code != '\r';
    if (Length == 0 || Control) {
      TextBuilder Why(A);
      Why.Add("this is not a text file: byte ").AddNumber(I).Add(" is 0x").AddHex(Bytes[I], 2);
      Why.Add(Length == 0 ? " (not UTF-8)" : Code == 0 ? " (a NUL byte)" : " (a control character)");
      AddProblem(*Faults, A, Line, kNone, Why);
      return kFalse;
    }
    if (Code == '\n') ++Line;
    I += Length;
  }
  return kTrue;
}

namespace {

BOOLEAN ParseDecimal(const char* Text, UINTN Length, UINT64 Largest, UINT64* Value) {
  if (Length == 0 || Length > 20) return kFalse;
  UINT64 V = 0;
  for (UINTN I = 0; I < Length; ++I) {
    if (Text[I] < '0' || Text[I] > '9') return kFalse;
    const UINT64 Digit = UINT64(Text[I] - '0');
    if (V > (Largest - Digit) / 10) return kFalse;
    V = V * 10 + Digit;
  }
  *Value = V;
  return kTrue;
}

UINTN HexDigit(char C) {
  if (C >= '0' && C <= '9') return UINTN(C - '0');
  if (C >= 'a' && C <= 'f') return UINTN(C - 'a' + 10);
  if (C >= 'A' && C <= 'F') return UINTN(C - 'A' + 10);
  return 16;
}

struct Line {
  UINTN Number;
  const char* Text;  // trimmed
  UINTN Length;
};

// The reader of the lines: the header, then blocks, then "end".
class Parser {
 public:
  Parser(Arena& A, SettingsFile* Out, Problems* Faults) : A(A), Out(*Out), Faults(*Faults) {}

  void Take(const Line& L) {
    if (L.Length == 0 || L.Text[0] == '#') return;
    if (Ended) {
      Fault(L.Number, "text after the closing \"end\" line");
      return;
    }
    if (!Started) {
      Start(L);
      return;
    }
    if (L.Text[0] == '[') {
      OpenBlock(L);
      return;
    }
    UINTN KeyLength = 0;
    while (KeyLength < L.Length && !IsBlank(L.Text[KeyLength])) ++KeyLength;
    UINTN Rest = KeyLength;
    while (Rest < L.Length && IsBlank(L.Text[Rest])) ++Rest;
    const char* Key = L.Text;
    const char* Argument = L.Text + Rest;
    const UINTN ArgumentLength = L.Length - Rest;
    if (SameText(Key, KeyLength, "end", 3) && ArgumentLength == 0) {
      CloseBlock();
      Ended = kTrue;
      return;
    }
    if (Blocks.Count == 0) Header(L, Key, KeyLength, Argument, ArgumentLength);
    else BlockLine(L, Key, KeyLength, Argument, ArgumentLength);
  }

  void Finish(UINTN LastLine) {
    if (!Started) {
      Fault(0, LastLine == 0 ? "the file is empty: a settings file starts with \"settings-file 1\""
                             : "the file holds nothing but comments and blank lines: a settings file starts with "
                               "\"settings-file 1\"");
    } else if (!Ended) {
      CloseBlock();
      Fault(LastLine, "the file ends without its closing \"end\" line: it may have been cut short");
    }
    Out.Blocks = Blocks.Items;
    Out.BlockCount = Blocks.Count;
    if (Out.Fingerprint == nullptr) Out.Fingerprint = "";
  }

 private:
  void Fault(UINTN Line, const char* Message) { AddProblem(Faults, A, Line, CurrentBlock(), Message); }
  void Fault(UINTN Line, const TextBuilder& Message) { AddProblem(Faults, A, Line, CurrentBlock(), Message); }
  UINTN CurrentBlock() const { return Open ? Blocks.Count - 1 : kNone; }

  void Start(const Line& L) {
    Started = kTrue;
    constexpr char kMagic[] = "settings-file";
    constexpr UINTN kMagicLength = sizeof kMagic - 1;
    UINT64 Version = 0;
    UINTN At = kMagicLength;
    while (At < L.Length && IsBlank(L.Text[At])) ++At;
    if (L.Length <= kMagicLength || !SameText(L.Text, kMagicLength, kMagic, kMagicLength) || At == kMagicLength) {
      Fault(L.Number, "this is not a settings file: it does not start with \"settings-file 1\"");
      Ended = kTrue;  // nothing further is read
      return;
    }
    if (!ParseDecimal(L.Text + At, L.Length - At, 0xFFFFFFFF, &Version) || Version != kFormatVersion) {
      TextBuilder Why(A);
      Why.Add("version \"").Add(L.Text + At, L.Length - At).Add("\" of the settings-file format is not known (this reader knows ");
      Why.AddNumber(kFormatVersion).Add(')');
      Fault(L.Number, Why);
      Ended = kTrue;
      return;
    }
    Out.Version = UINT32(Version);
  }

  void Header(const Line& L, const char* Key, UINTN KeyLength, const char* Argument, UINTN ArgumentLength) {
    if (SameText(Key, KeyLength, "fingerprint", 11)) {
      if (Out.Fingerprint != nullptr) {
        Fault(L.Number, "a second fingerprint line");
        return;
      }
      Out.Fingerprint = A.CopyText(Argument, ArgumentLength);
      Out.FingerprintLine = L.Number;
      return;
    }
    if (SameText(Key, KeyLength, "language", 8)) {
      if (LanguageLine != 0) {
        Fault(L.Number, "a second language line");
        return;
      }
      LanguageLine = L.Number;
      BOOLEAN Letters = ArgumentLength == 3;
      for (UINTN I = 0; I < ArgumentLength && Letters; ++I) Letters = Argument[I] >= 'a' && Argument[I] <= 'z';
      if (!Letters) {
        Fault(L.Number, "the language is a code of three lower-case letters (eng, fra)");
        return;
      }
      for (UINTN I = 0; I < 3; ++I) Out.Language[I] = CHAR16(Argument[I]);
      return;
    }
    if (SameText(Key, KeyLength, "formset", 7)) return;  // for people: the fingerprint covers the form sets
    TextBuilder Why(A);
    Why.Add("unknown header line \"").Add(Key, KeyLength).Add("\" (the header has settings-file, fingerprint, ");
    Why.Add("language and formset lines; blocks start with [place])");
    Fault(L.Number, Why);
  }

  void OpenBlock(const Line& L) {
    CloseBlock();
    if (L.Text[L.Length - 1] != ']' || L.Length < 3) {
      FileBlock Broken{};
      Broken.Line = L.Number;
      Broken.Place = "";
      Blocks.Push(A, Broken);
      Open = kTrue;
      Fault(L.Number, "a block starts with its place and prompt in brackets: [Page > Prompt]");
      return;
    }
    UINTN Begin = 1, End = L.Length - 1;
    while (Begin < End && IsBlank(L.Text[Begin])) ++Begin;
    while (End > Begin && IsBlank(L.Text[End - 1])) --End;
    FileBlock B{};
    B.Line = L.Number;
    B.Place = A.CopyText(L.Text + Begin, End - Begin);
    B.PlaceLength = End - Begin;
    if (Blocks.Push(A, B)) Open = kTrue;
  }

  // A block that lacks a line it needs is incomplete: cut short, or
  // edited by mistake.
  void CloseBlock() {
    if (!Open) return;
    const FileBlock& B = Blocks[Blocks.Count - 1];
    const char* Missing = !B.HasKind ? "kind" : !B.HasOffset ? "offset" : !B.HasWidth ? "width" : nullptr;
    if (Missing == nullptr && B.Kind != QuestionKind::Callback && B.Value.Form == ValueForm::None) Missing = "value";
    if (Missing != nullptr && B.PlaceLength != 0) {
      TextBuilder Why(A);
      Why.Add("the block is incomplete: it has no ").Add(Missing).Add(" line");
      Fault(B.Line, Why);
    }
    Open = kFalse;
  }

  void BlockLine(const Line& L, const char* Key, UINTN KeyLength, const char* Argument, UINTN ArgumentLength) {
    if (!Open) {
      Fault(L.Number, "a line outside any block");
      return;
    }
    FileBlock& B = Blocks[Blocks.Count - 1];
    auto Twice = [&](BOOLEAN Seen) {
      if (!Seen) return kFalse;
      TextBuilder Why(A);
      Why.Add("a second ").Add(Key, KeyLength).Add(" line in one block");
      Fault(L.Number, Why);
      return kTrue;
    };
    if (SameText(Key, KeyLength, "kind", 4)) {
      if (Twice(B.HasKind)) return;
      B.HasKind = KindOfName(Argument, ArgumentLength, &B.Kind);
      if (!B.HasKind) {
        TextBuilder Why(A);
        Why.Add("unknown kind \"").Add(Argument, ArgumentLength).Add("\" (one-of, checkbox, numeric, string, callback)");
        Fault(L.Number, Why);
        B.HasKind = kTrue;  // reported once
        B.Kind = QuestionKind::Callback;
      }
      return;
    }
    if (SameText(Key, KeyLength, "offset", 6) || SameText(Key, KeyLength, "width", 5)) {
      const BOOLEAN IsOffset = KeyLength == 6;
      if (Twice(IsOffset ? B.HasOffset : B.HasWidth)) return;
      UINT64 Value = 0;
      if (!ParseDecimal(Argument, ArgumentLength, IsOffset ? 0xFFFF : 0xFF, &Value)) {
        TextBuilder Why(A);
        Why.Add("the ").Add(Key, KeyLength).Add(" is a decimal number up to ").AddNumber(IsOffset ? 0xFFFF : 0xFF);
        Why.Add(", not \"").Add(Argument, ArgumentLength).Add('"');
        Fault(L.Number, Why);
      }
      (IsOffset ? B.HasOffset : B.HasWidth) = kTrue;
      (IsOffset ? B.Offset : B.Width) = Value;
      return;
    }
    if (SameText(Key, KeyLength, "value", 5)) {
      if (Twice(B.Value.Form != ValueForm::None)) return;
      B.ValueLine = L.Number;
      if (ArgumentLength == 0) {
        Fault(L.Number, "the value line gives no value");
        B.Value = FileValue{ValueForm::Word, "", 0, nullptr, 0};
        return;
      }
      if (Argument[0] != '"') {
        B.Value = FileValue{ValueForm::Word, A.CopyText(Argument, ArgumentLength), ArgumentLength, nullptr, 0};
        return;
      }
      UINTN End = 0;
      const char* Why = nullptr;
      if (!ParseQuoted(Argument, ArgumentLength, A, &B.Value, &End, &Why)) {
        Fault(L.Number, Why);
        B.Value = FileValue{ValueForm::Word, "", 0, nullptr, 0};
      } else if (End != ArgumentLength) {
        Fault(L.Number, "text after the closing quote of the value");
      }
      return;
    }
    if (SameText(Key, KeyLength, "store", 5)) {
      if (Twice(B.Store != nullptr)) return;
      B.Store = A.CopyText(Argument, ArgumentLength);
      B.StoreLength = ArgumentLength;
      return;
    }
    TextBuilder Why(A);
    Why.Add("unknown line \"").Add(Key, KeyLength).Add("\" in a block (kind, store, offset, width, value; comments start with #)");
    Fault(L.Number, Why);
  }

  Arena& A;
  SettingsFile& Out;
  Problems& Faults;
  Array<FileBlock> Blocks;
  BOOLEAN Started = kFalse, Ended = kFalse, Open = kFalse;
  UINTN LanguageLine = 0;
};

}  // namespace

BOOLEAN ParseQuoted(const char* Text, UINTN Length, Arena& A, FileValue* Out, UINTN* End, const char** Why) {
  // At most one unit per byte of the quoted text.
  CHAR16* Units = A.NewArray<CHAR16>(Length ? Length : 1);
  if (Units == nullptr) {
    *Why = "out of memory";
    return kFalse;
  }
  UINTN Count = 0;
  for (UINTN I = 1; I < Length;) {
    const char C = Text[I];
    if (C == '"') {
      TextBuilder Utf8(A);
      Utf8.AddUcs2(Units, Count);
      *Out = FileValue{ValueForm::Quoted, A.CopyText(Utf8.Text(), Utf8.Length()), Utf8.Length(), Units, Count};
      *End = I + 1;
      return kTrue;
    }
    if (C == '\\') {
      if (I + 1 >= Length) break;
      const char E = Text[I + 1];
      const CHAR16 Simple = E == '"' ? u'"' : E == '\\' ? u'\\' : E == 'n' ? u'\n' : E == 'r' ? u'\r' : E == 't' ? u'\t' : 0;
      if (Simple != 0) {
        Units[Count++] = Simple;
        I += 2;
        continue;
      }
      if (E == 'u' && I + 5 < Length && HexDigit(Text[I + 2]) < 16 && HexDigit(Text[I + 3]) < 16 &&
          HexDigit(Text[I + 4]) < 16 && HexDigit(Text[I + 5]) < 16) {
        Units[Count++] = CHAR16(HexDigit(Text[I + 2]) << 12 | HexDigit(Text[I + 3]) << 8 | HexDigit(Text[I + 4]) << 4 |
                                HexDigit(Text[I + 5]));
        I += 6;
        continue;
      }
      *Why = "an unknown escape in the text (\\\" \\\\ \\n \\r \\t and \\uXXXX are known)";
      return kFalse;
    }
    UINT32 Code = 0;
    const UINTN Step = Utf8Sequence(reinterpret_cast<const UINT8*>(Text + I), Length - I, &Code);
    if (Step == 0 || Code > 0xFFFF) {
      *Why = "the text holds a character past U+FFFF, which a setup string cannot hold";
      return kFalse;
    }
    Units[Count++] = CHAR16(Code);
    I += Step;
  }
  *Why = "the text has no closing quote";
  return kFalse;
}

BOOLEAN ParseText(const char* Bytes, UINTN Size, Arena& A, SettingsFile* Out, Problems* Faults) {
  *Out = SettingsFile{};
  if (!CheckTextFile(Bytes, Size, A, Faults)) return !A.Failed();
  UINTN Begin = 0;
  // A byte-order mark is not part of the first line.
  if (Size >= 3 && UINT8(Bytes[0]) == 0xEF && UINT8(Bytes[1]) == 0xBB && UINT8(Bytes[2]) == 0xBF) Begin = 3;
  Parser P(A, Out, Faults);
  UINTN Number = 0;
  while (Begin < Size) {
    UINTN End = Begin;
    while (End < Size && Bytes[End] != '\n') ++End;
    UINTN First = Begin, Last = End;
    while (First < Last && (IsBlank(Bytes[First]) || Bytes[First] == '\r')) ++First;
    while (Last > First && (IsBlank(Bytes[Last - 1]) || Bytes[Last - 1] == '\r')) --Last;
    P.Take(Line{++Number, Bytes + First, Last - First});
    Begin = End + 1;
  }
  P.Finish(Number);
  return !A.Failed();
}

}  // namespace settings
