// The log pages' and the platform-state refresh's key ranges, reached the
// way the browser reaches them once the main page is re-pointed: through
// KeyRangeDispatch, over the in-process firmware with a main form set of
// the pages' labels, a setting store and a log provider of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "setup/dispatch.h"
#include "services/log_provider_protocol.h"
#include "services/platform_protocols.h"
#include "setup/setup_data.h"
#include "pages/log_pages.h"
#include "pages/platform_state.h"
#include "sim/hii/pack_builder.h"
#include "test_firmware.h"

namespace core_hii_test {
namespace {

// One label for each log's list; the lines of log 1 are inserted at the first, 0x5000.
constexpr EFI_FORM_LABEL kLogLabels[] = {0x5000, 0x5100, 0x5200, 0x5300, 0x5400};

// What the test's platform holds.
std::map<UINT16, std::vector<uint8_t>> gSettings;
// Log 1 as raw bytes, 12 to a record, oldest first.
std::vector<uint8_t> gLog1;
size_t gClears = 0;

// Size is the buffer's room on entry and the value's length on success. A buffer that is too small
// leaves both it and the value untouched.
EFI_STATUS EFIAPI StoreGet(SettingStoreProtocol*, UINT16 Id, const EFI_GUID*, UINTN* Size, VOID* Value) {
  auto it = gSettings.find(Id);
  if (it == gSettings.end()) return EFI_NOT_FOUND;
  if (*Size < it->second.size()) return EFI_BUFFER_TOO_SMALL;
  std::copy(it->second.begin(), it->second.end(), static_cast<uint8_t*>(Value));
  *Size = it->second.size();
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI StoreSet(SettingStoreProtocol*, UINT16 Id, const EFI_GUID*, UINTN Size, const VOID* Value) {
  gSettings[Id].assign(static_cast<const uint8_t*>(Value), static_cast<const uint8_t*>(Value) + Size);
  return EFI_SUCCESS;
}

// Log 1 only; the others are empty, log 2 is not kept. A log past what a
// UINT16 size carries hands over its newest whole records that fit.
EFI_STATUS EFIAPI GetEntries(UINT32 Type, VOID* Buffer, UINT16* Size, UINT16* HiiHandle) {
  *HiiHandle = 0;
  // Log 2 answers with an error, which a page must treat differently from the success with size 0
  // of an empty log.
  if (Type == 2) return EFI_UNSUPPORTED;
  // 0xFFFF / 12 * 12 is 65532, so at most 5461 whole records are handed over and the size never
  // ends inside a record.
  const size_t bytes = Type == 1 ? std::min<size_t>(gLog1.size(), 0xFFFF / 12 * 12) : 0;
  // The usual two-step call: without a buffer, or with one too small, the needed size is returned
  // and nothing is copied. An empty log is already complete at this step and answers success.
  if (Buffer == nullptr || *Size < bytes) {
    *Size = UINT16(bytes);
    return bytes == 0 ? EFI_SUCCESS : EFI_BUFFER_TOO_SMALL;
  }
  // Copying from the end of the log is what makes a cut list keep its newest records.
  std::copy(gLog1.end() - ptrdiff_t(bytes), gLog1.end(), static_cast<uint8_t*>(Buffer));
  *Size = UINT16(bytes);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI ClearLog(UINT32 Type) {
  // Clears of any log are counted, so a key that reached the wrong log would show up even though
  // log 1 stayed intact.
  ++gClears;
  if (Type == 1) gLog1.clear();
  return EFI_SUCCESS;
}

SettingStoreProtocol gStore{StoreGet, StoreSet};
LogProviderProtocol gProvider{GetEntries, nullptr, ClearLog};
uint8_t gInformation[kPlatformInfoRecordSize] = {};
uint8_t gMode[kPlatformModeRecordSize] = {};
PlatformInfoProtocol gPlatformInfo{nullptr, gMode, nullptr, nullptr, nullptr, gInformation};

class PageCallbacks : public FirmwareTest {
 protected:
  void SetUp() override {
    saved_ = DriverKeyRanges();
    DriverKeyRanges() = KeyRangeRegistry{};
    gSettings.clear();
    gClears = 0;
    std::vector<uint8_t> ops = sim::MakeFormSetOpCode(kSetupVariableGuid, 1, 0, 0, 2, 3, kSetupDataSize);
    sim::Append(ops, sim::MakeOpCode(ifr::FORM, {{"form_id", 1}, {"form_title", 2}}));
    for (EFI_FORM_LABEL label : kLogLabels) sim::Append(ops, sim::MakeOpCode(ifr::LABEL, {{"label_id", label}}));
    sim::Append(ops, sim::MakeOpCode(ifr::LABEL, {{"label_id", 0x9000}}));
    sim::Append(ops, sim::MakeOpCode(ifr::END_FORM));
    sim::Append(ops, sim::MakeOpCode(ifr::END_FORM_SET));
    sim::StringPackContents strings{u"eng", u"English", {}};
    for (size_t t = 0; t < 1440; ++t) strings.strings.emplace_back(u"text");
    const sim::StringPackContents packs[] = {strings};
    main_ = fw.RegisterPacks({sim::BuildIfrPack(ops), sim::BuildStringGroup(packs)}, &kSetupVariableGuid);
    fw.Install(nullptr, kSettingStoreProtocolGuid, &gStore);
    fw.Install(nullptr, kLogProviderProtocolGuid, &gProvider);
    fw.Install(nullptr, kPlatformInfoProtocolGuid, &gPlatformInfo);
    fw.variables.Put({u"Setup", kSetupVariableGuid, kSetupAttributes, std::vector<uint8_t>(kSetupDataSize, 1)});
    working_.assign(kSetupDataSize, 1);
    array_.NvRamMap = working_.data();
    array_.EntryCount = 1;
  }
  void TearDown() override {
    DriverKeyRanges() = saved_;
    FirmwareTest::TearDown();
  }

  // Log 1 with n records of 12 bytes.
  static void Log1(size_t n) {
    // Sets log 1 afresh. SetUp does not empty it, so a test that lists the log has to call this
    // first.
    gLog1.assign(12 * n, 0);
    for (size_t i = 0; i < n; ++i) {
      gLog1[12 * i] = 0xDA;  // 2010
      gLog1[12 * i + 1] = 0x07;
      gLog1[12 * i + 2] = 1;
      gLog1[12 * i + 3] = 1;
    }
  }

  // The key through the dispatcher; the answer's letter (0 for none).
  CHAR16 Press(UINT16 key) {
    EFI_HII_CALLBACK_PACKET* packet = nullptr;
    EXPECT_EQ(KeyRangeDispatch(nullptr, key, &array_, &packet), EFI_SUCCESS);
    if (packet == nullptr) return 0;
    const CHAR16 letter = *reinterpret_cast<CHAR16*>(packet);
    EXPECT_GE(fw.pool.BlockSize(packet), kAnswerPacketSize);
    fw.pool.Free(packet);
    return letter;
  }

  // The label must exist in the form set, as the lookup is used without a check.
  size_t Lines(EFI_FORM_LABEL label) { return fw.hii.Label(main_, label)->inserted.size(); }
  // An empty log is shown as one line with token 1393, so a cleared list has one line and not
  // none.
  bool OnlyTheEmptyLine(EFI_FORM_LABEL label) {
    const auto listed = fw.hii.Label(main_, label);
    return listed->inserted.size() == 1 && listed->inserted[0].Field("text") == 1393u;
  }

  EFI_HII_HANDLE main_ = 0;
  std::vector<uint8_t> working_;
  EFI_IFR_DATA_ARRAY array_{};
  KeyRangeRegistry saved_{};
};

TEST_F(PageCallbacks, Key211ClearsLog1WhenItsGateIsOpen) {
  Log1(3);
  LogPageInit(main_, 1);
  ASSERT_EQ(Lines(0x5000), 3u);

  // The gate is a byte of the browser's working copy: 1 refuses the clear and 0 allows it. A
  // refused key must leave both the log and its list as they were.
  working_[SetupField::LogClearGate1] = 1;
  EXPECT_EQ(Press(211), 0) << "the gate is closed: no letter";
  EXPECT_EQ(gClears, 0u);
  EXPECT_EQ(Lines(0x5000), 3u);

  working_[SetupField::LogClearGate1] = 0;
  EXPECT_EQ(Press(211), u'P');
  EXPECT_EQ(gClears, 1u);
  EXPECT_TRUE(OnlyTheEmptyLine(0x5000));
  // Clearing resets the has-entries byte in the shared copy in memory. The stored Setup variable
  // keeps its 1, so the key press itself does not save anything.
  EXPECT_EQ(SharedSetupCopy.Bytes[SetupField::LogHasEntries1], 0) << "in the shared copy";
  EXPECT_EQ(fw.variables.Data(u"Setup", kSetupVariableGuid)->at(SetupField::LogHasEntries1), 1)
      << "not in the stored record";

  // Other keys near 211 give no letter, and the clear count shows that they reach no log either.
  for (UINT16 key : {209, 212, 216}) EXPECT_EQ(Press(key), 0) << key;
  EXPECT_EQ(gClears, 1u);
}

TEST_F(PageCallbacks, AClearTakesEveryLineOfALongList) {
  Log1(700);
  LogPageInit(main_, 1);
  ASSERT_EQ(Lines(0x5000), 700u);
  working_[SetupField::LogClearGate1] = 0;
  // Listing the log made updates of its own; remembering the count here limits the loop to those
  // made by the key.
  const size_t updates = fw.updates.size();
  EXPECT_EQ(Press(211), u'P');
  size_t removals = 0;
  for (size_t i = updates; i < fw.updates.size(); ++i)
    if (!fw.updates[i].add_data) {
      ++removals;
      // The count is two bytes, low byte first. It stays 255 in the last removal too, where just
      // 700 - 510 = 190 lines are left.
      EXPECT_EQ(fw.updates[i].block[12] | fw.updates[i].block[13] << 8, 255) << "DataCount";
    }
  EXPECT_EQ(removals, 3u) << "700 lines: three removals of up to 255";
  EXPECT_TRUE(OnlyTheEmptyLine(0x5000));
}

TEST_F(PageCallbacks, ALogOfTenThousandEntriesIsListedAndCleared) {
  Log1(10000);
  LogPageInit(main_, 1);
  // The log has 120000 bytes, more than a UINT16 can express, so 5461 of its 10000 records are
  // listed.
  ASSERT_EQ(Lines(0x5000), 0xFFFFu / 12) << "the newest entries a UINT16 size carries";
  working_[SetupField::LogClearGate1] = 0;
  EXPECT_EQ(Press(211), u'P');
  // The clear empties the whole log, including the older records that never made it into the list.
  EXPECT_TRUE(gLog1.empty());
  EXPECT_TRUE(OnlyTheEmptyLine(0x5000));
}

// The form set's 16-bit token numbers run out: the lines that fit are
// listed, no token number wraps and no other string is written over.
TEST_F(PageCallbacks, ALogPastTheFormSetsTokensListsTheLinesThatFit) {
  STRING_REF token = 0;
  do {
    // A token of 0 asks for a new string, so it must be reset in each round; otherwise the call
    // would refer to the string just added. The loop ends once token 0xFFF9 has been handed out.
    token = 0;
    ASSERT_EQ(fw.hii.NewString(u"   ", main_, &token, u"earlier"), EFI_SUCCESS);
  } while (token < 0xFFFF - 6);  // six tokens left: two lines
  // Five records would need 15 tokens at three a line, but six are left, so two lines fit.
  Log1(5);
  LogPageInit(main_, 1);
  const auto listed = fw.hii.Label(main_, 0x5000);
  ASSERT_EQ(listed->inserted.size(), 2u);
  std::vector<uint64_t> tokens;
  for (size_t i = 0; i < listed->inserted.size(); ++i)
    for (const char* field : {"text", "text_two", "help"}) tokens.push_back(listed->inserted[i].Field(field).value_or(0));
  EXPECT_EQ(tokens, (std::vector<uint64_t>{0xFFFA, 0xFFFB, 0xFFFC, 0xFFFD, 0xFFFE, 0xFFFF}));
  // The lowest token and the last one used before the log. A number that wrapped past 0xFFFF would
  // come round to the low tokens and overwrite text there.
  for (STRING_REF kept : {STRING_REF(1), STRING_REF(0xFFF9)}) {
    CHAR16 text[16] = {};
    UINTN length = sizeof text;
    ASSERT_EQ(fw.hii.GetString(main_, kept, true, nullptr, &length, text), EFI_SUCCESS);
    EXPECT_EQ(std::u16string(text), kept == 1 ? u"text" : u"earlier") << kept;
  }

  // Clearing has to work with no tokens left, because this is the state in which a user would need
  // it.
  working_[SetupField::LogClearGate1] = 0;
  EXPECT_EQ(Press(211), u'P') << "the empty-log line takes no new token";
  EXPECT_TRUE(OnlyTheEmptyLine(0x5000));
}

TEST_F(PageCallbacks, Key160PushesTheWorkingCopysByte1922) {
  PlatformStateInit(main_, 1);
  for (uint8_t option : {2, 0}) {
    // The option 0 comes second, so the test also shows that a zero is pushed like any other value
    // and replaces the stored 2.
    working_[SetupField::LiveSettingOption] = option;
    EXPECT_EQ(Press(160), 0) << "no answer packet";
    EXPECT_EQ(gSettings[1590], std::vector<uint8_t>{option});
  }
}

// A call without a working copy (no data array, or one without its map)
// hands nothing on and still answers success.
TEST_F(PageCallbacks, Key160WithoutAWorkingCopyPushesNothing) {
  PlatformStateInit(main_, 1);
  // The entry count is 1 although the map is null, so the count cannot be taken as a sign that
  // there is data.
  EFI_IFR_DATA_ARRAY no_map{nullptr, 1, 0};
  // The callback is called directly, because the missing array is its own case to handle and
  // should not depend on the dispatcher.
  EXPECT_EQ(LiveSettingCallback(nullptr, 160, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(LiveSettingCallback(nullptr, 160, &no_map, nullptr), EFI_SUCCESS);
  // Uses count, since looking the setting up with [] would create the very entry that must be
  // absent.
  EXPECT_EQ(gSettings.count(1590), 0u);
}

}  // namespace
}  // namespace core_hii_test
