#include "firmware/shared/bridge/packages.h"

#include "firmware/shared/bridge/answers.h"

namespace bridge {

namespace {

using hii_core::Array;
using hii_core::Memory;
namespace u = uefi;

struct TagRow {
  char Code[4];
  char Tag[8];
};
constexpr TagRow kTags[] = {
    {"eng", "en-US"}, {"fra", "fr-FR"}, {"deu", "de-DE"}, {"spa", "es-ES"}, {"ita", "it-IT"},
    {"por", "pt-PT"}, {"nld", "nl-NL"}, {"jpn", "ja-JP"}, {"chi", "zh-CN"}, {"kor", "ko-KR"},
};

bool IsFrench(const CHAR16* Code) { return Code[0] == u'f' && Code[1] == u'r' && Code[2] == u'a'; }

// Appends bytes, remembering a failure.
class Writer {
 public:
  Writer(const Memory& M, Array<UINT8>& Out) : M_(M), Out_(Out) {}
  void Put(UINT64 V, size_t Width) {
    UINT8 B[8];
    hii_core::PutLe(B, Width, V);
    Bytes(B, Width);
  }
  void Bytes(const void* P, size_t N) {
    if (Failed_ || !Out_.Reserve(M_, Out_.Count + N)) {
      Failed_ = true;
      return;
    }
    hii_core::CopyBytes(Out_.Items + Out_.Count, P, N);
    Out_.Count += N;
  }
  void Unit(CHAR16 C) { Put(C, 2); }
  bool Failed() const { return Failed_; }
  size_t At() const { return Out_.Count; }
  void PatchLe32(size_t At, UINT32 V) {
    if (!Failed_) hii_core::PutLe(Out_.Items + At, 4, V);
  }

 private:
  const Memory& M_;
  Array<UINT8>& Out_;
  bool Failed_ = false;
};

// A text as the browser shows it, written out unit by unit.
void CleanText(Writer& W, const CHAR16* Text, size_t Length) {
  for (size_t I = 0; I < Length; ++I) {
    const CHAR16 C = Text[I];
    if (C >= 0xFFF0 && C <= 0xFFF2) continue;
    W.Unit(C < 0x20 ? u' ' : C);
  }
}

// UTF-8 (the answers' table) as UCS-2; the table holds only characters of
// the basic plane.
void Utf8Text(Writer& W, const char* Text) {
  for (const auto* P = reinterpret_cast<const UINT8*>(Text); *P != 0;) {
    UINT32 C = *P++;
    if (C >= 0xE0 && P[0] != 0 && P[1] != 0) {
      C = (C & 0x0F) << 12 | (P[0] & 0x3F) << 6 | (P[1] & 0x3F);
      P += 2;
    } else if (C >= 0xC0 && P[0] != 0) {
      C = (C & 0x1F) << 6 | (P[0] & 0x3F);
      P += 1;
    }
    W.Unit(CHAR16(C));
  }
}

// The text of a token in L, or in the first language that has one.
bool TokenOf(const hii_core::Registration& Reg, const hii_core::Language& L, size_t Token, const CHAR16** Text,
             size_t* Length) {
  if (hii_core::TokenText(L, Token, Text, Length)) return true;
  for (const hii_core::Language& Other : Reg.Languages)
    if (hii_core::TokenText(Other, Token, Text, Length)) return true;
  return false;
}

bool Blank(const CHAR16* Text, size_t Length) {
  for (size_t I = 0; I < Length; ++I)
    if (Text[I] != u' ' && !(Text[I] >= 0xFFF0 && Text[I] <= 0xFFF2)) return false;
  return true;
}

class StringPackage {
 public:
  StringPackage(const hii_core::Registration& Reg, const Translation& T, const hii_core::Language& L, Writer& W)
      : Reg_(Reg), T_(T), L_(L), W_(W) {}

  void Write() {
    const size_t Start = W_.At();
    const LanguageTag Tag = TagOf(L_.Code);
    size_t TagLength = 0;
    while (Tag.Text[TagLength] != 0) ++TagLength;
    const UINT32 HeaderSize = UINT32(sizeof(u::EFI_HII_STRING_PACKAGE_HDR) + TagLength + 1);
    W_.Put(0, 4);  // the package word, patched below
    W_.Put(HeaderSize, 4);
    W_.Put(HeaderSize, 4);
    for (size_t I = 0; I < 16; ++I) W_.Unit(0);
    W_.Put(T_.StringBase + kStringLanguageName, 2);
    W_.Bytes(Tag.Text, TagLength + 1);
    for (size_t Id = 1; Id < T_.StringEnd; ++Id) String(Id);
    Skip();
    W_.Put(u::EFI_HII_SIBT_END, 1);
    const size_t Length = W_.At() - Start;
    if (Length > u::kMaxPackageLength) TooLong_ = true;
    W_.PatchLe32(Start, u::PackageWord(UINT32(Length), u::EFI_HII_PACKAGE_STRINGS));
  }
  bool TooLong() const { return TooLong_; }

  // Whether the package holds a text for the id.
  bool HasText(size_t Id) const {
    const CHAR16* Text = nullptr;
    size_t Length = 0;
    if (Id < Reg_.TokenCount) return TokenOf(Reg_, L_, Id, &Text, &Length);
    return Id >= T_.StringBase && Id < T_.StringEnd;
  }

