// Helpers for calling the variadic format routines from tables of cases.
// Every argument occupies one 64-bit slot, so a case lists its arguments as
// UINT64 values (pointers converted with Slot) and the call passes a fixed
// number of slots, the unused ones padded.
#pragma once

#include <stdarg.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "format/format.h"

namespace format_test {

constexpr UINT64 kPaddingSlot = 0x5151515151515151ull;

inline UINT64 Slot(const void* Pointer) { return static_cast<UINT64>(reinterpret_cast<uintptr_t>(Pointer)); }

struct Slots {
  Slots() { Values.fill(kPaddingSlot); }
  Slots(std::initializer_list<UINT64> List) : Slots() {
    size_t I = 0;
    for (UINT64 V : List) Values.at(I++) = V;
  }
  std::array<UINT64, 12> Values;
};

#define FORMAT_TEST_SLOTS(S)                                                                     \
  (S).Values[0], (S).Values[1], (S).Values[2], (S).Values[3], (S).Values[4], (S).Values[5],     \
      (S).Values[6], (S).Values[7], (S).Values[8], (S).Values[9], (S).Values[10], (S).Values[11]

inline UINTN CallAsciiCore(CHAR8* Buffer, UINTN Limit, const CHAR8* Format, ...) {
  va_list Args;
  va_start(Args, Format);
  const UINTN Count = FormatAsciiCore(Buffer, Limit, Format, Args);
  va_end(Args);
  return Count;
}
inline UINTN CallAsciiV(CHAR8* Buffer, const CHAR8* Format, ...) {
  va_list Args;
  va_start(Args, Format);
  const UINTN Count = FormatAsciiV(Buffer, Format, Args);
  va_end(Args);
  return Count;
}
inline UINTN CallUcsCore(CHAR16* Buffer, UINTN Limit, const CHAR16* Format, ...) {
  va_list Args;
  va_start(Args, Format);
  const UINTN Count = FormatUcsCore(Buffer, Limit, Format, Args);
  va_end(Args);
  return Count;
}
inline UINTN CallUcsV(CHAR16* Buffer, const CHAR16* Format, ...) {
  va_list Args;
  va_start(Args, Format);
  const UINTN Count = FormatUcsV(Buffer, Format, Args);
  va_end(Args);
  return Count;
}

// The entry points of one form, each called with the same slots.
enum class Entry { Plain, V, NUnlimited, NLimited, Core };
constexpr Entry kAllEntries[] = {Entry::Plain, Entry::V, Entry::NUnlimited, Entry::NLimited,
                                 Entry::Core};

template <class C>
struct Form;

template <>
struct Form<CHAR8> {
  static constexpr CHAR8 kSentinel = 0x7E;
  static UINTN Call(Entry E, CHAR8* Buffer, UINTN Limit, const CHAR8* Format, const Slots& S) {
    switch (E) {
      case Entry::Plain: return FormatAscii(Buffer, Format, FORMAT_TEST_SLOTS(S));
      case Entry::V: return CallAsciiV(Buffer, Format, FORMAT_TEST_SLOTS(S));
      case Entry::NUnlimited: return FormatAsciiN(Buffer, 0, Format, FORMAT_TEST_SLOTS(S));
      case Entry::NLimited: return FormatAsciiN(Buffer, Limit, Format, FORMAT_TEST_SLOTS(S));
      case Entry::Core: return CallAsciiCore(Buffer, Limit, Format, FORMAT_TEST_SLOTS(S));
    }
    return 0;
  }
};

template <>
struct Form<CHAR16> {
  static constexpr CHAR16 kSentinel = 0xBEEF;
  static UINTN Call(Entry E, CHAR16* Buffer, UINTN Limit, const CHAR16* Format, const Slots& S) {
    switch (E) {
      case Entry::Plain: return FormatUcs(Buffer, Format, FORMAT_TEST_SLOTS(S));
      case Entry::V: return CallUcsV(Buffer, Format, FORMAT_TEST_SLOTS(S));
      case Entry::NUnlimited: return FormatUcsN(Buffer, 0, Format, FORMAT_TEST_SLOTS(S));
      case Entry::NLimited: return FormatUcsN(Buffer, Limit, Format, FORMAT_TEST_SLOTS(S));
      case Entry::Core: return CallUcsCore(Buffer, Limit, Format, FORMAT_TEST_SLOTS(S));
    }
    return 0;
  }
};

// Byte values kept as they are: 0xE9 becomes U+00E9.
inline std::u16string Widen(std::string_view Text) {
  std::u16string Wide;
  for (char C : Text) Wide.push_back(static_cast<CHAR16>(static_cast<unsigned char>(C)));
  return Wide;
}

template <class C>
std::basic_string<C> InForm(std::string_view Text);
template <>
inline std::string InForm<CHAR8>(std::string_view Text) { return std::string(Text); }
template <>
inline std::u16string InForm<CHAR16>(std::string_view Text) { return Widen(Text); }

// A buffer filled with the form's sentinel, so that a test can show which
// characters a call left untouched.
template <class C>
struct SentinelBuffer {
  explicit SentinelBuffer(size_t Size = 96) : Data(Size, Form<C>::kSentinel) {}
  C* get() { return Data.data(); }
  // The text before the first NUL (or the whole buffer when there is none).
  std::basic_string<C> Text() const {
    size_t N = 0;
    while (N < Data.size() && Data[N] != 0) ++N;
    return std::basic_string<C>(Data.data(), N);
  }
  // True when every character from Index to the end still holds the sentinel.
  bool UntouchedFrom(size_t Index) const {
    for (size_t I = Index; I < Data.size(); ++I)
      if (Data[I] != Form<C>::kSentinel) return false;
    return true;
  }
  std::vector<C> Data;
};

}  // namespace format_test
