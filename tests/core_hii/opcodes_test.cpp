// Op-code builders and the form updates that hand them to UpdateForm.
#include <gtest/gtest.h>

#include "forms/opcodes.h"
#include "test_firmware.h"
#include "test_packs.h"

namespace core_hii_test {
namespace {

// ---- Builders ---------------------------------------------------------------

constexpr uint8_t kSentinel = 0xCC;

// A builder call with its arguments bound, and the complete byte image it must leave in the
// buffer.
struct BuilderCase {
  const char* title;
  std::function<EFI_STATUS(VOID*)> build;
  Bytes expected;
};

void PrintTo(const BuilderCase& c, std::ostream* os) { *os << c.title; }

class BuilderTest : public ::testing::TestWithParam<BuilderCase> {};

TEST_P(BuilderTest, WritesExactlyTheOpCode) {
  const BuilderCase& c = GetParam();
  // Eight sentinel bytes follow the expected op-code, so a builder that writes past its own length
  // changes them and fails the last check.
  Bytes buffer(c.expected.size() + 8, kSentinel);
  EXPECT_EQ(c.build(buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + c.expected.size()), c.expected);
  EXPECT_EQ(Bytes(buffer.begin() + c.expected.size(), buffer.end()), Bytes(8, kSentinel));
}

// The leading pointer of the first choice is not null on purpose. None of its bytes may show up in
// the nine bytes of the option, which are built from the four numbers behind it.
const OneOfChoice kTwoChoices[] = {
    {reinterpret_cast<VOID*>(0x1122334455667788), 0x0301, 0x0000, 0x01, 0x0A0B},
    {nullptr, 0x0302, 0x00FF, 0x10, 0x0000},
};

// Each op-code starts with its number and its length, then 16-bit fields with the low byte first.
// The arguments use distinct bytes where the order matters: the text builder's third argument,
// 0x9ABC, is stored first, ahead of 0x1234 and 0x5678, while the goto builder keeps the order of
// its arguments. A one-of question is a run of op-codes, and its closing one is written even
// without choices. 0x070F is the 1807 used in decimal elsewhere.
INSTANTIATE_TEST_SUITE_P(
    Builders, BuilderTest,
    ::testing::Values(
        BuilderCase{"Text",
                    [](VOID* b) { return CreateTextOpCode(0x1234, 0x5678, 0x9ABC, 0x04, 0xDEF0, b); },
                    {0x03, 11, 0xBC, 0x9A, 0x34, 0x12, 0x78, 0x56, 0x04, 0xF0, 0xDE}},
        BuilderCase{"Goto",
                    [](VOID* b) { return CreateGotoOpCode(0x0102, 0x0304, 0x0506, 0x07, 0x0809, b); },
                    {0x0F, 11, 0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x07, 0x09, 0x08}},
        BuilderCase{"Hidden", [](VOID* b) { return CreateHiddenOpCode(0x00DE, 0x001D, b); },
                    {0x0C, 6, 0xDE, 0x00, 0x1D, 0x00}},
        BuilderCase{"OneOfWithTwoChoices",
                    [](VOID* b) { return CreateOneOfOpCode(0x070F, 2, 0x1111, 0x2222, kTwoChoices, 2, b); },
                    {0x05, 9, 0x0F, 0x07, 2, 0x11, 0x11, 0x22, 0x22,        // ONE_OF
                     0x09, 9, 0x01, 0x03, 0x00, 0x00, 0x01, 0x0B, 0x0A,     // first option
                     0x09, 9, 0x02, 0x03, 0xFF, 0x00, 0x10, 0x00, 0x00,     // second option
                     0x10, 2}},                                             // END_ONE_OF
        BuilderCase{"OneOfWithoutChoices",
                    [](VOID* b) { return CreateOneOfOpCode(1807, 1, 5, 6, nullptr, 0, b); },
                    {0x05, 9, 0x0F, 0x07, 1, 5, 0, 6, 0, 0x10, 2}},
        BuilderCase{"OneOfOfWidthZero",
                    [](VOID* b) { return CreateOneOfOpCode(1, 0, 2, 3, nullptr, 0, b); },
                    {0x05, 9, 1, 0, 0, 2, 0, 3, 0, 0x10, 2}}),
    [](const auto& info) { return std::string(info.param.title); });

// The width has to be checked before the first byte is stored. Otherwise a refused call would
// leave half an op-code behind in the caller's block. Widths 0, 1 and 2 are accepted by the
// builder cases above.
TEST(CreateOneOfOpCodeTest, WidthAboveTwoIsRefusedWithNothingWritten) {
  for (UINT8 width : {UINT8(3), UINT8(4), UINT8(255)}) {
    Bytes buffer(64, kSentinel);
    EXPECT_EQ(CreateOneOfOpCode(1, width, 2, 3, kTwoChoices, 2, buffer.data()), EFI_DEVICE_ERROR);
    EXPECT_EQ(buffer, Bytes(64, kSentinel)) << "width " << int(width);
  }
}

// ---- Updates ----------------------------------------------------------------

constexpr EFI_FORM_LABEL kLabel = 0x2000;

class UpdateTest : public FirmwareTest {
 protected:
  // The form has two labels, so an update can be aimed at one and looked up there by number.
  void SetUp() override { handle_ = fw.RegisterPacks({FormPack(kSetupVariableGuid, 1, {kLabel, 0x3000}), EnglishGroup()}); }

