// Identity tags: the copies of tag records 1 and 2 in the setup record, the
// two status lines, and tag edits written back to the tag store.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "page_test_support.h"
#include "sim/platform/tag_store.h"

namespace {

using page_test::PageBoot;
using sim::TagStoreCall;

constexpr size_t kTag1 = 1824, kTag2 = 1854, kTag1Present = 1884, kTag2Present = 1885;

std::string TagPatch(const nlohmann::json& records, const nlohmann::json& extra = nlohmann::json::object()) {
  nlohmann::json store = extra;
  store["records"] = records;
  return nlohmann::json{{"tag_store", store}}.dump();
}

// The 30 bytes of a tag field as the 15 characters they hold, zeros kept.
std::u16string Field(const std::vector<uint8_t>& setup, size_t offset) {
  std::u16string out;
  for (size_t i = 0; i < 15; ++i) out.push_back(char16_t(setup[offset + 2 * i] | setup[offset + 2 * i + 1] << 8));
  return out;
}

std::u16string Padded(std::u16string text) {
  text.resize(15, u'\0');
  return text;
}

std::string French(PageBoot& b, STRING_REF token) {
  return sim::Ucs2ToUtf8(b.Hii().String(b.Handle(1), token, u"fra").value_or(u"<none>"));
}

std::vector<TagStoreCall> CallsOf(PageBoot& b, TagStoreCall::Op op) {
  std::vector<TagStoreCall> out;
  for (const TagStoreCall& c : b.boot().Component<sim::TagStoreComponent>()->Calls())
    if (c.op == op) out.push_back(c);
  return out;
}

struct CopyCase {
  const char* what;
  nlohmann::json record;  // null: the store lacks it
  std::u16string field;   // the 15 characters stored
  uint8_t present;
};

TEST(IdentityTags, RegistrationCopiesBothRecordsIntoTheSetupRecord) {
  const CopyCase cases[] = {
      {"a short tag", "TAG", Padded(u"TAG"), 1},
      {"15 characters fill the field with no terminator", "ABCDEFGHIJKLMNO", u"ABCDEFGHIJKLMNO", 1},
      {"an empty tag", "", Padded(u""), 0},
      {"no record", nullptr, Padded(u""), 0},
      // Too long for the 15 bytes: the second Read is made with 15 and
      // answers too small again; the tag the store could not hand over is
      // empty (not the need it left in Buffer[0]), as its status line says.
      {"a record needing 20 bytes", "ABCDEFGHIJKLMNOPQRST", Padded(u""), 0},
      {"8-bit characters widen one to one", "Caf\u00e9", Padded(u"Caf\u00e9"), 1},
  };
  for (const CopyCase& c : cases) {
    PageBoot b(TagPatch({{"1", c.record}, {"2", c.record}}));  // null takes the record out
    b.Reboot();  // the first start has no record to copy into while the form sets register
    const auto setup = b.Setup();
    EXPECT_EQ(Field(setup, kTag1), c.field) << c.what;
    EXPECT_EQ(Field(setup, kTag2), c.field) << c.what;
    EXPECT_EQ(setup[kTag1Present], c.present) << c.what;
    EXPECT_EQ(setup[kTag2Present], c.present) << c.what;
  }
}

TEST(IdentityTags, ATagLongerThanTheReadRoomIsEmptyInTheRecordAndOnItsStatusLine) {
  PageBoot b(TagPatch({{"1", "ABCDEFGHIJKLMNOPQRST"}, {"2", "OWNER"}}));
  b.Reboot();
  const auto setup = b.Setup();
  EXPECT_EQ(setup[kTag1Present], 0);
  EXPECT_EQ(Field(setup, kTag1), Padded(u""));
  EXPECT_EQ(b.Text(1, 1114), "Asset Tag: Not Set");
  EXPECT_EQ(setup[kTag2Present], 1);
  EXPECT_EQ(b.Text(1, 1118), "Ownership Tag: Set");
}

TEST(IdentityTags, ANeedOfExactly15BytesIsReadWithItAndOneMoreIsNot) {
  for (const bool fits : {true, false}) {
    const std::string tag = fits ? "ABCDEFGHIJKLMNO" : "ABCDEFGHIJKLMNOP";
    PageBoot b(TagPatch({{"1", tag}, {"2", "OWNER"}}));
    b.Reboot();
    const auto reads = CallsOf(b, TagStoreCall::Op::Read);
    // The main page's tag line reads record 1 first (two Reads); then the
    // copy: Read with 0 answers the need, then the need (15) or, for 16,
    // the room of 15 again.
    std::vector<std::pair<uint8_t, EFI_STATUS>> record1;
    for (const TagStoreCall& c : reads)
      if (c.index == 1) record1.push_back({c.size, c.status});
    ASSERT_GE(record1.size(), 4u) << tag;
    EXPECT_EQ(record1[2], std::make_pair(uint8_t(0), EFI_BUFFER_TOO_SMALL)) << tag;
    EXPECT_EQ(record1[3], std::make_pair(uint8_t(15), fits ? EFI_SUCCESS : EFI_BUFFER_TOO_SMALL)) << tag;
    const auto setup = b.Setup();
    EXPECT_EQ(Field(setup, kTag1), fits ? std::u16string(u"ABCDEFGHIJKLMNO") : Padded(u"")) << tag;
    EXPECT_EQ(setup[kTag1Present], fits ? 1 : 0) << tag;
    EXPECT_EQ(b.Text(1, 1114), fits ? "Asset Tag: Set" : "Asset Tag: Not Set") << tag;
  }
}

TEST(IdentityTags, RecordTwoIsReadWith15FirstAndRecordOneWithZeroThenTheNeed) {
  PageBoot b(TagPatch({{"1", "ASSET"}, {"2", "OWNER"}}));
  b.Reboot();
  // The main page's tag lines read records 1 to 3 first (entry 13 of the
  // table); the copies follow, record 2 first.
  auto reads = CallsOf(b, TagStoreCall::Op::Read);
  const auto first = std::find_if(reads.begin(), reads.end(), [](const TagStoreCall& c) { return c.index == 2 && c.size == 15; });
  ASSERT_NE(first, reads.end());
  reads.erase(reads.begin(), first);
  ASSERT_GE(reads.size(), 4u);
  auto read = [](uint32_t index, uint8_t size, EFI_STATUS status) { return TagStoreCall{TagStoreCall::Op::Read, index, size, {}, status}; };
  const std::vector<TagStoreCall> expected = {read(2, 15, EFI_SUCCESS), read(2, 15, EFI_SUCCESS),
                                              read(1, 0, EFI_BUFFER_TOO_SMALL), read(1, 5, EFI_SUCCESS)};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(reads[i].index, expected[i].index) << i;
    EXPECT_EQ(reads[i].size, expected[i].size) << i;
    EXPECT_EQ(reads[i].status, expected[i].status) << i;
  }
}

