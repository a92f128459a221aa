#include "sim/text.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace sim {

// "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", digit by digit: the
// variable store names every variable's GUID this way at each lookup and
// each save, where a call of snprintf costs more than the rest.
std::string GuidToText(const EFI_GUID& g) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // Starting from 36 dashes leaves the separators at 8, 13, 18 and 23 in place, as only digit
  // positions are overwritten.
  std::string out(36, '-');
  auto put = [&out](size_t at, uint64_t value, size_t digits) {
    // Works from the rightmost digit, taking the low four bits each time: 0x1A2B at 9 puts B at
    // 12, 2 at 11, A at 10 and 1 at 9.
    for (size_t i = digits; i-- > 0; value >>= 4) out[at + i] = kDigits[value & 15];
  };
  put(0, g.Data1, 8);
  put(9, g.Data2, 4);
  put(14, g.Data3, 4);
  put(19, g.Data4[0], 2);
  put(21, g.Data4[1], 2);
  for (size_t k = 2; k < 8; ++k) put(24 + 2 * (k - 2), g.Data4[k], 2);
  return out;
}

namespace {
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An empty field would yield 0 and more than 16 digits would lose the top ones; ParseGuid passes
// fixed widths of 2, 4 or 8.
std::optional<uint64_t> HexField(std::string_view s) {
  uint64_t v = 0;
  for (char c : s) {
    const int d = HexValue(c);
    if (d < 0) return std::nullopt;
    v = (v << 4) | uint64_t(d);
  }
  return v;
}
}  // namespace

std::optional<EFI_GUID> ParseGuid(std::string_view t) {
  if (t.size() != 36 || t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-')
    return std::nullopt;
  EFI_GUID g{};
  auto d1 = HexField(t.substr(0, 8)), d2 = HexField(t.substr(9, 4)), d3 = HexField(t.substr(14, 4));
  if (!d1 || !d2 || !d3) return std::nullopt;
  g.Data1 = UINT32(*d1);
  g.Data2 = UINT16(*d2);
  g.Data3 = UINT16(*d3);
  for (int i = 0; i < 8; ++i) {
    // Bytes 0 and 1 sit at 19 and 21; the dash at 23 moves the others to 24 up to 34.
    const size_t at = i < 2 ? 19 + 2 * i : 24 + 2 * (i - 2);
    auto b = HexField(t.substr(at, 2));
    if (!b) return std::nullopt;
    g.Data4[i] = UINT8(*b);
  }
  return g;
}

std::u16string Utf8ToUcs2(std::string_view s) {
  std::u16string out;
  AppendUtf8AsUcs2(s, out);
  return out;
}

// Characters ahead of a malformed one are already in out when this throws.
void AppendUtf8AsUcs2(std::string_view s, std::u16string& out) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    size_t n;
    if (c < 0x80) {
      cp = c;
      n = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      n = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      n = 3;
    } else if ((c & 0xF8) == 0xF0) {
      throw std::invalid_argument("character above U+FFFF cannot be held in UCS-2");
    } else {
      throw std::invalid_argument("malformed UTF-8");
    }
    // Must precede the loop below, which reads n - 1 further bytes.
    if (i + n > s.size()) throw std::invalid_argument("malformed UTF-8");
    for (size_t k = 1; k < n; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) throw std::invalid_argument("malformed UTF-8");
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses overlong forms: C0 80 would decode to 0, which needs only one byte.
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800))
      throw std::invalid_argument("malformed UTF-8");
    // Surrogates are no characters in UTF-8: ED A0 80 decodes to 0xD800 and is refused.
    if (cp >= 0xD800 && cp <= 0xDFFF) throw std::invalid_argument("malformed UTF-8");
    out.push_back(char16_t(cp));
    i += n;
  }
}

