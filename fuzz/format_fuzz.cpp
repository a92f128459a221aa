// The format engines (8-bit and UCS-2 form) and the debug record: the format
// text, the limit and the arguments are all data.
//
// Input: a header of flags, the limit and sixteen argument slots, four
// argument texts, then the format text. Which slots are read as pointers is
// decided from the format by the engine's own grammar: a slot that a "s",
// "a", "S", "g" or "G" directive takes points to one of the argument texts
// (terminated in both widths, at least 16 bytes), every other slot keeps
// its number; slots no directive takes point to texts.
//
// Checked beyond "no crash": output buffers are exactly the limit long (the
// sanitizer sees a write past them), the terminator is written, the count is
// below the limit, and a bounded call writes the prefix of what the
// unbounded call writes.
//
// Flag 0x10 sends the UCS-2 format to the second engine (PrintUcs) instead,
// with the limit as its buffer size in bytes, its slots laid out by its own
// grammar; the same properties are checked (the prefix one only for formats
// without a line feed, which the engine writes as CR LF only where both
// fit).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "checks.h"
#include "format/debug_record.h"
#include "format/format.h"
#include "format/print_ucs.h"
#include "format/value_text.h"

namespace {

constexpr size_t kSlots = 16;
constexpr size_t kTexts = 4;
constexpr uint32_t kMaxUnboundedWidth = 4096;

// An argument text: its bytes, then zeros, readable as CHAR8 and CHAR16 text
// and as a 16-byte GUID.
struct ArgumentText {
  std::vector<uint16_t> storage;  // 2-byte aligned
  const void* Pointer() const { return storage.data(); }
  size_t Chars8() const { return std::strlen(reinterpret_cast<const char*>(storage.data())); }
  size_t Chars16() const {
    size_t n = 0;
    while (storage[n] != 0) ++n;
    return n;
  }
};

ArgumentText MakeText(const std::string& bytes) {
  ArgumentText t;
  t.storage.assign(bytes.size() / 2 + 12, 0);
  std::memcpy(t.storage.data(), bytes.data(), bytes.size());
  return t;
}

enum class SlotUse { Number, Text };

struct Scan {
  std::vector<SlotUse> uses;  // in argument order
  bool too_many = false;      // more slots taken than there are
  uint32_t widest = 0;        // the largest width met
  size_t directives = 0;
};

// Walks a format as the engine does: "%%" is one character; a directive is
// "%[0][width|*]conversion", the width read by the engine's own reader; a
// "*" takes its slot only when the conversion is recognised; an
// unrecognised directive takes nothing and the character that ended it is
// read again as format text.
template <class C>
Scan ScanFormat(const C* format, const uint64_t* slots) {
  Scan scan;
  auto take = [&](SlotUse use) {
    if (scan.uses.size() < kSlots) scan.uses.push_back(use);
    else scan.too_many = true;
  };
  for (const C* p = format; *p != 0;) {
    if (*p != '%') {
      ++p;
      continue;
    }
    if (p[1] == '%') {
      p += 2;
      continue;
    }
    const C* q = p + 1;
    if (*q == '0') ++q;
    bool star = false;
    INT32 width = 0;
    if (*q == '*') {
      star = true;
      ++q;
    } else {
      const void* end = nullptr;
      width = TextToInt32(q, &end, 10, sizeof(C));
      q = static_cast<const C*>(end);
    }
    std::optional<SlotUse> use;
    switch (*q) {
      case 's': case 'a': case 'S': case 'g': case 'G':
        use = SlotUse::Text;
        break;
      case 'c': case 'r': case 'd': case 'i': case 'x': case 'X':
        use = SlotUse::Number;
        break;
      case 'l':
        ++q;
        if (*q == 'd' || *q == 'i' || *q == 'x' || *q == 'X') use = SlotUse::Number;
        break;
      default:
        break;
    }
    if (use) {
      ++scan.directives;
      if (star) {
        const size_t at = scan.uses.size();
        if (at < kSlots) width = INT32(uint32_t(slots[at]));
        take(SlotUse::Number);
      }
      take(*use);
      scan.widest = std::max(scan.widest, width < 0 ? 0u : uint32_t(width));
      ++q;
    }
    p = q;
  }
  return scan;
}

template <class C>
size_t Length(const C* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

template <class C>
UINTN CallN(C* buffer, UINTN limit, const C* format, const uint64_t* a);
template <>
UINTN CallN<CHAR8>(CHAR8* b, UINTN l, const CHAR8* f, const uint64_t* a) {
  return FormatAsciiN(b, l, f, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12],
                      a[13], a[14], a[15]);
}
template <>
UINTN CallN<CHAR16>(CHAR16* b, UINTN l, const CHAR16* f, const uint64_t* a) {
  return FormatUcsN(b, l, f, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12],
                    a[13], a[14], a[15]);
}

