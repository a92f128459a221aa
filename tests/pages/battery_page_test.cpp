// Battery page: the presence bytes of "Setup", and the texts keys 1 to 21
// write from BatteryInfoProtocol when the browser calls them.
#include "in_process_driver.h"
#include "page_test_support.h"
#include "pages/battery_page.h"

using page_test::PageBoot;

namespace {

// Byte offsets in the "Setup" variable, one for each of the two batteries.
constexpr size_t kPresent0 = 1899, kPresent1 = 1900;
// String tokens of the page's texts, which the keys rewrite and the tests read back.
constexpr STRING_REF kCount = 1190, kAdapter = 1187;
constexpr STRING_REF kCharge0 = 1192, kState0 = 1194, kHealth0 = 1196;
constexpr STRING_REF kCharge1 = 1198, kState1 = 1200, kHealth1 = 1202;
// The text these strings have before a key writes them, so finding it afterwards means that
// nothing was written.
constexpr const char* kUntouched = "Select to Refresh";

// Wraps the fields into a profile patch: "present_mask": 1 becomes {"battery": {"present_mask":
// 1}}.
std::string BatteryPatch(const std::string& fields) { return R"({"battery": {)" + fields + "}}"; }

TEST(BatteryPage, ThePresentMaskSetsBothPresenceBytes) {
  struct Case {
    const char* mask;
    uint8_t first, second;
  };
  // Bit 0 stands for the first battery and bit 1 for the second. Mask 255 shows that higher bits
  // change nothing and that the bytes are stored as 1.
  for (const Case& c : {Case{"0", 0, 0}, Case{"1", 1, 0}, Case{"2", 0, 1}, Case{"3", 1, 1}, Case{"255", 1, 1}}) {
    PageBoot b(BatteryPatch(std::string(R"("present_mask": )") + c.mask));
    b.Reboot();
    EXPECT_EQ(b.Setup()[kPresent0], c.first) << "mask " << c.mask;
    EXPECT_EQ(b.Setup()[kPresent1], c.second) << "mask " << c.mask;
  }
}

// The keys, through KeyRangeDispatch as the main page's key-range interface
// calls them, on a normal start of the machine the patch describes.
class BatteryKeys {
 public:
  explicit BatteryKeys(const std::string& patch) : b(patch), driver(b.Reboot()) {
    // Runs the initialiser in this program, so the key ranges it registers are the ones that
    // DriverKeyRanges and Dispatch see here.
    driver.Call([&] { BatteryPageInit(b.Handle(1), 1); });
  }
  // Presses one key, then reads the string as it stands afterwards, whether or not the key wrote
  // it.
  std::string Key(UINT16 key, STRING_REF token) {
    EXPECT_EQ(driver.Dispatch(key, working), 0) << "key " << key << " answers with no packet";
    return b.Text(1, token);
  }

