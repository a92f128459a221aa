// What differs between the two forms of the format engine: the character
// type and the text type of "S".
#pragma once

#include "services/efi.h"

template <class C>
struct FormatForm;

template <>
struct FormatForm<CHAR8> {
  using OtherChar = CHAR16;  // text of the "S" directive
};

template <>
struct FormatForm<CHAR16> {
  using OtherChar = CHAR8;
};
