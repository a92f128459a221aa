// Log pages: each log of the platform's log provider listed at its label of
// the main form set, the has-entries bytes, and what a platform's odd logs
// give.
#include <string>
#include <vector>

#include "setup/setup_data.h"
#include "in_process_driver.h"
#include "page_test_support.h"
#include "pages/log_pages.h"
#include "sim/platform/log_provider.h"

namespace {

using page_test::PageBoot;
namespace field = SetupField;

constexpr EFI_FORM_LABEL kLabel1 = 0x5000, kLabel2 = 0x5400, kLabel3 = 0x5200, kLabel4 = 0x5100, kLabel5 = 0x5300;

struct ListedLine {
  std::string text, text_two, help;
};

std::vector<ListedLine> Lines(PageBoot& b, EFI_FORM_LABEL label) {
  std::vector<ListedLine> out;
  for (const auto& op : b.Inserted(1, label)) {
    EXPECT_EQ(op.Name(), std::string("TEXT"));
    out.push_back({b.Text(1, STRING_REF(*op.Field("text"))), b.Text(1, STRING_REF(*op.Field("text_two"))),
                   b.Text(1, STRING_REF(*op.Field("help")))});
  }
  return out;
}

bool IsEmptyLogLine(PageBoot& b, EFI_FORM_LABEL label) {
  const auto ops = b.Inserted(1, label);
  return ops.size() == 1 && ops[0].Field("text") == 1393u && ops[0].Field("text_two") == 201u &&
         ops[0].Field("help") == 201u;
}

// The built-in notebook with its logs replaced (a merge patch of "logs").
std::string WithLogs(const std::string& logs) { return R"({"log_provider": {"logs": )" + logs + "}}"; }

TEST(LogPages, TheBuiltInNotebooksLogs) {
  PageBoot b;
  b.Reboot();
  const auto system = Lines(b, kLabel1);
  ASSERT_EQ(system.size(), 3u);
  // Date form B: four blanks between date and time, none after; the
  // description in the second column.
  EXPECT_EQ(system[0].text, "07/08/2010    09:15:02");
  EXPECT_EQ(system[0].text_two, "System firmware updated");
  EXPECT_EQ(system[0].help, " ");
  EXPECT_EQ(Lines(b, kLabel3).size(), 2u);
  const auto power = Lines(b, kLabel4);
  ASSERT_EQ(power.size(), 4u);
  // Date form A: two blanks between date and time, three after.
  EXPECT_EQ(power[3].text, "07/10/2010  07:31:02   ");
  EXPECT_EQ(power[3].text_two, "Resumed from sleep");
  const auto codes = Lines(b, kLabel5);
  ASSERT_EQ(codes.size(), 2u);
  EXPECT_EQ(codes[0].text, "07/11/2010  10:03:26   Correctable memory error");
  EXPECT_EQ(codes[0].text_two, "0012  00ab:0001") << "bytes 14, 12 and 10";
  const auto diagnostic = Lines(b, kLabel2);
  ASSERT_EQ(diagnostic.size(), 2u);
  EXPECT_EQ(diagnostic[1].text, "07/08/2010  09:41:55   Hard disk self-test passed");
  EXPECT_EQ(diagnostic[1].text_two, " ");

  const auto record = b.Setup();
  EXPECT_EQ(record[field::LogHasEntries1], 1);
  EXPECT_EQ(record[field::LogHasEntries3], 1);
  EXPECT_EQ(record[field::LogHasEntries4], 1);
  EXPECT_EQ(record[field::LogType2Present], 1);
}

// Every line takes three new tokens of the form set, one after another.
TEST(LogPages, EachLineTakesThreeNewTokens) {
  PageBoot b;
  const auto ops = b.Inserted(1, kLabel1);
  ASSERT_EQ(ops.size(), 3u);
  for (size_t i = 0; i < ops.size(); ++i) {
    const UINT64 text = *ops[i].Field("text");
    EXPECT_GT(text, 1500u) << "a new token, past the form set's own";
    EXPECT_EQ(*ops[i].Field("text_two"), text + 1);
    EXPECT_EQ(*ops[i].Field("help"), text + 2);
    if (i > 0) EXPECT_EQ(text, *ops[i - 1].Field("text") + 3);
    EXPECT_EQ(ops[i].Field("flags"), 0u);
    EXPECT_EQ(ops[i].Field("key"), 0u);
  }
}

TEST(LogPages, DescriptionsComeInTheDisplayLanguage) {
  PageBoot b(R"({"hii": {"current_language": "fra"}})");
  const auto power = Lines(b, kLabel4);
  ASSERT_FALSE(power.empty());
  EXPECT_EQ(power[0].text_two, "Adaptateur secteur branché");
}

TEST(LogPages, ASizeThatIsNoMultipleOfTheRecordSize) {
  PageBoot b(WithLogs(R"({"1": {"entries": [{"time": "2010-01-02 03:04:05", "description": 1},
                                            {"time": "2010-01-02 03:04:06", "description": 2}],
                               "trailing_bytes": "0102030405"},
                         "3": {"entries": [], "trailing_bytes": "0102030405060708"}})"));
  b.Reboot();
  EXPECT_EQ(Lines(b, kLabel1).size(), 2u) << "the part record is not listed";
  EXPECT_TRUE(IsEmptyLogLine(b, kLabel3)) << "less than one record: the empty-log line";
  EXPECT_EQ(b.Setup()[field::LogHasEntries1], 1);
  EXPECT_EQ(b.Setup()[field::LogHasEntries3], 0);
}

