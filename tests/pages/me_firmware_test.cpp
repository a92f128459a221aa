// Management-engine firmware: the version and state texts of every form
// set, from "MeInfoSetup" as the engine's platform driver leaves it.
#include "page_test_support.h"

using page_test::PageBoot;

namespace {

constexpr STRING_REF kVersion = 713;
constexpr STRING_REF kState = 704;

// The state goes into the JSON as it is, so a number is passed plain and a name needs its own
// quotes inside the string. The default version prints as "6.0.30.1146".
std::string MePatch(const std::string& state, const std::string& version = "[6, 0, 30, 1146]") {
  return R"({"me_firmware": {"state": )" + state + R"(, "version": )" + version + "}}";
}

TEST(MeFirmwarePage, EveryFormSetShowsTheVersionAndStateOfTheBuiltInNotebook) {
  PageBoot b;
  for (UINT16 c : {1, 2, 32}) {
    EXPECT_EQ(b.Text(c, kVersion), "6.0.30.1146") << "class " << c;
    EXPECT_EQ(b.Text(c, kState), "Normal") << "class " << c;
  }
  // The pages without the lines get the same two writes.
  for (UINT16 c : {4, 8, 16}) EXPECT_EQ(b.MaybeText(c, kVersion), "6.0.30.1146") << "class " << c;
}

// 5 has the last word of its own, and higher states such as 6 and 200 fall back to it.
TEST(MeFirmwarePage, EachStateShowsItsWordAndEveryOtherStateTheLastOne) {
  const std::pair<const char*, const char*> cases[] = {
      {"0", "Reset"},    {"1", "Initializing"}, {"2", "Recovery"}, {"3", "Test Mode"},
      {"4", "Disabled"}, {"5", "Normal"},       {"6", "Normal"},   {"200", "Normal"},
  };
  for (const auto& [state, word] : cases) {
    PageBoot b(MePatch(state));
    EXPECT_EQ(b.Text(2, kState), word) << "state " << state;
  }
}

TEST(MeFirmwarePage, VersionNumbersArePrintedWholeAndUnsigned) {
  PageBoot b(MePatch("\"normal\"", R"(["0xFFFFFFFF", "0x80000000", 0, 2147483647])"));
  EXPECT_EQ(b.Text(1, kVersion), "4294967295.2147483648.0.2147483647");
}

// "MeInfoSetup" stored by the profile itself, with the engine's driver absent.
std::string StoredRecord(const std::string& hex) {
  // The engine's driver is removed so that it cannot replace the stored record with its own.
  return R"({"me_firmware": null, "variables": [{"name": "MeInfoSetup",
            "guid": "78259433-7B6D-4DB3-9AE8-36C4C2C3A17D", "attributes": 6, "data": ")" +
         hex + R"("}]})";
}

TEST(MeFirmwarePage, AMissingOrOversizedRecordWritesNothingAndAShortOneReadsAsZeros) {
  PageBoot missing(R"({"me_firmware": null})");
  EXPECT_EQ(missing.Text(2, kVersion), "Unknown");
  EXPECT_EQ(missing.Text(2, kState), "Unknown");

  // This is 21 bytes, one more than the record holds, so the read fails and both texts keep the
  // form set's "Unknown".
  PageBoot oversized(StoredRecord("04000000 06000000 00000000 1e000000 7a040000 00"));
  EXPECT_EQ(oversized.Text(2, kVersion), "Unknown");
  EXPECT_EQ(oversized.Text(2, kState), "Unknown");

  // Five little-endian 32-bit numbers, the state first and then the version: 04 is "Disabled", 1e
  // is 30 and 7a04 is 0x047A, or 1146.
  PageBoot exact(StoredRecord("04000000 06000000 00000000 1e000000 7a040000"));
  EXPECT_EQ(exact.Text(2, kVersion), "6.0.30.1146");
  EXPECT_EQ(exact.Text(2, kState), "Disabled");

  // Eight bytes hold just the state 3 and the first version number 7. The other three print as 0.
  PageBoot short_record(StoredRecord("03000000 07000000"));
  EXPECT_EQ(short_record.Text(2, kVersion), "7.0.0.0");
  EXPECT_EQ(short_record.Text(2, kState), "Test Mode");
}

}  // namespace