std::string Ucs2ToUtf8(std::u16string_view s) {
  // Surrogates have no character of their own: each becomes U+FFFD, three
  // bytes like every unit from U+0800. The length first, so that the text
  // is written in place with no test of room per byte.
  size_t length = 0;
  for (char16_t u : s) length += u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
  std::string out(length, '\0');
  char* p = out.data();
  for (char16_t u : s) {
    uint32_t cp = u;
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
    if (cp < 0x80) {
      *p++ = char(cp);
    } else if (cp < 0x800) {
      *p++ = char(0xC0 | (cp >> 6));
      *p++ = char(0x80 | (cp & 0x3F));
    } else {
      *p++ = char(0xE0 | (cp >> 12));
      *p++ = char(0x80 | ((cp >> 6) & 0x3F));
      *p++ = char(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

std::u16string Ucs2FromPointer(const CHAR16* text, size_t max_units) {
  std::u16string out;
  if (!text) return out;
  // The limit is tested before the unit is read, so text without a terminator is read for
  // max_units units and no further.
  for (size_t i = 0; i < max_units && text[i] != 0; ++i) out.push_back(text[i]);
  return out;
}

namespace {

// The length of the well-formed UTF-8 sequence at text[at], or 0 when the
// byte there starts none; *code_point is its character.
size_t Utf8SequenceAt(std::string_view text, size_t at, uint32_t* code_point) {
  const auto lead = static_cast<unsigned char>(text[at]);
  size_t n;
  uint32_t cp;
  if (lead < 0x80) {
    *code_point = lead;
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) n = 2, cp = lead & 0x1F;
  else if (lead >= 0xE0 && lead <= 0xEF) n = 3, cp = lead & 0x0F;
  else if (lead >= 0xF0 && lead <= 0xF4) n = 4, cp = lead & 0x07;
  else return 0;
  if (at + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(text[at + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  // Overlong forms, surrogates and code points past U+10FFFF.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  *code_point = cp;
  return n;
}

bool IsControl(uint32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

}  // namespace

std::string Abbreviated(std::string_view text, size_t max) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  auto escape = [&out](unsigned char c) {
    out += "\\x";
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  };
  for (size_t i = 0; i < text.size();) {
    if (out.size() >= max) {
      out += "...";
      break;
    }
    uint32_t cp = 0;
    const size_t n = Utf8SequenceAt(text, i, &cp);
    if (n == 0) {
      escape(static_cast<unsigned char>(text[i]));
      i += 1;
      continue;
    }
    for (size_t k = 0; k < n; ++k) {
      if (IsControl(cp)) escape(static_cast<unsigned char>(text[i + k]));
      else out.push_back(text[i + k]);
    }
    i += n;
  }
  return out;
}

namespace {
// The two digits of every byte value, back to back: "000102...feff".
struct HexPairs {
  char digits[512];
  constexpr HexPairs() : digits() {
    constexpr char kDigits[] = "0123456789abcdef";
    for (int b = 0; b < 256; ++b) {
      digits[2 * b] = kDigits[b >> 4];
      digits[2 * b + 1] = kDigits[b & 15];
    }
  }
};
constexpr HexPairs kHexPairs;
}  // namespace

void WriteHex(std::span<const uint8_t> bytes, char* out) {
  // Adds no terminator; out needs room for exactly two characters per byte.
  for (size_t i = 0; i < bytes.size(); ++i) std::memcpy(out + 2 * i, &kHexPairs.digits[2 * bytes[i]], 2);
}

std::string ToHex(std::span<const uint8_t> bytes) {
  std::string out(bytes.size() * 2, '0');
  WriteHex(bytes, out.data());
  return out;
}

// Empty or blank text gives an empty vector, not nullopt. Blanks may stand between pairs but not
// inside one: "A B" fails because the blank is taken as the second digit.
std::optional<std::vector<uint8_t>> ParseHex(std::string_view t) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < t.size();) {
    if (t[i] == ' ' || t[i] == '\t' || t[i] == '\n') {
      ++i;
      continue;
    }
    if (i + 1 >= t.size()) return std::nullopt;
    const int hi = HexValue(t[i]), lo = HexValue(t[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(uint8_t(hi << 4 | lo));
    i += 2;
  }
  return out;
}

std::optional<uint64_t> ParseNumberText(std::string_view s, bool* too_large) {
  *too_large = false;
  const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  const size_t from = hex ? 2 : 0;
  if (s.size() == from) return std::nullopt;
  const uint64_t base = hex ? 16 : 10;
  uint64_t v = 0;
  for (size_t i = from; i < s.size(); ++i) {
    const char c = s[i];
    uint64_t d;
    if (c >= '0' && c <= '9') d = uint64_t(c - '0');
    else if (hex && c >= 'a' && c <= 'f') d = uint64_t(c - 'a' + 10);
    else if (hex && c >= 'A' && c <= 'F') d = uint64_t(c - 'A' + 10);
    else return std::nullopt;
    if (v > (UINT64_MAX - d) / base) *too_large = true;
    v = v * base + d;
  }
  if (*too_large) return std::nullopt;
  return v;
}

}  // namespace sim

void PrintTo(const EFI_GUID& guid, std::ostream* os) { *os << sim::GuidToText(guid); }