template <class C>
void FormatBothWays(const std::vector<C>& format_text, UINTN limit, const uint64_t* slots) {
  const C* format = format_text.data();

  // Unbounded, when the output is sure to fit a buffer of reasonable size.
  std::vector<C> unbounded;
  UINTN unbounded_count = 0;
  const Scan scan = ScanFormat(format, slots);
  const bool fits = scan.widest <= kMaxUnboundedWidth;
  if (fits) {
    const size_t room = Length(format) + (scan.directives + 1) * (kMaxUnboundedWidth + 64) + 1;
    auto buffer = std::make_unique<C[]>(room);
    unbounded_count = CallN(buffer.get(), 0, format, slots);
    FUZZ_CHECK(unbounded_count < room, "unbounded count %zu past the room %zu", size_t(unbounded_count), room);
    FUZZ_CHECK(buffer[unbounded_count] == 0, "no terminator after %zu characters", size_t(unbounded_count));
    unbounded.assign(buffer.get(), buffer.get() + unbounded_count);
  }

  // Bounded, in a buffer of exactly the limit.
  if (limit == 0) return;
  auto bounded = std::make_unique<C[]>(limit);
  const UINTN count = CallN(bounded.get(), limit, format, slots);
  FUZZ_CHECK(count < limit, "count %zu not below the limit %zu", size_t(count), size_t(limit));
  FUZZ_CHECK(bounded[count] == 0, "no terminator after %zu characters", size_t(count));
  if (fits) {
    const UINTN expected = std::min<UINTN>(unbounded_count, limit - 1);
    FUZZ_CHECK(count == expected, "bounded count %zu, unbounded %zu, limit %zu", size_t(count),
               size_t(unbounded_count), size_t(limit));
    FUZZ_CHECK(std::equal(bounded.get(), bounded.get() + count, unbounded.begin()),
               "the bounded text is not the start of the unbounded one");
  }
}

// The second engine's grammar: "%", then flags, digits and "*" in any
// order, then the conversion; a "*" takes its slot (before the directive's
// own) only when the conversion takes an argument.
Scan ScanPrintFormat(const CHAR16* format, const uint64_t* slots) {
  Scan scan;
  auto take = [&](SlotUse use) {
    if (scan.uses.size() < kSlots) scan.uses.push_back(use);
    else scan.too_many = true;
  };
  for (const CHAR16* p = format; *p != 0; ++p) {
    if (*p != '%') continue;
    bool star = false;
    uint64_t width = 0;
    for (++p; *p != 0; ++p) {
      if (*p == '*') {
        star = true;
      } else if (*p >= '1' && *p <= '9') {
        width = 0;
        for (; *p >= '0' && *p <= '9'; ++p) width = std::min<uint64_t>(width * 10 + (*p - '0'), 1u << 30);
        star = false;
        --p;
      } else if (!(*p == '-' || *p == '+' || *p == ' ' || *p == ',' || *p == 'l' || *p == 'L' || *p == '0')) {
        break;
      }
    }
    if (*p == 0) break;  // a lone "%" ends the output
    if (!PrintTakesArgument(*p)) continue;
    ++scan.directives;
    if (star) {
      const size_t at = scan.uses.size();
      width = at < kSlots ? slots[at] : 0;
      take(SlotUse::Number);
    }
    const bool text = *p == 's' || *p == 'S' || *p == 'a' || *p == 'g' || *p == 't';
    take(text ? SlotUse::Text : SlotUse::Number);
    scan.widest = uint32_t(std::min<uint64_t>(std::max<uint64_t>(scan.widest, width), UINT32_MAX));
  }
  return scan;
}