TEST(IdentityTags, StatusLinesSayWhetherEachTagIsSet) {
  PageBoot b(TagPatch({{"1", "ASSET"}, {"2", ""}}));
  EXPECT_EQ(b.Text(1, 1114), "Asset Tag: Set");
  EXPECT_EQ(b.Text(1, 1118), "Ownership Tag: Not Set");
  // Every language gets the copied text.
  EXPECT_EQ(French(b, 1114), "Asset Tag: Set");
}

TEST(IdentityTags, AFailingQueryLeavesOnlyThatRecordsStatusLine) {
  PageBoot b(TagPatch({{"1", "ASSET"}, {"2", "OWNER"}}, {{"query_fails", {2}}}));
  EXPECT_EQ(French(b, 1118), "Étiquette de propriété : non définie") << "the form set's own text";
  EXPECT_EQ(French(b, 1114), "Asset Tag: Set");
}

TEST(IdentityTags, WithoutATagStoreTheTagsAreEmptyAndEditsRefused) {
  PageBoot b(R"({"tag_store": null})");
  b.Reboot();
  const auto setup = b.Setup();
  EXPECT_EQ(Field(setup, kTag1), Padded(u""));
  EXPECT_EQ(Field(setup, kTag2), Padded(u""));
  EXPECT_EQ(setup[kTag1Present], 0);
  EXPECT_EQ(setup[kTag2Present], 0);
  EXPECT_EQ(b.Text(1, 1114), "Asset Tag: Not Set");
  EXPECT_EQ(b.Text(1, 1118), "Ownership Tag: Not Set");
  EXPECT_EQ(French(b, 1118), "Ownership Tag: Not Set") << "written from token 1120";
  const auto answer = b.Browser().Callback(b.Handle(1), 144, u"NEW");
  ASSERT_TRUE(answer.letter.has_value());
  EXPECT_EQ(*answer.letter, u'D');
}

struct EditCase {
  const char* what;
  UINT16 key;
  std::u16string typed;
  char16_t letter;
  std::optional<std::pair<uint32_t, uint8_t>> write;  // record and Size, when one is made
};

TEST(IdentityTags, EditsAreWrittenOrRefusedWithTheirLetters) {
  const EditCase cases[] = {
      {"a tag for record 1", 144, u"NEW-ASSET", u'V', std::pair<uint32_t, uint8_t>{1, 10}},
      {"a tag for record 2", 145, u"NEW-OWNER", u'V', std::pair<uint32_t, uint8_t>{2, 10}},
      {"an empty tag is the terminator alone", 145, u"", u'V', std::pair<uint32_t, uint8_t>{2, 1}},
      {"15 characters fit", 144, u"ABCDEFGHIJKLMNO", u'V', std::pair<uint32_t, uint8_t>{1, 16}},
      {"16 characters do not: refused, not cut", 144, u"ABCDEFGHIJKLMNOP", u'D', std::nullopt},
      {"far too long", 145, std::u16string(300, u'x'), u'D', std::nullopt},
      {"a character beyond 8 bits", 144, u"TAG\u0141", u'D', std::nullopt},
  };
  for (const EditCase& c : cases) {
    PageBoot b(TagPatch({{"1", "ASSET"}, {"2", "OWNER"}}));
    const auto setup_before = b.Setup();
    const size_t writes_before = CallsOf(b, TagStoreCall::Op::Write).size();
    const auto answer = b.Browser().Callback(b.Handle(1), c.key, c.typed);
    ASSERT_TRUE(answer.letter.has_value()) << c.what;
    EXPECT_EQ(*answer.letter, c.letter) << c.what;
    const auto writes = CallsOf(b, TagStoreCall::Op::Write);
    if (c.write) {
      ASSERT_EQ(writes.size(), writes_before + 1) << c.what;
      EXPECT_EQ(writes.back().index, c.write->first) << c.what;
      EXPECT_EQ(writes.back().size, c.write->second) << c.what;
      EXPECT_EQ(sim::Utf8ToUcs2(writes.back().text), c.typed) << c.what;
    } else {
      EXPECT_EQ(writes.size(), writes_before) << c.what;
    }
    EXPECT_EQ(b.Setup(), setup_before) << c.what << ": the callback leaves the setup record alone";
  }
}