  // Declared before driver, which is built from b.Reboot(): members are initialised in the order
  // of their declaration.
  PageBoot b;
  page_test::InProcessDriver driver;
  std::vector<uint8_t> working = std::vector<uint8_t>(page_test::kSetupSize, 0);
};

TEST(BatteryPage, TheInitialiserRegistersKeys1To21OnlyWithTheBatteryService) {
  BatteryKeys keys("");
  ASSERT_EQ(DriverKeyRanges().Count, 1u);
  EXPECT_EQ(DriverKeyRanges().Slots[0].FirstKey, 1u);
  EXPECT_EQ(DriverKeyRanges().Slots[0].LastKey, 21u);

  BatteryKeys without(R"({"battery": null})");
  EXPECT_EQ(DriverKeyRanges().Count, 0u);
  // With no range registered the key reaches no handler, yet Dispatch still answers 0 and the text
  // stays.
  EXPECT_EQ(without.Key(1, kCount), kUntouched);
}

TEST(BatteryPage, Key1CountsTheFirstTwoBitsOfTheMask) {
  // Bit 2 is not counted: mask 7 gives 2, not 3, and mask 4 gives 0.
  for (auto [mask, count] : {std::pair<const char*, const char*>{"2", "1"}, {"3", "2"}, {"7", "2"}, {"4", "0"}}) {
    BatteryKeys keys(BatteryPatch(std::string(R"("present_mask": )") + mask));
    EXPECT_EQ(keys.Key(1, kCount), count) << "mask " << mask;
  }
}

TEST(BatteryPage, Key2ShowsTheRatingOrTheFormSetsTextForNoRating) {
  EXPECT_EQ(BatteryKeys(BatteryPatch(R"("adapter": {"watts": 65})")).Key(2, kAdapter), "65W");
  EXPECT_EQ(BatteryKeys(BatteryPatch(R"("adapter": {"watts": 0})")).Key(2, kAdapter), "No Rating Reported");
  EXPECT_EQ(BatteryKeys(BatteryPatch(R"("adapter": null)")).Key(2, kAdapter), kUntouched);
}

TEST(BatteryPage, StateWordsFollowTheStateFlags) {
  struct Case {
    const char* flags;
    const char* word;
  };
  // Bit 0 means present, and without it the other bits do not matter: 0x0C is Not Installed. Then
  // 4 is discharging and 8 charging, and 0x0D, which has both, shows that charging wins.
  for (const Case& c : {Case{"0", "Not Installed"}, Case{"\"0x0C\"", "Not Installed"}, Case{"1", "Idle"},
                        Case{"5", "Discharging"}, Case{"9", "Charging"}, Case{"\"0x0D\"", "Charging"}}) {
    const std::string battery = std::string(R"({"charge": 50, "state": )") + c.flags + "}";
    // Both batteries get the same record, so keys 3 and 19 must give the same word, each in its
    // own string.
    BatteryKeys keys(BatteryPatch(R"("batteries": [)" + battery + "," + battery + "]"));
    EXPECT_EQ(keys.Key(3, kState0), c.word) << "flags " << c.flags;
    EXPECT_EQ(keys.Key(19, kState1), c.word) << "flags " << c.flags;
  }
}

TEST(BatteryPage, HealthWordsFollowTheFaultFirstThenTheHealthCode) {
  struct Case {
    const char* fault;
    const char* health;
    const char* word;
  };
  // A fault other than 0 decides the word even when the health is good: 5 with health 1 is
  // Overheated, and 9, which has no word of its own, is Unknown. With fault 0 the health code
  // decides, and 7 gives Service Required.
  for (const Case& c : {Case{"5", "1", "Overheated"}, Case{"6", "2", "Cell Failure"}, Case{"9", "1", "Unknown"},
                        Case{"0", "0", "Unknown"}, Case{"0", "1", "Good"}, Case{"0", "2", "Fair"},
                        Case{"0", "3", "Poor"}, Case{"0", "7", "Service Required"}}) {
    const std::string battery =
        std::string(R"({"health": )") + c.health + R"(, "fault": )" + c.fault + "}";
    BatteryKeys keys(BatteryPatch(R"("batteries": [)" + battery + "," + battery + "]"));
    EXPECT_EQ(keys.Key(4, kHealth0), c.word) << "fault " << c.fault << " health " << c.health;
    EXPECT_EQ(keys.Key(20, kHealth1), c.word) << "fault " << c.fault << " health " << c.health;
  }
}

TEST(BatteryPage, ChargeKeysShowThePercentOfTheirBattery) {
  BatteryKeys keys(BatteryPatch(R"("batteries": [{"charge": 100}, {"charge": 7}])"));
  EXPECT_EQ(keys.Key(5, kCharge0), "100 %");
  EXPECT_EQ(keys.Key(21, kCharge1), "7 %");
}

// A mask that names a battery the service has no record of: the keys of
// that battery write nothing.
TEST(BatteryPage, ABatteryWithoutRecordWritesNothing) {
  // The explicit mask claims two batteries while the list holds one, so the count and the records
  // disagree.
  BatteryKeys keys(BatteryPatch(R"("batteries": [{"charge": 40}], "present_mask": 3)"));
  EXPECT_EQ(keys.Key(1, kCount), "2");
  for (auto [key, token] : {std::pair<UINT16, STRING_REF>{19, kState1}, {20, kHealth1}, {21, kCharge1}})
    EXPECT_EQ(keys.Key(key, token), kUntouched) << "key " << key;
  EXPECT_EQ(keys.Key(5, kCharge0), "40 %");
}

TEST(BatteryPage, Keys6To18WriteNothing) {
  BatteryKeys keys("");
  // Counts calls instead of comparing texts, which catches a write to any string, even one that
  // leaves its text the same. It is taken after the start, so strings set by the initialiser do
  // not count.
  const uint64_t strings = keys.b.Hii().CallCount(sim::HiiMember::NewString);
  for (UINT16 key = 6; key <= 18; ++key) keys.driver.Dispatch(key, keys.working);
  EXPECT_EQ(keys.b.Hii().CallCount(sim::HiiMember::NewString), strings);
}

}  // namespace
