// The format engines read exactly the argument slots their directives take
// and not one more: a caller passes arguments for the directives it means,
// and a slot it did not pass is not there to be read.
//
// The arguments are handed over in a va_list built by hand whose slots end
// where an inaccessible page begins, so that reading one slot too many stops
// the program at once (in every build, not only under the sanitizers).
// Found by the format fuzz target: "%*" followed by a character that is no
// conversion peeked at the width slot of a directive that then took none.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "format/format.h"

namespace {

#if defined(__x86_64__) && !defined(_WIN32)

// The System V x86-64 va_list: all register slots used up, so that every
// argument comes from the overflow area.
struct SysVArgumentList {
  unsigned gp_offset;
  unsigned fp_offset;
  void* overflow_arg_area;
  void* reg_save_area;
};
static_assert(sizeof(va_list) == sizeof(SysVArgumentList), "not the System V va_list");

// Slots that end at an inaccessible page.
class GuardedArguments {
 public:
  explicit GuardedArguments(const std::vector<uint64_t>& slots) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    size_ = 2 * page;
    base_ = static_cast<uint8_t*>(mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(base_ + page, page, PROT_NONE);
    auto* first = reinterpret_cast<uint64_t*>(base_ + page) - slots.size();
    if (!slots.empty()) std::memcpy(first, slots.data(), slots.size() * sizeof(uint64_t));
    list_.gp_offset = 48;
    list_.fp_offset = 304;
    list_.overflow_arg_area = first;
    list_.reg_save_area = nullptr;
  }
  ~GuardedArguments() { munmap(base_, size_); }

  // A va_list over the slots (the engine copies it before it reads).
  void Get(va_list out) const { std::memcpy(out, &list_, sizeof list_); }

 private:
  uint8_t* base_ = nullptr;
  size_t size_ = 0;
  SysVArgumentList list_{};
};

struct ArgumentCase {
  const char* format;
  std::vector<uint64_t> slots;  // exactly what the directives take
  const char* text;             // what the 8-bit form writes
};

std::vector<ArgumentCase> Cases() {
  static const char kWord[] = "ab";
  const uint64_t word = uint64_t(reinterpret_cast<uintptr_t>(kWord));
  return {
      {"%*u", {}, "u"},                     // "*" and no conversion: nothing taken
      {"%0*.", {}, "."},                    // with the fill flag
      {"%*lq", {}, "q"},                    // "l" and no conversion
      {"%*", {}, ""},                       // the format ends
      {"%*d", {3, 7}, "  7"},               // width slot, then the value
      {"%0*x|%*u", {4, 10}, "000a|u"},      // a taken "*" and an untaken one
      {"%s%*%%", {word}, "ab%"},            // "%%" after "*" is text again
      {"%*s", {5, word}, "ab"},             // the width of a text is read and ignored
  };
}

class FormatArguments : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(FormatArguments, ReadsOnlyTheSlotsItsDirectivesTake) {
  const ArgumentCase& c = GetParam();
  const GuardedArguments arguments(c.slots);

  char out8[64];
  va_list list;
  arguments.Get(list);
  const UINTN count8 = FormatAsciiCore(out8, sizeof out8, c.format, list);
  EXPECT_STREQ(out8, c.text);
  EXPECT_EQ(count8, std::strlen(c.text));

  // The UCS-2 form walks the same grammar.
  std::u16string format16(c.format, c.format + std::strlen(c.format));
  CHAR16 out16[64];
  std::vector<uint64_t> slots16 = c.slots;
  static const CHAR16 kWide[] = u"ab";
  if (std::strchr(c.format, 's') != nullptr) slots16.back() = uint64_t(reinterpret_cast<uintptr_t>(kWide));
  const GuardedArguments arguments16(slots16);
  arguments16.Get(list);
  const UINTN count16 = FormatUcsCore(out16, 64, reinterpret_cast<const CHAR16*>(format16.c_str()), list);
  EXPECT_EQ(count16, count8);
}

INSTANTIATE_TEST_SUITE_P(Regression, FormatArguments, ::testing::ValuesIn(Cases()));

#endif

}  // namespace
