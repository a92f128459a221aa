// The debug string record: its head, its text and the overflow marker.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "services/guids.h"
#include "format/debug_record.h"

namespace {

constexpr UINT8 kGuardByte = 0xEE;
constexpr size_t kGuard = 16;

// A record buffer of a given size with guard bytes after it; the record
// itself starts filled with the guard byte too, so untouched bytes show.
class DebugRecordTest : public testing::Test {
 protected:
  void Format(size_t Size, const CHAR8* Text, ...) {
    Storage.assign(Size + kGuard, kGuardByte);
    va_list Args;
    va_start(Args, Text);
    DebugFormat(Storage.data(), Size, Text, Args);
    va_end(Args);
    RecordSize = Size;
  }
  // The message as the record's consumer reads it.
  std::string Message() const { return reinterpret_cast<const char*>(Storage.data() + 32); }
  std::string Tail(size_t Count) const {
    return std::string(reinterpret_cast<const char*>(Storage.data() + RecordSize - Count), Count);
  }
  bool GuardIntact() const {
    for (size_t I = RecordSize; I < Storage.size(); ++I)
      if (Storage[I] != kGuardByte) return false;
    return true;
  }
  std::vector<UINT8> Storage;
  size_t RecordSize = 0;
};

const std::string kMarker("... DEBUG BUFFER OVERFLOW!!!\n\0", 30);

TEST_F(DebugRecordTest, HeadDescribesAnEightBitStringAtOffset32) {
  Format(kDebugRecordSize, "value %d of %a\n", UINT64(5), "x");
  UINT16 HeaderSize = 0, Size = 0;
  UINT32 StringType = 0xFFFFFFFF;
  UINT64 TextAddress = 0;
  EFI_GUID Type{};
  std::memcpy(&HeaderSize, &Storage[0], 2);
  std::memcpy(&Size, &Storage[2], 2);
  std::memcpy(&Type, &Storage[4], 16);
  std::memcpy(&StringType, &Storage[20], 4);
  std::memcpy(&TextAddress, &Storage[24], 8);
  EXPECT_EQ(HeaderSize, 20);
  EXPECT_EQ(Size, 12);
  EXPECT_EQ(Type, kStatusCodeStringDataGuid);
  EXPECT_EQ(Type, GuidFromText("92D11080-496F-4D95-BE7E-037488382B0A"));
  EXPECT_EQ(StringType, 0u);
  EXPECT_EQ(TextAddress, reinterpret_cast<uintptr_t>(Storage.data() + 32));
  EXPECT_EQ(Message(), "value 5 of x\n");
  EXPECT_EQ(Storage[32 + 14], kGuardByte);  // nothing written past the terminator
  EXPECT_TRUE(GuardIntact());
}

struct OverflowCase {
  size_t RecordSize;
  size_t TextLength;
  bool Marked;
};

void PrintTo(const OverflowCase& Case, std::ostream* Out) {
  *Out << Case.TextLength << " characters in " << Case.RecordSize << " bytes";
}

class DebugRecordOverflow : public DebugRecordTest,
                            public testing::WithParamInterface<OverflowCase> {};

TEST_P(DebugRecordOverflow, MarkerEndsATextThatFilledItsArea) {
  const OverflowCase& Case = GetParam();
  std::string Text;
  for (size_t I = 0; I < Case.TextLength; ++I) Text.push_back(char('a' + I % 26));
  Format(Case.RecordSize, "%a", Text.c_str());

  const size_t Area = Case.RecordSize - 32;  // text and terminator
  const std::string Kept = Text.substr(0, std::min(Text.size(), Area - 1));
  if (Case.Marked) {
    EXPECT_EQ(Tail(30), kMarker);
    EXPECT_EQ(Message(), Kept.substr(0, Area - 30) + kMarker.substr(0, 29));
  } else {
    EXPECT_EQ(Message(), Kept);
  }
  EXPECT_TRUE(GuardIntact());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DebugRecordOverflow,
    testing::Values(OverflowCase{2048, 3000, true},   // overlong
                    OverflowCase{2048, 2015, true},   // just fitted: still marked
                    OverflowCase{2048, 2014, false},  // one place to spare
                    OverflowCase{2048, 0, false},
                    OverflowCase{62, 40, true},   // the marker is the whole text
                    OverflowCase{62, 29, true},
                    OverflowCase{62, 28, false},
                    OverflowCase{61, 40, false},  // too small for the marker: only cut
                    OverflowCase{40, 100, false},
                    OverflowCase{33, 5, false}));  // room for the terminator alone

TEST_F(DebugRecordTest, MarkedTextEndsAtTheLastByte) {
  Format(100, "%a", std::string(200, 'x').c_str());
  EXPECT_EQ(Storage[99], 0);
  EXPECT_EQ(Storage[98], '\n');
  EXPECT_EQ(Message(), std::string(100 - 32 - 30, 'x') + "... DEBUG BUFFER OVERFLOW!!!\n");
}

TEST_F(DebugRecordTest, NullFormatLeavesAnEmptyText) {
  Format(100, nullptr);
  EXPECT_EQ(Message(), "");
  EXPECT_EQ(Tail(30), kMarker);
}

TEST_F(DebugRecordTest, BufferWithoutRoomForHeadAndTerminatorIsLeftAlone) {
  Format(32, "x");
  for (size_t I = 0; I < 32; ++I) EXPECT_EQ(Storage[I], kGuardByte) << I;
  EXPECT_TRUE(GuardIntact());
}

}  // namespace