  // The id's text, units only (HasText first).
  void Body(size_t Id) {
    const CHAR16* Text = nullptr;
    size_t Length = 0;
    if (Id < Reg_.TokenCount) {
      if (TokenOf(Reg_, L_, Id, &Text, &Length)) CleanText(W_, Text, Length);
      return;
    }
    const size_t Own = Id - T_.StringBase;
    if (Own == kStringLanguageName) {
      if (L_.Name != nullptr)
        CleanText(W_, L_.Name, L_.NameLength);
      else
        CleanText(W_, L_.Code, 3);
    } else if (Own == kStringStandardDefaults) {
      Utf8Text(W_, "Standard");
    } else if (Own == kStringManufacturingDefaults) {
      Utf8Text(W_, IsFrench(L_.Code) ? "Fabrication" : "Manufacturing");
    } else if (Own >= kStringFirstAnswer && Own < kStringFirstAnswer + kAnswerCount) {
      const AnswerText& A = kAnswers[Own - kStringFirstAnswer];
      Utf8Text(W_, IsFrench(L_.Code) ? A.French : A.English);
    } else if (Own >= kStringFirstAnswer + kAnswerCount) {
      Composed(T_.Composed[Own - kStringFirstAnswer - kAnswerCount]);
    }  // kStringHidden: empty
  }

  // The id's text and its terminator alone; false when the package has none.
  bool TextOnly(size_t Id) {
    if (!HasText(Id)) return false;
    Body(Id);
    W_.Unit(0);
    return true;
  }

 private:
  void String(size_t Id) {
    if (!HasText(Id)) {
      ++Skipped_;
      return;
    }
    Begin();
    Body(Id);
    Finish();
  }

  void Composed(const ComposedString& C) {
    const CHAR16* Text = nullptr;
    size_t Length = 0;
    if (TokenOf(Reg_, L_, C.First, &Text, &Length)) CleanText(W_, Text, Length);
    if (C.Second != 0 && TokenOf(Reg_, L_, C.Second, &Text, &Length) && !Blank(Text, Length)) {
      W_.Unit(u' ');
      CleanText(W_, Text, Length);
    }
  }

  void Begin() {
    Skip();
    W_.Put(u::EFI_HII_SIBT_STRING_UCS2, 1);
  }
  void Finish() { W_.Unit(0); }
  // The ids passed over since the last text, in as few blocks as they take.
  void Skip() {
    while (Skipped_ != 0) {
      const size_t N = Skipped_ > 0xFFFF ? 0xFFFF : Skipped_;
      W_.Put(u::EFI_HII_SIBT_SKIP2, 1);
      W_.Put(N, 2);
      Skipped_ -= N;
    }
  }

  const hii_core::Registration& Reg_;
  const Translation& T_;
  const hii_core::Language& L_;
  Writer& W_;
  size_t Skipped_ = 0;
  bool TooLong_ = false;
};

}  // namespace

LanguageTag TagOf(const CHAR16* Code) {
  LanguageTag Tag{};
  for (const TagRow& Row : kTags)
    if (Code[0] == CHAR16(Row.Code[0]) && Code[1] == CHAR16(Row.Code[1]) && Code[2] == CHAR16(Row.Code[2])) {
      hii_core::CopyBytes(Tag.Text, Row.Tag, sizeof Tag.Text);
      return Tag;
    }
  for (size_t I = 0; I < 3; ++I) Tag.Text[I] = Code[I] < 0x80 ? char(Code[I]) : '?';
  return Tag;
}

EFI_STATUS AppendStringPackage(const hii_core::Memory& M, const hii_core::Registration& Reg, const Translation& T,
                               const hii_core::Language& L, hii_core::Array<UINT8>* Out) {
  Writer W(M, *Out);
  StringPackage P(Reg, T, L, W);
  P.Write();
  if (W.Failed()) return EFI_OUT_OF_RESOURCES;
  return P.TooLong() ? EFI_BAD_BUFFER_SIZE : EFI_SUCCESS;
}

bool PublishedText(const hii_core::Memory& M, const hii_core::Registration& Reg, const Translation& T,
                   const hii_core::Language& L, size_t Id, hii_core::Array<UINT8>* Out) {
  Out->Count = 0;
  Writer W(M, *Out);
  StringPackage P(Reg, T, L, W);
  return P.TextOnly(Id) && !W.Failed();
}

EFI_STATUS BuildPackageList(const hii_core::Memory& M, const hii_core::Registration& Reg, const Translation& T,
                            const EFI_GUID& ListGuid, Parts What, hii_core::Array<UINT8>* Out) {
  Out->Count = 0;
  Writer W(M, *Out);
  W.Bytes(&ListGuid, sizeof ListGuid);
  W.Put(0, 4);  // the list's length, patched below
  if (What == Parts::FormsAndStrings) W.Bytes(T.Form.Items, T.Form.Count);
  if (W.Failed()) return EFI_OUT_OF_RESOURCES;
  for (const hii_core::Language& L : Reg.Languages)
    if (EFI_STATUS S = AppendStringPackage(M, Reg, T, L, Out); IsError(S)) return S;
  W.Put(u::PackageWord(sizeof(u::EFI_HII_PACKAGE_HEADER), u::EFI_HII_PACKAGE_END), 4);
  if (W.Failed()) return EFI_OUT_OF_RESOURCES;
  W.PatchLe32(offsetof(u::EFI_HII_PACKAGE_LIST_HEADER, PackageLength), UINT32(Out->Count));
  return EFI_SUCCESS;
}

}  // namespace bridge
