// What differs between the two forms of the format engine: the character
// type, the text type of "S", the bounded entry point that formats the "g"
// and "r" fields, the conversion routines and the field formats.
#pragma once

#include "format/format.h"
#include "format/value_text.h"

template <class C>
struct FormatForm;

template <>
struct FormatForm<CHAR8> {
  using OtherChar = CHAR16;  // text of the "S" directive
  static constexpr auto Bounded = FormatAsciiN;
  static constexpr auto ValueToText = AsciiValueToText;
  static constexpr auto ToUpper = AsciiToUpper;
  static constexpr const CHAR8* kGuidFormat = "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x";
  // Status names are 8-bit text: "%s" here, "%S" in the UCS-2 form.
  static constexpr const CHAR8* kNameFormat = "%s";
  static constexpr const CHAR8* kFallbackFormat = "%s(%08x)";
};

template <>
struct FormatForm<CHAR16> {
  using OtherChar = CHAR8;
  static constexpr auto Bounded = FormatUcsN;
  static constexpr auto ValueToText = UcsValueToText;
  static constexpr auto ToUpper = UcsToUpper;
  static constexpr const CHAR16* kGuidFormat = u"%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x";
  static constexpr const CHAR16* kNameFormat = u"%S";
  static constexpr const CHAR16* kFallbackFormat = u"%S(%08x)";
};

// A character code of either type, without sign extension of 8-bit text.
inline UINT16 CharacterCode(CHAR8 Character) { return static_cast<UINT8>(Character); }
inline UINT16 CharacterCode(CHAR16 Character) { return Character; }