TEST(LogPages, LinesComeInTheOrderOfTheRecordsOldestFirst) {
  PageBoot b(WithLogs(R"({"1": {"entries": [{"time": "2010-03-01 08:00:00", "description": 3},
                                            {"time": "2009-12-31 23:59:59", "description": 1},
                                            {"time": "2010-03-01 08:00:01", "description": 2}]}})"));
  const auto lines = Lines(b, kLabel1);
  ASSERT_EQ(lines.size(), 3u);
  // The provider's order, whatever the time stamps say.
  EXPECT_EQ(lines[0].text, "03/01/2010    08:00:00");
  EXPECT_EQ(lines[1].text, "12/31/2009    23:59:59");
  EXPECT_EQ(lines[2].text, "03/01/2010    08:00:01");
  EXPECT_NE(lines[0].text_two, lines[1].text_two);
}

TEST(LogPages, AProviderThatCopiesLessThanItReportedIsReadAsFarAsItCopied) {
  // Three records of 12 bytes reported; 30 bytes copied: two whole records.
  PageBoot b(WithLogs(R"({"1": {"copied_bytes": 30, "entries": [
      {"time": "2010-01-02 03:04:05", "description": 1}, {"time": "2010-01-02 03:04:06", "description": 2},
      {"time": "2010-01-02 03:04:07", "description": 3}]}})"));
  const auto lines = Lines(b, kLabel1);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].text, "01/02/2010    03:04:06");
  PageBoot none(WithLogs(R"({"1": {"copied_bytes": 11, "entries": [{"time": "2010-01-02 03:04:05", "description": 1}]}})"));
  // Less than a record handed over: nothing is listed, as after a copy that
  // failed (the log did report entries).
  EXPECT_TRUE(none.Inserted(1, kLabel1).empty());
  none.Reboot();
  EXPECT_EQ(none.Setup()[field::LogHasEntries1], 1);
}

TEST(LogPages, Type2UnsupportedOrEmpty) {
  PageBoot absent(WithLogs(R"({"2": null})"));
  absent.Reboot();
  EXPECT_EQ(absent.Setup()[field::LogType2Present], 0);
  EXPECT_TRUE(absent.Inserted(1, kLabel2).empty()) << "not even the empty-log line";

  PageBoot empty(WithLogs(R"({"2": {"entries": []}})"));
  empty.Reboot();
  EXPECT_EQ(empty.Setup()[field::LogType2Present], 1);
  EXPECT_TRUE(IsEmptyLogLine(empty, kLabel2));
}

TEST(LogPages, EmptyLogsShowTheEmptyLineAndClearTheirBytes) {
  PageBoot b(WithLogs(R"({"1": {"entries": []}, "3": {"entries": []}, "4": {"entries": []}, "5": {"entries": []}})"));
  b.Reboot();
  for (EFI_FORM_LABEL label : {kLabel1, kLabel3, kLabel4, kLabel5}) EXPECT_TRUE(IsEmptyLogLine(b, label)) << label;
  EXPECT_EQ(b.Text(1, 1393), "No entries in this log.");
  for (size_t at : {field::LogHasEntries1, field::LogHasEntries3, field::LogHasEntries4}) EXPECT_EQ(b.Setup()[at], 0);
}

// A copy that fails leaves the label empty and the has-entries byte at 1;
// for log 4 only an error status fails, for the others any status but
// success.
TEST(LogPages, CopiesThatFail) {
  PageBoot b(WithLogs(R"({"1": {"copy_status": "0x1"}, "3": {"copy_status": "EFI_DEVICE_ERROR"},
                         "4": {"copy_status": "0x1"}, "5": {"copy_status": "EFI_DEVICE_ERROR"}})"));
  b.Reboot();
  EXPECT_TRUE(b.Inserted(1, kLabel1).empty()) << "a warning fails the copy of log 1";
  EXPECT_TRUE(b.Inserted(1, kLabel3).empty());
  EXPECT_TRUE(b.Inserted(1, kLabel5).empty());
  EXPECT_EQ(Lines(b, kLabel4).size(), 4u) << "a warning does not fail the copy of log 4";
  EXPECT_EQ(b.Setup()[field::LogHasEntries1], 1);
  EXPECT_EQ(b.Setup()[field::LogHasEntries3], 1);
}

