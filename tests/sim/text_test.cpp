// The simulator's text helpers that the variable store's file is written with.
#include <gtest/gtest.h>

#include "services/guid_text.h"
#include "sim/text.h"

namespace {

TEST(SimText, GuidInRegistryFormUpperCaseWithLeadingZeros) {
  EXPECT_EQ(sim::GuidToText(GuidFromText("8be4df61-93ca-11d2-aa0d-00e098032b8c")),
            "8BE4DF61-93CA-11D2-AA0D-00E098032B8C");
  const EFI_GUID small = GuidFromText("00000001-0002-0003-0405-060708090A0B");
  EXPECT_EQ(sim::GuidToText(small), "00000001-0002-0003-0405-060708090A0B");
  EXPECT_EQ(sim::ParseGuid(sim::GuidToText(small)), small);
}

TEST(SimText, HexOfBytesRoundTrips) {
  const std::vector<uint8_t> bytes = {0x00, 0x0F, 0xA5, 0xFF};
  EXPECT_EQ(sim::ToHex(bytes), "000fa5ff");
  EXPECT_EQ(sim::ToHex({}), "");
  EXPECT_EQ(sim::ParseHex(sim::ToHex(bytes)), bytes);
}

}  // namespace
