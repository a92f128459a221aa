// The main page's revision, tag lines and dates, the HII handle in setting
// 50749, and the key-range dispatcher attached last.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "services/guids.h"
#include "hii_lookup_fault.h"
#include "page_test_support.h"
#include "sim/browser/settings_log.h"

namespace {

using page_test::PageBoot;

TEST(PlatformFacts, TheBuiltInNotebookShowsItsRevisionTagsAndDates) {
  PageBoot b;
  EXPECT_EQ(b.Text(1, 74), "= A04");
  EXPECT_EQ(b.Text(1, 76), "= HF-NB-00417");
  EXPECT_EQ(b.Text(1, 78), "= Harlow & Finch");
  EXPECT_EQ(b.Text(1, 80), "= CNF0412H7Q");
  EXPECT_EQ(b.Text(1, 1110), "= 08/16/2010");
  EXPECT_EQ(b.Text(1, 1108), "= 09/02/2010");
}

struct TagLineCase {
  const char* what;
  nlohmann::json record;  // null: the store lacks it
  std::string line;
};

TEST(PlatformFacts, TagLinesComeFromTheStoreOrToken1111) {
  const std::string sixty_five(65, 'T');
  const TagLineCase cases[] = {
      {"a record", "SN-12345", "= SN-12345"},
      {"an empty record", "", "= Not Set"},
      {"no record", nullptr, "= Not Set"},
      {"65 characters are shown whole", sixty_five, "= " + sixty_five},
      // A need of 80 bytes: read again with 65, which is too small again,
      // so the buffer holds the need (80, "P") and nothing after it.
      {"a record needing 80 bytes", std::string(80, 'x'), "= P"},
  };
  for (const TagLineCase& c : cases) {
    PageBoot b(nlohmann::json{{"tag_store", {{"records", {{"1", c.record}, {"2", c.record}, {"3", c.record}}}}}}.dump());
    for (STRING_REF token : {76, 78, 80}) EXPECT_EQ(b.Text(1, token), c.line) << c.what << ", token " << token;
  }
}

TEST(PlatformFacts, WithoutATagStoreTheLinesShowToken1111) {
  PageBoot b(R"({"tag_store": null})");
  for (STRING_REF token : {76, 78, 80}) EXPECT_EQ(b.Text(1, token), "= Not Set") << token;
}

struct DateCase {
  const char* what;
  nlohmann::json date;  // null: the member fails
  std::string line;
};

TEST(PlatformFacts, DatesAreShownAsMonthDayYearOrABlank) {
  const DateCase cases[] = {
      {"8 July 2010", "20100708", "= 07/08/2010"},
      {"a failing member", nullptr, "=  "},
      {"bytes are taken as they are", "2010AB3x", "= AB/3x/2010"},
  };
  for (const DateCase& c : cases) {
    PageBoot b(nlohmann::json{{"date_source", {{"manufacture_date", c.date}, {"first_use_date", c.date}}}}.dump());
    EXPECT_EQ(b.Text(1, 1110), c.line) << c.what;
    EXPECT_EQ(b.Text(1, 1108), c.line) << c.what;
  }
}

TEST(PlatformFacts, WithoutADateSourceTheDateLinesKeepTheirTexts) {
  PageBoot b(R"({"date_source": null})");
  EXPECT_EQ(b.Text(1, 1110), "= Not Available");
  EXPECT_EQ(b.Text(1, 1108), "= Not Available");
}

TEST(PlatformFacts, TheHiiHandleGoesToSetting50749) {
  PageBoot b;
  const auto writes = sim::browser::SettingWrites(b.boot());
  const auto it = std::find_if(writes.begin(), writes.end(), [](const auto& w) { return w.id == 50749; });
  ASSERT_NE(it, writes.end());
  const EFI_HII_HANDLE main = b.Handle(1);
  EXPECT_EQ(it->value, (std::vector<uint8_t>{uint8_t(main), uint8_t(main >> 8)}));
}

// The callback interface the browser reaches for a form set.
const void* CallbackFunctionOf(PageBoot& b, UINT16 form_class) {
  const auto info = b.Hii().HandleInfo(b.Handle(form_class));
  if (!info || info->callback_handle == 0) return nullptr;
  void* found = nullptr;
  const auto handle = reinterpret_cast<EFI_HANDLE>(uintptr_t(info->callback_handle));
  if (IsError(b.boot().protocols().HandleProtocol(handle, &kFormCallbackProtocolGuid, &found))) return nullptr;
  return reinterpret_cast<const void*>(static_cast<EFI_FORM_CALLBACK_PROTOCOL*>(found)->Callback);
}

struct AttachCase {
  const char* what;
  const char* patch;
  bool attached;
};

TEST(PlatformFacts, TheDispatcherIsAttachedOnlyWithTheSettingStore) {
  const AttachCase cases[] = {
      {"the built-in notebook", "", true},
      {"no setting store", R"({"setting_store": null})", false},
  };
  for (const AttachCase& c : cases) {
    PageBoot b(c.patch);
    const void* main_callback = CallbackFunctionOf(b, 1);
    const void* item_callback = CallbackFunctionOf(b, 2);  // every other page keeps the item dispatcher
    ASSERT_NE(main_callback, nullptr) << c.what;
    EXPECT_EQ(main_callback != item_callback, c.attached) << c.what;
    // Key 144 has its range only once the page ran: reached through the
    // key-range dispatcher it answers with a letter.
    const auto answer = b.Browser().Callback(b.Handle(1), 144, u"TAG");
    EXPECT_EQ(answer.letter.has_value(), c.attached) << c.what;
  }
}

TEST(PlatformFacts, WithoutTheHiiProtocolNothingIsWrittenAndTheDispatcherIsNotAttached) {
  // Each of the driver's lookups of the HII protocol fails in turn. Exactly
  // one of them is this page's: the pages around it run, while its revision
  // line, its tag lines and setting 50749 stay unwritten, and the form set
  // keeps the item dispatcher.
  int pages_lookups = 0;
  for (int k = 1; k <= 64; ++k) {
    PageBoot b("", false);
    b.PowerOn();
    {
      page_test::HiiLookupFault only_k(b.boot(), k, k);
      (void)b.Run();
      if (only_k.Lookups() < k) break;  // no k-th lookup: every lookup was tried
    }
    // Another lookup: the main form set's pages did not run (the identity
    // tags, which run next, set their status line), or this page did.
    if (b.Handle(1) == 0 || b.Text(1, 1114) != "Asset Tag: Set" || b.Text(1, 74) == "= A04") continue;
    ++pages_lookups;
    const auto writes = sim::browser::SettingWrites(b.boot());
    EXPECT_TRUE(std::none_of(writes.begin(), writes.end(), [](const auto& w) { return w.id == 50749; })) << k;
    EXPECT_NE(b.Text(1, 76), "= HF-NB-00417") << k << ": the tag lines keep the form set's texts";
    EXPECT_EQ(CallbackFunctionOf(b, 1), CallbackFunctionOf(b, 2)) << "lookup " << k << ": the dispatcher was attached";
    EXPECT_FALSE(b.Browser().Callback(b.Handle(1), 144, u"TAG").letter.has_value()) << k;
  }
  EXPECT_EQ(pages_lookups, 1);
}

}  // namespace
