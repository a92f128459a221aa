// The page fixture itself: the built-in notebook boots, every form set is
// registered and a patch reaches the profile.
#include "page_test_support.h"

using page_test::PageBoot;

TEST(PageBoot, BootsTheBuiltInNotebookWithSixFormSets) {
  PageBoot b;
  for (UINT16 c : {1, 2, 4, 8, 16, 32}) EXPECT_NE(b.Handle(c), 0) << "class " << c;
  EXPECT_EQ(b.Setup().size(), page_test::kSetupSize);
  EXPECT_EQ(b.Text(1, 10), "Simulated Notebook Firmware");
}

TEST(PageBoot, PatchChangesTheProfile) {
  PageBoot b(R"({"firmware": {"vendor": "Other Vendor"}})");
  EXPECT_EQ(b.Text(1, 10), "Other Vendor");
}
