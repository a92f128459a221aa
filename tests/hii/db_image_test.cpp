// The database image: what the built-in notebook's boot leaves in the
// database, written as an image and made into a database again, reads the
// same in every part the export shows; a label's removed op-codes stay
// out; which texts the driver wrote is kept; an image cut short or spoilt
// is refused with a message, never read past its end.
#include <gtest/gtest.h>

#include <cstdlib>

#include "firmware/shared/hii/db_image.h"
#include "hii_test_support.h"
#include "sim/browser/browser.h"
#include "sim/browser/export.h"
#include "sim/hii/image_replay.h"
#include "sim/machine.h"
#include "sim/platform/firmware_components.h"

using namespace hii_test;

namespace {

std::vector<uint8_t> ImageOf(const sim::HiiDatabase& db) {
  UINT8* image = nullptr;
  size_t size = 0;
  EXPECT_EQ(hii_core::WriteImage(&db.Core(), &image, &size), EFI_SUCCESS);
  std::vector<uint8_t> out(image, image + size);
  db.Pool().Free(image);
  return out;
}

nlohmann::ordered_json Document(const sim::HiiDatabase& db) {
  nlohmann::ordered_json sets = nlohmann::ordered_json::array();
  const sim::browser::TextField text = [&db](EFI_HII_HANDLE h, STRING_REF t) {
    return sim::browser::DisplayText(db, u"", h, t);
  };
  const sim::browser::HandleField handle = [](UINT64 v) { return nlohmann::ordered_json(v); };
  for (const sim::HiiHandleInfo& info : db.HandleInfos())
    if (info.has_form_set) sets.push_back(sim::browser::FormSetJson(db, info, text, handle));
  return sets;
}

TEST(DatabaseImage, TheNotebooksBootReadsTheSameAfterARoundTrip) {
  sim::Machine machine{sim::MachineOptions{}};
  sim::Boot& boot = machine.BootDriver();
  sim::HiiDatabase& db = boot.Component<sim::HiiComponent>()->database();
  const std::vector<uint8_t> image = ImageOf(db);

  std::string error;
  const auto copy = sim::ReplayImage(image, sim::PoolHooks::Malloc(), &error);
  ASSERT_TRUE(copy) << error;
  EXPECT_EQ(Document(*copy), Document(db));
  ASSERT_EQ(copy->Handles(), db.Handles());
  for (EFI_HII_HANDLE h : db.Handles()) {
    SCOPED_TRACE(h);
    EXPECT_EQ(copy->CurrentLanguage(h), db.CurrentLanguage(h));
    EXPECT_EQ(copy->VariablePacks(h).size(), db.VariablePacks(h).size());
    for (const sim::HiiLanguage& l : db.Languages(h)) EXPECT_EQ(copy->Strings(h, l.code), db.Strings(h, l.code));
  }
  EXPECT_EQ(ImageOf(*copy).size(), image.size()) << "only the written marks differ";
}

TEST(DatabaseImage, KeepsWhichTextsWereWrittenAndOnlyTheLiveInsertions) {
  CountingPool pool;
  sim::HiiDatabase db(pool.Hooks());
  std::vector<uint8_t> strings = sim::BuildStringGroup(EngFra());
  std::vector<uint8_t> form = sim::BuildIfrPack(SmallFormSetOps());
  PackageList list(&kListGuid, {form.data(), strings.data()});
  EFI_HII_HANDLE h = 0;
  ASSERT_EQ(db.NewPack(list.get(), &h), EFI_SUCCESS);
  STRING_REF token = 6;
  ASSERT_EQ(db.NewString(u"fra", h, &token, u"Ecrit"), EFI_SUCCESS);
  auto add = UpdateBlock({TextOp(1, 1), TextOp(2, 2), TextOp(3, 3)});
  ASSERT_EQ(db.UpdateForm(h, kLabelA, true, reinterpret_cast<EFI_HII_UPDATE_DATA*>(add.data())), EFI_SUCCESS);
  auto remove = UpdateBlock({}, 0, 0, 1);
  ASSERT_EQ(db.UpdateForm(h, kLabelA, false, reinterpret_cast<EFI_HII_UPDATE_DATA*>(remove.data())), EFI_SUCCESS);

  const std::vector<uint8_t> image = ImageOf(db);
  hii_core::ImageHeader header{};
  hii_core::ImageReader records{};
  ASSERT_TRUE(hii_core::OpenImage(image.data(), image.size(), &header, &records));
  hii_core::RecordView record{};
  ASSERT_TRUE(hii_core::NextRecord(&records, &record));
  std::vector<std::pair<std::string, bool>> written;
  for (UINT32 l = 0; l < record.LanguageCount; ++l) {
    hii_core::LanguageView language{};
    ASSERT_TRUE(hii_core::NextLanguage(&record.Body, &language));
    for (UINT32 t = 0; t < record.TokenCount; ++t) {
      hii_core::TokenView text{};
      ASSERT_TRUE(hii_core::NextToken(&record.Body, &text));
      if (text.Written) written.emplace_back(std::string(1, char(language.Code[0])) + std::to_string(t), true);
    }
  }
  EXPECT_EQ(written, (std::vector<std::pair<std::string, bool>>{{"f6", true}}));

  std::string error;
  const auto copy = sim::ReplayImage(image, sim::PoolHooks::Malloc(), &error);
  ASSERT_TRUE(copy) << error;
  const auto label = copy->Label(h, kLabelA);
  ASSERT_EQ(label->inserted.size(), 2u);
  EXPECT_EQ(label->inserted[0].Field("key"), 2u);
  EXPECT_EQ(copy->String(h, 6, u"fra"), u"Ecrit");
  EXPECT_EQ(copy->String(h, 6, u"eng"), u"Text");
  EXPECT_EQ(copy->HandleInfo(h)->package_list_guid, kListGuid);
}

TEST(DatabaseImage, AnImageCutShortOrSpoiltIsRefused) {
  CountingPool pool;
  sim::HiiDatabase db(pool.Hooks());
  std::vector<uint8_t> strings = sim::BuildStringGroup(EngFra());
  std::vector<uint8_t> form = sim::BuildIfrPack(SmallFormSetOps());
  PackageList list(nullptr, {form.data(), strings.data()});
  EFI_HII_HANDLE h = 0;
  ASSERT_EQ(db.NewPack(list.get(), &h), EFI_SUCCESS);
  auto add = UpdateBlock({TextOp(1, 1)});
  ASSERT_EQ(db.UpdateForm(h, kLabelB, true, reinterpret_cast<EFI_HII_UPDATE_DATA*>(add.data())), EFI_SUCCESS);
  const std::vector<uint8_t> image = ImageOf(db);

  for (size_t cut = 0; cut < image.size(); ++cut) {
    SCOPED_TRACE(cut);
    GuardedBytes bytes(std::vector<uint8_t>(image.begin(), image.begin() + ptrdiff_t(cut)));
    std::string error;
    EXPECT_FALSE(sim::ReplayImage({bytes.data(), cut}, sim::PoolHooks::Malloc(), &error));
    EXPECT_FALSE(error.empty());
  }
  std::vector<uint8_t> longer = image;
  longer.push_back(0);
  std::string error;
  EXPECT_FALSE(sim::ReplayImage(longer, sim::PoolHooks::Malloc(), &error));
  EXPECT_NE(error.find("cut short"), std::string::npos) << error;

  std::vector<uint8_t> many_tokens = image;  // the first record's token count, past what it holds
  sim::WriteLe(many_tokens.data() + 24 + 24, 4, 0x10000);
  EXPECT_FALSE(sim::ReplayImage(many_tokens, sim::PoolHooks::Malloc(), &error));
  EXPECT_NE(error.find("token count of 65536"), std::string::npos) << error;

  std::vector<uint8_t> bad_op = image;  // the FORM_SET's length byte: a length of 1
  const std::vector<uint8_t> ops = SmallFormSetOps();
  const auto at = std::search(bad_op.begin(), bad_op.end(), ops.begin(), ops.begin() + 8);
  ASSERT_NE(at, bad_op.end());
  at[1] = 1;
  EXPECT_FALSE(sim::ReplayImage(bad_op, sim::PoolHooks::Malloc(), &error));
  EXPECT_NE(error.find("refuses"), std::string::npos) << error;
}

}  // namespace
