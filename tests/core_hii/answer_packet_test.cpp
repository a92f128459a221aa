// The answer packet of the key-range callbacks (setup/answer_packet.h): a
// 17-byte boot-services pool block whose first character is the letter,
// cleared when it is taken, so that a key that writes no letter is not read
// as one made of the pool's fill.
#include <gtest/gtest.h>

#include "setup/answer_packet.h"
#include "sim/pool.h"
#include "test_firmware.h"

namespace core_hii_test {
namespace {

class AnswerPacketTest : public FirmwareTest {};

TEST_F(AnswerPacketTest, TheBlockIsClearedPoolSoAPacketWithoutALetterReadsAsNone) {
  EFI_HII_CALLBACK_PACKET* packet = nullptr;
  CHAR16* answer = NewAnswerPacket(&packet);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(static_cast<void*>(packet), static_cast<void*>(answer));
  EXPECT_EQ(fw.pool.BlockSize(packet), kAnswerPacketSize);
  // Fresh pool blocks hold the fill byte; the packet holds none of it.
  const auto* bytes = reinterpret_cast<const uint8_t*>(answer);
  for (size_t i = 0; i < kAnswerPacketSize; ++i) EXPECT_EQ(bytes[i], 0) << i << " (fill " << int(sim::Pool::kFillByte) << ")";
  SetAnswerLetter(answer, u'D');
  EXPECT_EQ(answer[0], u'D');
  EXPECT_EQ(answer[1], 0);
  fw.pool.Free(packet);
}

TEST_F(AnswerPacketTest, WithoutRoomInThePoolThereIsNoPacketAndNoLetter) {
  auto* const before = reinterpret_cast<EFI_HII_CALLBACK_PACKET*>(uintptr_t(0x1234));
  EFI_HII_CALLBACK_PACKET* packet = before;
  fw.FailNextAllocation();
  CHAR16* answer = NewAnswerPacket(&packet);
  EXPECT_EQ(answer, nullptr);
  EXPECT_EQ(packet, nullptr) << "the browser is told there is no packet";
  SetAnswerLetter(answer, u'V');  // a null block: nothing happens
}

}  // namespace
}  // namespace core_hii_test
