// Platform-supplied texts: the product name and variant lines of the main
// page, from PlatformTextProtocol.
#include "page_test_support.h"

using page_test::PageBoot;

namespace {

// Boots with a patched platform_text section and reads the two lines from form set 1. The
// fallbacks differ by cause: "Unknown" is the form set's own text, left when the page writes
// nothing, "{none}" stands for a first text that fails, and "Not Set" for a missing second one.
constexpr STRING_REF kFirst = 1248, kSecond = 1250;

// Takes bare JSON members, comma-separated and without braces; members left out keep the built-in
// notebook's values.
std::string TextPatch(const std::string& fields) { return R"({"platform_text": {)" + fields + "}}"; }

TEST(PlatformText, TheBuiltInNotebookShowsBothTexts) {
  PageBoot b;
  EXPECT_EQ(b.Text(1, kFirst), "= Vorten N14 Notebook");
  EXPECT_EQ(b.Text(1, kSecond), "= N14-2410-EU");
}

// 64 is the last accepted limit. At 65 neither line is written, although the texts themselves are
// short.
TEST(PlatformText, ALengthLimitAbove64ShowsNothing) {
  PageBoot at_limit(TextPatch(R"("length_limit": 64)"));
  EXPECT_EQ(at_limit.Text(1, kFirst), "= Vorten N14 Notebook");
  EXPECT_EQ(at_limit.Text(1, kSecond), "= N14-2410-EU");
  PageBoot above(TextPatch(R"("length_limit": 65)"));
  EXPECT_EQ(above.Text(1, kFirst), "= Unknown");
  EXPECT_EQ(above.Text(1, kSecond), "= Unknown");
}

// The two texts fail independently, and a flag of 0 hides a second text that exists.
TEST(PlatformText, AMissingFirstTextReadsNoneAndAMissingSecondTheFormSetsText) {
  PageBoot no_flag(TextPatch(R"("second_text_flag": 0)"));
  EXPECT_EQ(no_flag.Text(1, kFirst), "= Vorten N14 Notebook");
  EXPECT_EQ(no_flag.Text(1, kSecond), "= Not Set");

  PageBoot first_fails(TextPatch(R"("first_text": null)"));
  EXPECT_EQ(first_fails.Text(1, kFirst), "= {none}");
  EXPECT_EQ(first_fails.Text(1, kSecond), "= N14-2410-EU");

  // Announced but not handed over: shown like a platform without one.
  PageBoot second_fails(TextPatch(R"("second_text": null, "second_text_flag": 1)"));
  EXPECT_EQ(second_fails.Text(1, kSecond), "= Not Set");
}

// 64 characters fill the buffer exactly, so the terminator replaces the last one and 63 remain; 70
// characters end at the same place.
TEST(PlatformText, TextsWithoutTerminatorEndAtTheBuffersLastByte) {
  const std::string a64(64, 'A'), b70(70, 'B');
  PageBoot b(TextPatch(R"("first_text": {"ascii": ")" + a64 + R"("}, "second_text": {"ascii": ")" + b70 + R"("})"));
  EXPECT_EQ(b.Text(1, kFirst), "= " + std::string(63, 'A'));
  EXPECT_EQ(b.Text(1, kSecond), "= " + std::string(63, 'B'));

  // A terminated text longer than the buffer is cut by the platform's driver.
  PageBoot long_text(TextPatch(R"("first_text": ")" + b70 + R"(")"));
  EXPECT_EQ(long_text.Text(1, kFirst), "= " + std::string(63, 'B'));
}

TEST(PlatformText, WithoutTheProtocolBothLinesKeepTheFormSetsTexts) {
  PageBoot b(R"({"platform_text": null})");
  EXPECT_EQ(b.Text(1, kFirst), "= Unknown");
  EXPECT_EQ(b.Text(1, kSecond), "= Unknown");
}

}  // namespace
