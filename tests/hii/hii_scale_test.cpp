// A form set grown the way the log pages grow it: tens of thousands of new
// tokens and inserted lines. Checks the results, not the time taken.
#include <gtest/gtest.h>

#include "hii_test_support.h"

using namespace hii_test;

namespace {

// Registers a small form set with two languages, adds 50000 strings and then inserts 20000 TEXT
// lines, alternating between two labels. The tokens returned by NewString become the texts of the
// lines, so both the numbering and the order of insertion can be checked by arithmetic. Clearing
// one label at the end must leave the other label's lines and the registered op-codes in place.
TEST(HiiScale, FiftyThousandStringsAndTwentyThousandLines) {
  CountingPool pool;
  sim::HiiDatabase db(pool.Hooks());
  EFI_HII_PROTOCOL* hii = db.Protocol();
  std::vector<uint8_t> strings = sim::BuildStringGroup(EngFra());
  std::vector<uint8_t> form = sim::BuildIfrPack(SmallFormSetOps());
  PackageList list(&kFormSetGuid, {form.data(), strings.data()});
  EFI_HII_HANDLE h = 0;
  ASSERT_EQ(hii->NewPack(hii, list.get(), &h), EFI_SUCCESS);

  constexpr int kStrings = 50000, kLines = 20000;
  std::vector<STRING_REF> tokens;
  tokens.reserve(kStrings);
  for (int i = 0; i < kStrings; ++i) {
    const std::u16string text = u"entry " + std::u16string(1, char16_t(u'A' + i % 26));
    STRING_REF t = 0;
    // The blank language stores the text in both languages, which the French lookup below relies
    // on.
    ASSERT_EQ(hii->NewString(hii, u"   ", h, &t, text.c_str()), EFI_SUCCESS);
    tokens.push_back(t);
  }
  // EngFra fills tokens 0 to 7, so the first new one is 8 and the last 50007, which still fits a
  // 16-bit STRING_REF.
  for (int i = 0; i < kStrings; ++i) ASSERT_EQ(tokens[i], 8 + i) << "tokens are handed out in order";

  std::vector<uint8_t> block(256, 0);
  auto* data = reinterpret_cast<EFI_HII_UPDATE_DATA*>(block.data());
  data->DataCount = 1;
  for (int i = 0; i < kLines; ++i) {
    const std::vector<uint8_t> op = TextOp(tokens[i], UINT16(i));
    // The same block is overwritten for each line, so the database must have copied the op-code
    // before UpdateForm returned; otherwise the lines checked below would all look like the last
    // one.
    std::copy(op.begin(), op.end(), block.begin() + sizeof(EFI_HII_UPDATE_DATA));
    ASSERT_EQ(hii->UpdateForm(hii, h, i % 2 ? kLabelB : kLabelA, 1, data), EFI_SUCCESS);
  }

  EXPECT_EQ(db.TokenCount(h), size_t(8 + kStrings));
  // 12345 % 26 is 21, so this is "entry V".
  EXPECT_EQ(db.String(h, tokens[12345], u"fra"), u"entry " + std::u16string(1, char16_t(u'A' + 12345 % 26)));
  CHAR16 buffer[16];
  UINTN length = sizeof buffer;
  ASSERT_EQ(hii->GetString(hii, h, tokens.back(), 1, nullptr, &length, buffer), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(buffer), u"entry " + std::u16string(1, char16_t(u'A' + (kStrings - 1) % 26)));

  const auto a = db.Label(h, kLabelA), b = db.Label(h, kLabelB);
  ASSERT_EQ(a->inserted.size(), size_t(kLines / 2));
  ASSERT_EQ(b->inserted.size(), size_t(kLines / 2));
  for (int i = 0; i < kLines / 2; ++i) {
    // Even i went to label A and odd i to label B, each kept in call order: for i = 3, A holds key
    // 6 and B the text of tokens[7], which is 15.
    ASSERT_EQ(a->inserted[i].Field("key"), UINT64(2 * i));
    ASSERT_EQ(b->inserted[i].Field("text"), UINT64(tokens[2 * i + 1]));
  }
  const auto ops = db.OpCodes(h);
  ASSERT_EQ(ops.size(), size_t(8 + kLines));
  // Indexes 0 to 3 are FORM_SET, FORM, SUBTITLE and label A. Its 10000 lines follow from 4, which
  // moves the registered TEXT from 4 to 10004.
  EXPECT_EQ(ops[4].Field("key"), 0u);
  EXPECT_EQ(ops[4 + kLines / 2].Field("text"), 6u) << "the registered TEXT follows label A's lines";

  std::vector<uint8_t> clear(22, 0);
  // Removing at label A takes the count from 20008 to 10008: its inserted lines go, but not the
  // registered TEXT that follows them.
  ASSERT_EQ(hii->UpdateForm(hii, h, kLabelA, 0, reinterpret_cast<EFI_HII_UPDATE_DATA*>(clear.data())),
            EFI_SUCCESS);
  EXPECT_EQ(db.OpCodes(h).size(), size_t(8 + kLines / 2));
}

}  // namespace