void PrintBothWays(const std::vector<CHAR16>& format_text, UINTN bytes, const uint64_t* a) {
  const CHAR16* format = format_text.data();
  auto call = [&](CHAR16* buffer, UINTN size) {
    return PrintUcs(buffer, size, format, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11],
                    a[12], a[13], a[14], a[15]);
  };

  std::vector<CHAR16> unbounded;
  const Scan scan = ScanPrintFormat(format, a);
  const bool fits = scan.widest <= kMaxUnboundedWidth;
  if (fits) {
    // Every character becomes at most two (a line feed), every directive at
    // most its width or a field of fewer than 64 characters.
    const size_t room = 2 * Length(format) + (scan.directives + 1) * (kMaxUnboundedWidth + 64) + 1;
    auto buffer = std::make_unique<CHAR16[]>(room);
    const UINTN count = call(buffer.get(), room * sizeof(CHAR16));
    FUZZ_CHECK(count >= 1 && count < room, "count %zu outside 1 to the room %zu", size_t(count), room);
    FUZZ_CHECK(buffer[count - 1] == 0, "no terminator at %zu", size_t(count - 1));
    unbounded.assign(buffer.get(), buffer.get() + count - 1);
  }

  // A buffer of exactly the characters the byte size holds.
  if (bytes / 2 == 0) {
    CHAR16 untouched = 0x5151;
    FUZZ_CHECK(call(&untouched, bytes) == 0 && untouched == 0x5151, "a size below 2 bytes wrote");
    return;
  }
  auto bounded = std::make_unique<CHAR16[]>(bytes / 2);
  const UINTN count = call(bounded.get(), bytes);
  FUZZ_CHECK(count >= 1 && count <= bytes / 2, "count %zu outside 1 to %zu", size_t(count), size_t(bytes / 2));
  FUZZ_CHECK(bounded[count - 1] == 0, "no terminator at %zu", size_t(count - 1));
  if (fits && std::find(format_text.begin(), format_text.end(), CHAR16('\n')) == format_text.end()) {
    const size_t expected = std::min<size_t>(unbounded.size(), bytes / 2 - 1);
    FUZZ_CHECK(count - 1 == expected, "bounded count %zu, unbounded %zu, size %zu", size_t(count - 1),
               unbounded.size(), size_t(bytes));
    FUZZ_CHECK(std::equal(bounded.get(), bounded.get() + count - 1, unbounded.begin()),
               "the bounded text is not the start of the unbounded one");
  }
}

void DebugRecord(const std::vector<CHAR8>& format, size_t size, const uint64_t* a) {
  auto record = std::make_unique<UINT8[]>(size == 0 ? 1 : size);
  auto call = [&](UINT8* r, UINTN n, const CHAR8* f, ...) {
    va_list args;
    va_start(args, f);
    DebugFormat(r, n, f, args);
    va_end(args);
  };
  call(record.get(), size, format.data(), a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11],
       a[12], a[13], a[14], a[15]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const uint8_t flags = in.ConsumeIntegral<uint8_t>();
  const UINTN limit = in.ConsumeIntegralInRange<UINTN>(0, 600);
  uint64_t numbers[kSlots];
  for (uint64_t& n : numbers) n = in.ConsumeIntegral<uint64_t>();
  ArgumentText texts[kTexts];
  for (ArgumentText& t : texts) t = MakeText(in.ConsumeRandomLengthString(80));
  const std::string rest = in.ConsumeRemainingBytesAsString();

  const bool second_engine = flags & 0x10;
  const bool wide = (flags & 1) || second_engine;
  std::vector<CHAR8> format8(rest.begin(), rest.end());
  format8.push_back(0);
  std::vector<CHAR16> format16;
  for (size_t i = 0; i + 1 < rest.size(); i += 2) format16.push_back(CHAR16(uint8_t(rest[i]) | uint8_t(rest[i + 1]) << 8));
  if (flags & 2) {  // the same text widened, byte by byte
    format16.assign(rest.begin(), rest.end());
    for (CHAR16& c : format16) c = CHAR16(uint8_t(c));
  }
  format16.push_back(0);

  // Slots by use.
  uint64_t slots[kSlots];
  const Scan scan = second_engine ? ScanPrintFormat(format16.data(), numbers)
                    : wide        ? ScanFormat(format16.data(), numbers)
                                  : ScanFormat(format8.data(), numbers);
  if (scan.too_many) return 0;  // the engine would read past the arguments given
  for (size_t i = 0; i < kSlots; ++i) {
    const bool number = i < scan.uses.size() && scan.uses[i] == SlotUse::Number;
    slots[i] = number ? numbers[i] : uint64_t(reinterpret_cast<uintptr_t>(texts[i % kTexts].Pointer()));
  }

  if (second_engine) {
    PrintBothWays(format16, limit, slots);
  } else if (wide) {
    FormatBothWays(format16, limit, slots);
  } else {
    FormatBothWays(format8, limit, slots);
    if (flags & 4) DebugRecord(format8, size_t(limit) * 4, slots);
  }

  // Null buffer or format: nothing written, all ones.
  if (flags & 8) {
    CHAR8 c8 = 'x';
    FUZZ_CHECK(FormatAsciiN(nullptr, 4, format8.data()) == kFormatFailed, "null buffer");
    FUZZ_CHECK(FormatAsciiN(&c8, 1, nullptr) == kFormatFailed && c8 == 'x', "null format");
  }
  return 0;
}
