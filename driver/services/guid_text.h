// Compile-time GUIDs from their registry form ("8BE4DF61-93CA-11D2-AA0D-00E098032B8C"),
// so every GUID in the sources reads exactly as it is published.
#pragma once

#include "services/efi.h"

namespace guid_text_detail {
constexpr UINT32 HexDigit(char c) {
  return (c >= '0' && c <= '9')   ? UINT32(c - '0')
         : (c >= 'a' && c <= 'f') ? UINT32(c - 'a' + 10)
         : (c >= 'A' && c <= 'F') ? UINT32(c - 'A' + 10)
                                  : 0xFFFFFFFFu;
}
constexpr UINT64 Hex(const char* s, int n) {
  UINT64 v = 0;
  for (int i = 0; i < n; ++i) {
    const UINT32 d = HexDigit(s[i]);
    if (d > 15) __builtin_trap();  // not a hexadecimal digit: fails the constant evaluation
    v = (v << 4) | d;
  }
  return v;
}
}  // namespace guid_text_detail

constexpr EFI_GUID GuidFromText(const char (&s)[37]) {
  using guid_text_detail::Hex;
  if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') __builtin_trap();
  EFI_GUID g{};
  g.Data1 = UINT32(Hex(s, 8));
  g.Data2 = UINT16(Hex(s + 9, 4));
  g.Data3 = UINT16(Hex(s + 14, 4));
  g.Data4[0] = UINT8(Hex(s + 19, 2));
  g.Data4[1] = UINT8(Hex(s + 21, 2));
  for (int i = 0; i < 6; ++i) g.Data4[2 + i] = UINT8(Hex(s + 24 + 2 * i, 2));
  return g;
}