TEST(IdentityTags, AnEmptyTypedTagShowsTheEmptyStatusAndAWrittenTagLastsAReboot) {
  PageBoot b(TagPatch({{"1", "ASSET"}, {"2", "OWNER"}}));
  ASSERT_EQ(*b.Browser().Callback(b.Handle(1), 145, u"").letter, u'V');
  EXPECT_EQ(b.Text(1, 1118), "Ownership Tag: Not Set");
  ASSERT_EQ(*b.Browser().Callback(b.Handle(1), 144, u"HF-0001").letter, u'V');
  b.Reboot();
  const auto setup = b.Setup();
  EXPECT_EQ(Field(setup, kTag1), Padded(u"HF-0001"));
  EXPECT_EQ(Field(setup, kTag2), Padded(u""));
  EXPECT_EQ(setup[kTag2Present], 0);
}

TEST(IdentityTags, ARefusedWriteAnswersDAndStillRefreshesTheStatusLines) {
  PageBoot b(TagPatch({{"1", ""}, {"2", "OWNER"}}, {{"writes", "refuse"}}));
  const size_t calls_before = b.boot().Component<sim::TagStoreComponent>()->Calls().size();
  const auto answer = b.Browser().Callback(b.Handle(1), 144, u"NEW");
  ASSERT_TRUE(answer.letter.has_value());
  EXPECT_EQ(*answer.letter, u'D');
  const auto& calls = b.boot().Component<sim::TagStoreComponent>()->Calls();
  // Query of record 2, the refused Write, then the refresh: Query and Read
  // of record 2, then of record 1.
  ASSERT_EQ(calls.size(), calls_before + 6);
  EXPECT_EQ(calls[calls_before + 1].op, TagStoreCall::Op::Write);
  EXPECT_EQ(calls[calls_before + 1].status, EFI_ACCESS_DENIED);
  EXPECT_EQ(calls[calls_before + 2].op, TagStoreCall::Op::Query);
  EXPECT_EQ(calls[calls_before + 5].op, TagStoreCall::Op::Read);
  EXPECT_EQ(calls[calls_before + 5].index, 1u);
  EXPECT_EQ(b.Text(1, 1114), "Asset Tag: Not Set");
}

TEST(IdentityTags, AWriteTheStoreCannotKeepAnswersDWhateverItsStatus) {
  // Only a refusal (ACCESS_DENIED) was told apart before: a store that
  // fails otherwise has not saved the tag either.
  for (const char* status : {"EFI_DEVICE_ERROR", "EFI_WRITE_PROTECTED", "0x8000000000000010"}) {
    PageBoot b(TagPatch({{"1", "ASSET"}, {"2", "OWNER"}}, {{"write_status", {{"1", status}}}}));
    const auto answer = b.Browser().Callback(b.Handle(1), 144, u"NEW");
    ASSERT_TRUE(answer.letter.has_value()) << status;
    EXPECT_EQ(*answer.letter, u'D') << status;
    EXPECT_EQ(b.boot().Component<sim::TagStoreComponent>()->Record(1), "ASSET") << status;
    EXPECT_EQ(*b.Browser().Callback(b.Handle(1), 145, u"NEW").letter, u'V') << "record 2 writes as usual";
  }
}

TEST(IdentityTags, ASetupRecordThatCannotBeReadIsNotWrittenBack) {
  // Too large to read into the 1956-byte record: the copies are not made
  // and nothing is written over it, but the status lines are still set.
  PageBoot b(TagPatch({{"1", "ASSET"}, {"2", "OWNER"}}), false);
  b.machine().variables().Put({u"Setup", kSetupVariableGuid, 7, std::vector<uint8_t>(4096, 0x35)});
  b.Reboot();
  for (const auto& call : b.boot().SetVariableCalls()) EXPECT_NE(call.name, u"Setup");
  EXPECT_EQ(b.Setup(), std::vector<uint8_t>(4096, 0x35));
  EXPECT_EQ(b.Text(1, 1114), "Asset Tag: Set");
  EXPECT_EQ(b.Text(1, 1118), "Ownership Tag: Set");
}

}  // namespace
