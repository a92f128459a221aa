// The driver's firmware file: header, checksums and sections of the built
// SetupDriver.ffs, and the packer on hand-made sections.
#include <gtest/gtest.h>

#include "sim/fv/ffs.h"
#include "formsets_generated.h"
#include "payload_reader.h"

namespace {

using payload::Bytes;

// Checks the built firmware file byte by byte, then puts hand-made files through the simulator's
// packer and reader. Sum gives the modulo-256 sum of a half-open byte range and does no bounds
// check, so the header test first asserts that 24 bytes are there. The other tests rely on
// CheckFfsFile, which leaves its reason in Why, and on ParseFfsImage, which turns the bytes into
// files and their sections. The damage tests change copies of one good file, so no change carries
// over into the next case.
uint8_t Sum(const Bytes& B, size_t From, size_t To) {
  uint8_t S = 0;
  for (size_t I = From; I < To; ++I) S = uint8_t(S + B[I]);
  return S;
}

TEST(FirmwareFile, HeaderNamesTheDriverFileAndBothChecksumsHold) {
  const Bytes F = payload::ReadFile(SETUP_FIRMWARE_FILE);
  ASSERT_GE(F.size(), 24u);
  EXPECT_EQ(payload::Guid(F, 0), formsets::kSetupDriverFileGuid);
  EXPECT_EQ(F[18], sim::kFvFileTypeDriver);
  EXPECT_EQ(F[19], sim::kFfsAttribChecksum);
  // The size is a 24-bit little-endian number that counts the header as well, so it must equal the
  // length of the whole file.
  EXPECT_EQ(size_t(F[20]) | size_t(F[21]) << 8 | size_t(F[22]) << 16, F.size());
  EXPECT_EQ(F[23], 0xF8) << "header construction, header valid, data valid under erase polarity 1";
  // Header sums to 0 with State and the file checksum counted as 0.
  EXPECT_EQ(uint8_t(Sum(F, 0, 24) - F[17] - F[23]), 0);
  EXPECT_EQ(uint8_t(Sum(F, 24, F.size()) + F[17]), 0);
}

TEST(FirmwareFile, CarriesTheImageWhenBuiltAndThePayloadAsTheLastSection) {
  const Bytes F = payload::ReadFile(SETUP_FIRMWARE_FILE);
  std::string Why;
  ASSERT_TRUE(sim::CheckFfsFile(F, &Why)) << Why;
  std::vector<sim::FfsFile> Files;
  ASSERT_TRUE(sim::ParseFfsImage(F, Files, &Why)) << Why;
  ASSERT_EQ(Files.size(), 1u);
  const std::vector<sim::FfsSection>& Sections = Files[0].sections;
  ASSERT_GE(Sections.size(), 1u);
  ASSERT_LE(Sections.size(), 2u);
  // The image is optional. With two sections it must come first; with one, that section is the
  // payload, and back() finds the payload either way.
  if (Sections.size() == 2) {
    EXPECT_EQ(Sections[0].type, sim::kSectionPe32);
    ASSERT_GE(Sections[0].data.size(), 2u);
    EXPECT_EQ(Sections[0].data[0], 'M');
    EXPECT_EQ(Sections[0].data[1], 'Z');
  }
  const sim::FfsSection& Last = Sections.back();
  EXPECT_EQ(Last.type, sim::kSectionFreeformSubtypeGuid);
  // What ReadSection hands the driver: the payload, sub-type GUID first.
  EXPECT_EQ(Last.data, payload::ReadFile(SETUP_FORMSETS_PAYLOAD));
}

TEST(FirmwareFile, SectionsStartFourByteAlignedWithZeroPadding) {
  const std::vector<sim::FfsSection> Sections = {{0x10, {'M', 'Z', 1}}, {0x19, {}}, {0x18, {9, 8, 7, 6, 5}}};
  const Bytes F = sim::BuildFfsFile({formsets::kSetupDriverFileGuid, sim::kFvFileTypeDriver, 0, Sections});
  // 24 + (4 + 3) -> pad 1 -> 32 + 4 -> 36 + (4 + 5) = 45.
  ASSERT_EQ(F.size(), 45u);
  EXPECT_EQ(F[24], 7);
  EXPECT_EQ(F[27], 0x10);
  EXPECT_EQ(F[31], 0) << "padding";
  EXPECT_EQ(F[32], 4);
  EXPECT_EQ(F[35], 0x19);
  EXPECT_EQ(F[36], 9);
  EXPECT_EQ(F[39], 0x18);
  std::string Why;
  EXPECT_TRUE(sim::CheckFfsFile(F, &Why)) << Why;
  std::vector<sim::FfsFile> Parsed;
  ASSERT_TRUE(sim::ParseFfsImage(F, Parsed, &Why)) << Why;
  ASSERT_EQ(Parsed.size(), 1u);
  ASSERT_EQ(Parsed[0].sections.size(), 3u);
  // The data must come back without the padding byte, and the empty section must survive as an
  // entry of its own.
  for (size_t I = 0; I < 3; ++I) {
    EXPECT_EQ(Parsed[0].sections[I].type, Sections[I].type);
    EXPECT_EQ(Parsed[0].sections[I].data, Sections[I].data);
  }
}

TEST(FirmwareFile, ReaderRejectsDamagedFiles) {
  const Bytes Good = sim::BuildFfsFile({formsets::kSetupDriverFileGuid, sim::kFvFileTypeDriver, 0, {{0x18, {1, 2, 3, 4}}}});
  struct Damage {
    const char* What;
    size_t At;
    uint8_t Xor;
    const char* Reason;
  };
  // Good is 32 bytes: 24 of file header, 4 of section header and 4 of data, so offset 30 is the
  // third data byte. Flipping 0x10 in the size byte at 24 turns 8 into 24, and 24 + 24 = 48 lies
  // past the end.
  const Damage Cases[] = {
      {"name byte", 3, 0x01, "header checksum"},
      {"file type", 18, 0x01, "header checksum"},
      {"data byte", 30, 0x40, "file checksum"},
      {"section size", 24, 0x10, "section runs past its file"},
  };
  for (const Damage& D : Cases) {
    SCOPED_TRACE(D.What);
    Bytes B = Good;
    B[D.At] ^= D.Xor;
    // Byte 17 counts as 0 in the header sum, so adjusting it does not upset the header checksum.
    if (D.At == 24) B[17] = uint8_t(B[17] - 0x10);  // keep the file checksum right, break only the size
    std::string Why;
    EXPECT_FALSE(sim::CheckFfsFile(B, &Why));
    // Matching the reason proves that the intended check refused the file, not an earlier one.
    EXPECT_NE(Why.find(D.Reason), std::string::npos) << Why;
  }
  Bytes Short = Good;
  // The header still says 32 bytes while only 31 are left.
  Short.pop_back();
  std::string Why;
  EXPECT_FALSE(sim::CheckFfsFile(Short, &Why));
  // Without the checksum attribute the file checksum must be the fixed 0xAA.
  Bytes Unsummed = Good;
  Unsummed[19] = 0;
  Unsummed[16] = uint8_t(Unsummed[16] + sim::kFfsAttribChecksum);  // the header still sums to 0
  // Byte 17 still holds the summed value: the body adds up to 8 + 0x18 + 1 + 2 + 3 + 4 = 0x2A,
  // which makes it 0xD6.
  EXPECT_FALSE(sim::CheckFfsFile(Unsummed, &Why));
  EXPECT_NE(Why.find("0xAA"), std::string::npos) << Why;
  Unsummed[17] = 0xAA;
  EXPECT_TRUE(sim::CheckFfsFile(Unsummed, &Why)) << Why;
  // State bits are outside both checksums: another state still checks.
  Bytes Other = Good;
  Other[23] = 0x07;
  EXPECT_TRUE(sim::CheckFfsFile(Other, &Why)) << Why;
}

}  // namespace