  // Header bytes of an update: FormSetUpdate 0, handle 0, FormUpdate 0, FormValue 0, DataCount.
  static Bytes Header(UINT16 count) {
    // Fourteen header bytes with the count of op-codes in the last two, low byte first. Header(4)
    // is twelve zeros, then 4 and 0.
    Bytes h(14, 0);
    h[12] = uint8_t(count);
    h[13] = uint8_t(count >> 8);
    return h;
  }
  // The length is limited to what was captured, so a block that is too short gives a failed
  // comparison and not a read past its end.
  static Bytes Block(const UpdateFormCall& call, size_t length) {
    return Bytes(call.block.begin(), call.block.begin() + std::min(length, call.block.size()));
  }
  // A label that does not exist gives the same empty list as a label with nothing inserted. Tests
  // that expect emptiness therefore check the status of the update as well.
  std::vector<sim::OpCodeView> Inserted(EFI_FORM_LABEL label) const {
    auto view = fw.hii.Label(handle_, label);
    return view ? view->inserted : std::vector<sim::OpCodeView>{};
  }

  EFI_HII_HANDLE handle_ = 0;
};

TEST_F(UpdateTest, InsertTextAtLabel) {
  EXPECT_EQ(InsertTextAtLabel(0x11, 0x22, 0x33, kLabel, handle_, Hii()), EFI_SUCCESS);
  ASSERT_EQ(fw.updates.size(), 1u);
  const UpdateFormCall& call = fw.updates[0];
  EXPECT_EQ(call.handle, handle_);
  EXPECT_EQ(call.label, kLabel);
  EXPECT_TRUE(call.add_data);
  // The block size is the size handed to UpdateForm, not the bytes in use: here 14 + 11 = 25 of
  // 256 are filled. The receiver has to go by DataCount.
  EXPECT_EQ(call.block_size, 256u);
  Bytes expected = Header(1);
  // The third argument, 0x33, comes first in the op-code, as in the text builder. The flags and
  // key, which this call does not take, are zero.
  sim::Append(expected, Bytes{0x03, 11, 0x33, 0, 0x11, 0, 0x22, 0, 0, 0, 0});
  EXPECT_EQ(Block(call, expected.size()), expected);
  ASSERT_EQ(Inserted(kLabel).size(), 1u);
  EXPECT_EQ(Inserted(kLabel)[0].Field("text"), 0x11u);
}

TEST_F(UpdateTest, InsertGotoAtLabel) {
  EXPECT_EQ(InsertGotoAtLabel(0x0042, 0x44, 0x55, kLabel, handle_, Hii()), EFI_SUCCESS);
  ASSERT_EQ(fw.updates.size(), 1u);
  const UpdateFormCall& call = fw.updates[0];
  EXPECT_TRUE(call.add_data);
  // A goto gets a smaller block of 48 bytes, which still holds the 25 bytes of header and op-code.
  EXPECT_EQ(call.block_size, 48u);
  Bytes expected = Header(1);
  sim::Append(expected, Bytes{0x0F, 11, 0x42, 0, 0x44, 0, 0x55, 0, 0, 0, 0});
  EXPECT_EQ(Block(call, expected.size()), expected);
  ASSERT_EQ(Inserted(kLabel).size(), 1u);
  EXPECT_EQ(Inserted(kLabel)[0].Field("form_id"), 0x42u);
}

TEST_F(UpdateTest, InsertOneOfAtLabelCountsTheChoicesAndBothEnds) {
  EXPECT_EQ(InsertOneOfAtLabel(1807, 0x61, 0x62, kLabel, kTwoChoices, 2, handle_, Hii()), EFI_SUCCESS);
  ASSERT_EQ(fw.updates.size(), 1u);
  const UpdateFormCall& call = fw.updates[0];
  EXPECT_EQ(call.block_size, 256u);
  // Four op-codes: the question, its two options and the closing one. A count without the two ends
  // would cut the question off before END_ONE_OF.
  Bytes expected = Header(4);
  sim::Append(expected, Bytes{0x05, 9, 0x0F, 0x07, 1, 0x61, 0, 0x62, 0});
  EXPECT_EQ(Block(call, expected.size()), expected);
  EXPECT_EQ(Inserted(kLabel).size(), 4u);
}

TEST_F(UpdateTest, ChoiceQuestionWithoutChoicesStillHasBothEnds) {
  EXPECT_EQ(InsertOneOfAtLabel(1807, 0x61, 0x62, kLabel, nullptr, 0, handle_, Hii()), EFI_SUCCESS);
  ASSERT_EQ(fw.updates.size(), 1u);
  // The smallest valid question has a count of 2. The choice pointer is null here, so it must not
  // be read when the number of choices is 0.
  Bytes expected = Header(2);
  sim::Append(expected, Bytes{0x05, 9, 0x0F, 0x07, 1, 0x61, 0, 0x62, 0, 0x10, 2});
  EXPECT_EQ(Block(fw.updates[0], expected.size()), expected);
  const auto inserted = Inserted(kLabel);
  ASSERT_EQ(inserted.size(), 2u);
  EXPECT_EQ(inserted[0].Number(), ifr::ONE_OF);
  EXPECT_EQ(inserted[1].Number(), ifr::END_ONE_OF);
}

// The limit follows from the 256-byte block. With 25 choices it needs 14 + 9 + 25 * 9 + 2 = 250
// bytes; one more choice makes 259. Changing the block size or an op-code length moves this limit.
TEST_F(UpdateTest, TwentyFiveChoicesFitTheBlockAndTwentySixAreRefused) {
  std::vector<OneOfChoice> choices(26);
  // Text tokens count up from 100, so the token found in the last option tells which choice was
  // written there.
  for (size_t i = 0; i < choices.size(); ++i) choices[i] = {nullptr, UINT16(100 + i), UINT16(i), 0, 0};
  EXPECT_EQ(InsertOneOfAtLabel(1807, 1, 2, kLabel, choices.data(), 25, handle_, Hii()), EFI_SUCCESS);
  ASSERT_EQ(fw.updates.size(), 1u);
  EXPECT_EQ(fw.updates[0].block[12], 27);
  EXPECT_EQ(Inserted(kLabel).size(), 27u);
  // The last option and END_ONE_OF end inside the block.
  EXPECT_EQ(fw.updates[0].block[14 + 9 + 24 * 9 + 2], 100 + 24);
  // Offset 248 is where the closing op-code starts, after the header, the question and 25 options.
  EXPECT_EQ(fw.updates[0].block[14 + 9 + 25 * 9], 0x10);

  // Unchanged pool attempts show that the refusal comes before any allocation, so there is no
  // block to free on that path.
  const uint64_t attempts = fw.pool.Stats().attempts;
  EXPECT_EQ(InsertOneOfAtLabel(1807, 1, 2, kLabel, choices.data(), 26, handle_, Hii()), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(fw.updates.size(), 1u);
  EXPECT_EQ(fw.pool.Stats().attempts, attempts);
}

TEST_F(UpdateTest, HiddenKeysAreSixUpdatesInOrder) {
  // A key of 0 must not shorten the sequence; the fifth update is sent even though it then equals
  // the four before it.
  for (UINT16 key : {UINT16(0x0456), UINT16(0)}) {
    SCOPED_TRACE(key);
    fw.updates.clear();
    EXPECT_EQ(InsertHiddenKeysAtLabel(key, 0x3000, handle_, Hii()), EFI_SUCCESS);
    ASSERT_EQ(fw.updates.size(), 6u);
    // Value and key of the hidden op-code in each update. The caller's key appears in the fifth,
    // and the sixth is the same fixed pair whatever the key.
    const UINT16 values[6][2] = {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, key}, {0xDE, 0x1D}};
    for (size_t i = 0; i < 6; ++i) {
      SCOPED_TRACE(i);
      const UpdateFormCall& call = fw.updates[i];
      EXPECT_EQ(call.label, 0x3000);
      EXPECT_TRUE(call.add_data);
      EXPECT_EQ(call.block_size, 256u);
      Bytes expected = Header(1);
      sim::Append(expected, Bytes{0x0C, 6, uint8_t(values[i][0]), uint8_t(values[i][0] >> 8),
                                  uint8_t(values[i][1]), uint8_t(values[i][1] >> 8)});
      EXPECT_EQ(Block(call, expected.size()), expected);
    }
  }
  // Clearing the captured updates did not touch the form, so the six op-codes of both rounds are
  // at the label.
  EXPECT_EQ(Inserted(0x3000).size(), 12u);
}

TEST_F(UpdateTest, HiddenKeysReturnTheSixthStatus) {
  // The index counts from 0, so 5 is the sixth update. The first five fail with another error,
  // which shows both that a failure does not end the sequence and that the earlier statuses are
  // dropped.
  fw.update_form_status = [](size_t i) { return i == 5 ? EFI_NOT_FOUND : EFI_DEVICE_ERROR; };
  EXPECT_EQ(InsertHiddenKeysAtLabel(7, kLabel, handle_, Hii()), EFI_NOT_FOUND);
  EXPECT_EQ(fw.updates.size(), 6u);

  fw.updates.clear();
  // The reverse case: five failed updates are reported as success when the last one works.
  fw.update_form_status = [](size_t i) { return i == 5 ? EFI_SUCCESS : EFI_DEVICE_ERROR; };
  EXPECT_EQ(InsertHiddenKeysAtLabel(7, kLabel, handle_, Hii()), EFI_SUCCESS);
  EXPECT_EQ(fw.updates.size(), 6u);
}

TEST_F(UpdateTest, ClearLabelIsARemovalWithAnEmptyHeader) {
  // Something must be at the label first, or the empty label at the end would prove nothing.
  ASSERT_EQ(InsertTextAtLabel(1, 2, 3, kLabel, handle_, Hii()), EFI_SUCCESS);
  EXPECT_EQ(ClearLabel(kLabel, handle_, Hii()), EFI_SUCCESS);
  ASSERT_EQ(fw.updates.size(), 2u);
  const UpdateFormCall& call = fw.updates[1];
  EXPECT_EQ(call.label, kLabel);
  // Removal is chosen by the add flag and not by the contents of the block, whose header is all
  // zeros with a DataCount of 0.
  EXPECT_FALSE(call.add_data);
  EXPECT_EQ(call.block_size, 22u);
  EXPECT_EQ(Block(call, 14), Header(0));
  EXPECT_TRUE(Inserted(kLabel).empty());
}

// Errors from UpdateForm reach the caller unchanged: a missing label and a missing handle keep
// their different codes.
TEST_F(UpdateTest, UpdateFormStatusIsReturned) {
  EXPECT_EQ(InsertTextAtLabel(1, 2, 3, 0x7777, handle_, Hii()), EFI_NOT_FOUND);  // no such label
  EXPECT_EQ(ClearLabel(0x7777, handle_, Hii()), EFI_NOT_FOUND);
  EXPECT_EQ(InsertGotoAtLabel(1, 2, 3, kLabel, 0x4444, Hii()), EFI_INVALID_PARAMETER);  // no such handle
}

// Each function must check its block before filling it. The hidden keys are the telling case: one
// failed allocation leaves none of the six updates sent, so the sequence does not go on after it.
TEST_F(UpdateTest, AllocationFailureSkipsUpdateForm) {
  struct Case {
    const char* title;
    std::function<EFI_STATUS()> update;
  };
  const Case cases[] = {
      {"text", [&] { return InsertTextAtLabel(1, 2, 3, kLabel, handle_, Hii()); }},
      {"goto", [&] { return InsertGotoAtLabel(1, 2, 3, kLabel, handle_, Hii()); }},
      {"one of", [&] { return InsertOneOfAtLabel(1, 2, 3, kLabel, kTwoChoices, 2, handle_, Hii()); }},
      {"hidden", [&] { return InsertHiddenKeysAtLabel(1, kLabel, handle_, Hii()); }},
      {"clear", [&] { return ClearLabel(kLabel, handle_, Hii()); }},
      {"repoint", [&] { return RepointFormCallback(nullptr, handle_, Hii()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // The failure covers the next allocation, so it is armed again for each function.
    fw.FailNextAllocation();
    EXPECT_EQ(c.update(), EFI_OUT_OF_RESOURCES);
    EXPECT_TRUE(fw.updates.empty());
  }
}

}  // namespace
}  // namespace core_hii_test