TEST(LogPages, DescriptionsTheProviderDoesNotHold) {
  const std::string long_text(399, 'x');
  const std::string too_long(400, 'y');
  PageBoot b(R"({"log_provider": {"descriptions": {"eng": ["first", ")" + long_text + R"(", ")" + too_long +
             R"("], "fra": null},
      "logs": {"2": {"entries": [{"time": "2010-07-08 09:30:17", "description": 2},
                                 {"time": "2010-07-08 09:30:18", "description": 3},
                                 {"time": "2010-07-08 09:30:19", "description": 999}]}}}})");
  const auto lines = Lines(b, kLabel2);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, "07/08/2010  09:30:17   " + long_text) << "399 characters fit whole";
  EXPECT_EQ(lines[1].text, "07/08/2010  09:30:18   ") << "a text too long for the fetch: empty";
  EXPECT_EQ(lines[2].text, "07/08/2010  09:30:19   ") << "a token the package lacks: empty";
}

TEST(LogPages, TimeStampFieldsOfAnyValue) {
  // A raw record: year 65535, month 255, day 0, 255:255:255.
  PageBoot b(WithLogs(R"({"4": {"entries": [{"record": "FFFF FF 00 FF FF FF 00 00 00 00 00 0100 0000"}]}})"));
  const auto lines = Lines(b, kLabel4);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "255/00/65535  255:255:255   ");
  EXPECT_EQ(lines[0].text_two, "System firmware updated");
}

// The gates return to "Keep" (1) at every start, so a "Clear" left in a
// saved record does not clear a log again at its next change.
TEST(LogPages, ClearGatesReturnToOneAtEveryStart) {
  PageBoot b;
  std::vector<uint8_t> record = b.Setup();
  for (size_t at : {field::LogClearGate1, field::LogClearGate4, field::LogClearGate3}) record[at] = 0;
  b.machine().variables().Put({u"Setup", kSetupVariableGuid, kSetupAttributes, record});
  b.Reboot();
  for (size_t at : {field::LogClearGate1, field::LogClearGate4, field::LogClearGate3}) EXPECT_EQ(b.Setup()[at], 1);
}

// A log larger than a UINT16 size can report: the provider hands over its
// newest whole records that fit, and the page lists them all.
TEST(LogPages, ALogOfTenThousandEntries) {
  PageBoot b(WithLogs(R"({"1": {"entries": [], "pattern": {"count": 10000, "start": "2010-01-01 00:00:00",
                                                         "interval_seconds": 60, "descriptions": [1, 2, 3]}}})"));
  const auto lines = Lines(b, kLabel1);
  ASSERT_EQ(lines.size(), 65535u / 12);
  const size_t first = 10000 - lines.size();  // the newest entries
  EXPECT_EQ(lines.front().text, "01/04/2010    03:39:00") << "entry " << first;
  EXPECT_EQ(lines.back().text, "01/07/2010    22:39:00");
  EXPECT_EQ(lines.back().text_two, "System firmware updated");
}

TEST(LogPages, WithoutALogProviderNoLogIsListed) {
  PageBoot b(R"({"log_provider": null})");
  for (EFI_FORM_LABEL label : {kLabel1, kLabel2, kLabel3, kLabel4, kLabel5})
    EXPECT_TRUE(b.Inserted(1, label).empty()) << label;
}

// A clear key without a working copy clears nothing; a packet asked for
// comes back without a letter.
TEST(LogPages, AClearKeyWithoutAWorkingCopyClearsNothing) {
  PageBoot b;
  page_test::InProcessDriver driver(b.boot());
  EXPECT_EQ(driver.Call([&] { return LogClearCallback(nullptr, 208, nullptr, nullptr); }), EFI_SUCCESS);
  EFI_IFR_DATA_ARRAY no_map{nullptr, 1, 0};
  EFI_HII_CALLBACK_PACKET* packet = nullptr;
  EXPECT_EQ(driver.Call([&] { return LogClearCallback(nullptr, 208, &no_map, &packet); }), EFI_SUCCESS);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(*reinterpret_cast<const char16_t*>(packet), 0);
  b.boot().pool().Free(packet);
  EXPECT_EQ(b.boot().Component<sim::LogProviderComponent>()->ClearCalls(), 0u);
}

}  // namespace
