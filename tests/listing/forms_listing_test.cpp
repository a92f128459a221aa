// The form listing of `setupsim forms` over a small form set compiled by
// formc and registered with a boot's HII database, checked field by field,
// and over a label that the driver's own form-update routines filled.
//
// Those routines take their pool blocks through the service layer, which
// keeps the first system table it is given for the whole process. So this
// program has one boot for all its tests (the driver itself never runs in
// it), the service layer is started on that boot's table, and each test
// registers a form set of its own.
#include <gtest/gtest.h>

#include <memory>

#include "services/services.h"
#include "formc/payload_reader.h"
#include "formc/source_fixture.h"
#include "forms/opcodes.h"
#include "sim/browser/browser.h"
#include "sim/browser/forms_listing.h"
#include "sim/hii/hii_database.h"
#include "sim/machine.h"
#include "sim/platform/firmware_components.h"

namespace {

using json = nlohmann::ordered_json;

// The boot every test lists on, with an HII database of its own.
struct Platform {
  // The order of these members matters, because they are initialised as declared: the machine must
  // exist before it is powered on, and the database takes its pool hooks from that boot.
  sim::Machine machine{sim::MachineOptions{{}, sim::PlainUefiProfile()}};
  sim::Boot& boot = machine.PowerOn();
  sim::HiiDatabase db{sim::PoolHooks::FromPool(boot.pool())};
  Platform() {
    // An EXPECT, because the ASSERT macros return from the function and cannot be used in a
    // constructor.
    EXPECT_EQ(db.Install(boot.boot_services()), EFI_SUCCESS);
    InitServiceGlobals(boot.image_handle(), boot.system_table());
  }
};

// Built at the first call, so the boot starts when the first test asks for it, and shared by all
// later tests.
Platform& P() {
  static Platform* platform = new Platform;  // lives as long as the process
  return *platform;
}

// Must stay equal to the label number at the end of kBody, where the insertions go.
constexpr EFI_FORM_LABEL kLabel = 0x1000;

// Offsets of DATA (source_fixture.h): A 0, B 1, W 2-3.
const char kBody[] =
    "    subtitle text = STRING_TOKEN(STR_A);\n"
    "    suppressif ideqval DATA.B == 1;\n"
    "      oneof varid = DATA.A, prompt = STRING_TOKEN(STR_MODE), help = STRING_TOKEN(STR_HELP),\n"
    "        option text = STRING_TOKEN(STR_ON),  value = 1, flags = DEFAULT;\n"
    "        option text = STRING_TOKEN(STR_OFF), value = 0, flags = 0;\n"
    "      endoneof;\n"
    "    endif;\n"
    "    grayoutif ideqval DATA.B == 2;\n"
    "      numeric varid = DATA.W, prompt = STRING_TOKEN(STR_LEVEL), help = STRING_TOKEN(STR_HELP),\n"
    "              minimum = 0, maximum = 100, step = 1, default = 42,\n"
    "      endnumeric;\n"
    "    endif;\n"
    "    label 0x1000;\n";

// Each test compiles the same sources, registers the packs under a new handle and lists them
// through a new browser. Nothing here removes a form set again, so the shared database may also
// hold those of earlier tests, and Listing picks its own by handle.
class FormsListing : public formc_test::SourceDir {
 protected:
  void SetUp() override {
    SourceDir::SetUp();
    formc_test::Sources s;
    s.Body = kBody;
    // STR_LINE and STR_VALUE are not used in kBody. They are compiled in for the text that a test
    // inserts at the label.
    s.MoreEnglish =
        "#string STR_MODE  #language eng \"Mode\"\n#string STR_ON #language eng \"On\"\n"
        "#string STR_OFF   #language eng \"Off\"\n#string STR_LEVEL #language eng \"Level\"\n"
        "#string STR_LINE  #language eng \"Inserted Line\"\n#string STR_VALUE #language eng \"= 7\"\n";
    s.MoreFrench =
        "#string STR_MODE  #language fra \"Mode\"\n#string STR_ON #language fra \"Oui\"\n"
        "#string STR_OFF   #language fra \"Non\"\n#string STR_LEVEL #language fra \"Niveau\"\n"
        "#string STR_LINE  #language fra \"Ligne\"\n#string STR_VALUE #language fra \"= 7\"\n";
    compiled_ = formc::Compile(Write(s));
    // {variable pack, form pack, string group}, as the driver registers them.
    const payload::Bytes& bytes = compiled_.Payload;
    const auto packs = payload::Packs(bytes);
    ASSERT_GE(packs.size(), 3u);
    // The tests compare offsets with form_pack_, so the second pack has to be the forms.
    ASSERT_EQ(packs[1].Type, EFI_HII_IFR);
    form_pack_ = packs[1];
    // The entries point into compiled_.Payload without copying it. The first two have their own
    // pack's length, while the third runs to the end of the payload and so takes in every string
    // pack after the forms, however many there are.
    const std::vector<sim::PackSource> sources = {{bytes.data() + packs[0].Offset, packs[0].Length},
                                                  {bytes.data() + packs[1].Offset, packs[1].Length},
                                                  {bytes.data() + packs[2].Offset, bytes.size() - packs[2].Offset}};
    ASSERT_EQ(P().db.NewPack(nullptr, sources, &handle_), EFI_SUCCESS);
  }

  // The name must be one that the sources define, since the result of Find is dereferenced without
  // a test.
  STRING_REF Token(const char* name) const { return *compiled_.Strings.Find(name); }

  void StoreSetup(uint8_t a, uint8_t b, uint16_t w) {
    // The whole variable, 1956 bytes as the listing reports for the store, with zeros after the
    // three fields.
    std::vector<uint8_t> data(1956, 0);
    data[0] = a;
    data[1] = b;
    // W is stored low byte first, at offsets 2 and 3.
    data[2] = uint8_t(w);
    data[3] = uint8_t(w >> 8);
    // Attributes 7 are non-volatile, boot-service and runtime access together.
    P().machine.variables().Put({u"Setup", formsets_guid_, 7, data});
  }

  // The listing of this test's form set, by a browser made now.
  json Listing(std::u16string language = u"eng") {
    sim::browser::Browser browser(P().boot);
    browser.SetLanguage(std::move(language));
    const json doc = sim::browser::FormsDocument(browser);
    for (const json& f : doc["formsets"])
      if (f["handle"] == handle_) return f;
    // ADD_FAILURE rather than ASSERT, because a function that returns a value cannot use the
    // latter. The empty object lets the test run on to its own checks.
    ADD_FAILURE() << "the form set is not listed";
    return json::object();
  }

  static std::vector<std::string> Names(const json& set) {
    std::vector<std::string> out;
    for (const json& e : set["opcodes"]) out.push_back(e["opcode"]["op"]);
    return out;
  }
  // Finds the nth op-code of that name, counting from 0; other names do not use up the count. The
  // result refers into set, so the caller has to keep the listing in a variable for as long as it
  // uses the entry.
  static const json& Entry(const json& set, const std::string& op, size_t nth = 0) {
    for (const json& e : set["opcodes"])
      if (e["opcode"]["op"] == op && nth-- == 0) return e;
    // Static, so that the reference is still valid after the return.
    static const json none = json::object();
    ADD_FAILURE() << "no " << op;
    return none;
  }

  formc::Compilation compiled_;
  payload::Pack form_pack_;
  EFI_HII_HANDLE handle_ = 0;
  // The listing prints this as the store's GUID. StoreSetup must write under the same one for the
  // questions to find their values.
  const EFI_GUID formsets_guid_ = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
};

TEST_F(FormsListing, EveryOpCodeOfTheCompiledFormSetAtItsOffsetWithItsFields) {
  // The stored values differ from the defaults, A 0 against 1 and W 7 against 42, so a listing
  // that mixed up the two would be caught.
  StoreSetup(0, 0, 7);
  const json set = Listing();
  EXPECT_EQ(set["class"], 1);
  EXPECT_EQ(set["title"], "Title");
  EXPECT_EQ(set["callback_handle"], 0);
  EXPECT_EQ(set["language"], "eng");
  // Comparing the dumped text checks the order of the fields too, because ordered_json keeps them
  // as they were inserted.
  EXPECT_EQ(set["stores"].dump(),
            R"([{"var_id":0,"name":"Setup","guid":"00000001-0002-0003-0405-060708090A0B","size":1956}])");
  EXPECT_TRUE(set["problems"].empty()) << set["problems"];

  // The op-codes as a reader of the form pack finds them, in order and at
  // their offsets from the pack's first byte.
  const auto ops = payload::Ops(form_pack_);
  // An ASSERT, since the loop below indexes both lists by the same number.
  ASSERT_EQ(set["opcodes"].size(), ops.size());
  for (size_t i = 0; i < ops.size(); ++i) {
    SCOPED_TRACE(i);
    // The reader counts from the end of the 6-byte pack header and the listing from the pack's
    // first byte: FORM_SET is at 0 for the one and at 6 for the other.
    EXPECT_EQ(set["opcodes"][i]["offset"], ops[i].Offset + 6);
    EXPECT_EQ(set["opcodes"][i]["opcode"]["op"], ifr::FindOp(ops[i].Number)->Name);
  }
  EXPECT_EQ(Names(set), (std::vector<std::string>{"FORM_SET", "FORM", "SUBTITLE", "SUPPRESS_IF", "EQ_ID_VAL",
                                                  "ONE_OF", "ONE_OF_OPTION", "ONE_OF_OPTION", "END_ONE_OF",
                                                  "END_IF", "GRAYOUT_IF", "EQ_ID_VAL", "NUMERIC", "END_IF",
                                                  "LABEL", "END_FORM", "END_FORM_SET"}));
  EXPECT_EQ(set["opcodes"][0]["offset"], 6) << "the FORM_SET follows the pack header";

  const json& choice = Entry(set, "ONE_OF");
  // The string tokens are numbered by the compiler, so the expected text takes them from the
  // compilation instead of fixing them.
  EXPECT_EQ(choice["opcode"].dump(), R"({"op":"ONE_OF","question_id":0,"width":1,"prompt":)" +
                                         std::to_string(Token("STR_MODE")) + R"(,"help":)" +
                                         std::to_string(Token("STR_HELP")) + "}");
  EXPECT_EQ(choice["texts"].dump(), R"({"prompt":"Mode","help":"Help"})");
  EXPECT_EQ(choice["state"], "shown");
  // The value 0 is matched with the option that has it, Off, while the default 1 comes from the
  // option flagged DEFAULT, On.
  EXPECT_EQ(choice["question"].dump(),
            R"({"var_id":0,"store":"Setup","offset":0,"width":1,"value":0,"value_text":"Off","default":1})");
  EXPECT_EQ(Entry(set, "ONE_OF_OPTION", 0)["texts"]["option"], "On");
  EXPECT_EQ(Entry(set, "ONE_OF_OPTION", 0)["opcode"]["flags"], 1);
  EXPECT_EQ(Entry(set, "ONE_OF_OPTION", 1)["state"], "shown");

  const json& number = Entry(set, "NUMERIC");
  EXPECT_EQ(number["opcode"]["minimum"], 0);
  EXPECT_EQ(number["opcode"]["maximum"], 100);
  EXPECT_EQ(number["state"], "shown");
  EXPECT_EQ(number["question"].dump(),
            R"({"var_id":0,"store":"Setup","offset":2,"width":2,"value":7,"value_text":"7","default":42})");

  const json& suppress = Entry(set, "SUPPRESS_IF");
  EXPECT_EQ(suppress["holds"], false);
  // The first EQ_ID_VAL is the one inside SUPPRESS_IF; it reads B, the byte at offset 1.
  EXPECT_EQ(Entry(set, "EQ_ID_VAL")["reads"].dump(),
            R"([{"var_id":0,"store":"Setup","offset":1,"width":1,"value":0}])");
  EXPECT_FALSE(Entry(set, "LABEL").contains("state")) << "a label is not shown";
  EXPECT_FALSE(Entry(set, "FORM_SET").contains("state"));
}

TEST_F(FormsListing, StatesFollowTheStoredRecordAndTextsTheLanguage) {
  struct Case {
    uint8_t b;
    const char* choice;
    const char* number;
  };
  // B as 0 meets neither condition, 1 only the suppressif and 2 only the grayoutif, so each state
  // is seen without the other.
  for (const Case& c : {Case{0, "shown", "shown"}, Case{1, "hidden", "shown"}, Case{2, "shown", "greyed"}}) {
    SCOPED_TRACE(int(c.b));
    // A is 1 here, which selects the option On, so its French text Oui is expected below.
    StoreSetup(1, c.b, 3);
    const json set = Listing(u"fra");
    EXPECT_EQ(Entry(set, "ONE_OF")["state"], c.choice);
    EXPECT_EQ(Entry(set, "ONE_OF_OPTION", 1)["state"], c.choice) << "an option is where its question is";
    EXPECT_EQ(Entry(set, "NUMERIC")["state"], c.number);
    EXPECT_EQ(Entry(set, "SUPPRESS_IF")["holds"], c.b == 1);
    EXPECT_EQ(Entry(set, "GRAYOUT_IF")["holds"], c.b == 2);
    EXPECT_EQ(Entry(set, "ONE_OF")["question"]["value_text"], "Oui");
    EXPECT_EQ(Entry(set, "NUMERIC")["texts"]["prompt"], "Niveau");
    EXPECT_EQ(set["language"], "fra");
  }
}

TEST_F(FormsListing, ALabelTheDriverFilledListsItsInsertionsAfterIt) {
  StoreSetup(0, 0, 0);
  EFI_HII_PROTOCOL* hii = P().db.Protocol();
  // Both insertions go to the same label, and the second must land behind the first, not in front
  // of it.
  ASSERT_EQ(InsertTextAtLabel(Token("STR_LINE"), Token("STR_VALUE"), Token("STR_HELP"), kLabel, handle_, hii),
            EFI_SUCCESS);
  // The fourth field marks the default: it is set on Off, whose value is 0, and the listing below
  // gives 0 as the default.
  const OneOfChoice choices[] = {{nullptr, Token("STR_ON"), 1, 0, 0}, {nullptr, Token("STR_OFF"), 0, 1, 0}};
  // Question 1 is the byte at offset 1, B, which was stored as 0 and so shows as Off.
  ASSERT_EQ(InsertOneOfAtLabel(1, Token("STR_MODE"), Token("STR_HELP"), kLabel, choices, 2, handle_, hii),
            EFI_SUCCESS);
  // The driver re-points the form set's callbacks to a handle of its own.
  EFI_FORM_CALLBACK_PROTOCOL callback{};
  // A null handle makes InstallProtocol create a new one and return it here.
  EFI_HANDLE callback_handle = nullptr;
  ASSERT_EQ(P().boot.InstallProtocol(kFormCallbackProtocolGuid, &callback, &callback_handle), EFI_SUCCESS);
  ASSERT_EQ(RepointFormCallback(callback_handle, handle_, hii), EFI_SUCCESS);

  const json set = Listing();
  EXPECT_EQ(Names(set), (std::vector<std::string>{"FORM_SET", "FORM", "SUBTITLE", "SUPPRESS_IF", "EQ_ID_VAL",
                                                  "ONE_OF", "ONE_OF_OPTION", "ONE_OF_OPTION", "END_ONE_OF",
                                                  "END_IF", "GRAYOUT_IF", "EQ_ID_VAL", "NUMERIC", "END_IF",
                                                  "LABEL", "TEXT", "ONE_OF", "ONE_OF_OPTION", "ONE_OF_OPTION",
                                                  "END_ONE_OF", "END_FORM", "END_FORM_SET"}));
  const json& line = Entry(set, "TEXT");
  // An inserted op-code has no place in the registered pack, so it is given by label and position
  // instead. The positions count op-codes: TEXT 0, ONE_OF 1, its options 2 and 3, END_ONE_OF 4.
  EXPECT_TRUE(line["offset"].is_null());
  EXPECT_EQ(line["label"], kLabel);
  EXPECT_EQ(line["position"], 0);
  EXPECT_EQ(line["texts"].dump(), R"({"help":"Help","text":"Inserted Line","text_two":"= 7"})");
  EXPECT_EQ(line["state"], "shown");
  const json& inserted = Entry(set, "ONE_OF", 1);
  EXPECT_EQ(inserted["position"], 1);
  EXPECT_EQ(inserted["question"].dump(),
            R"({"var_id":0,"store":"Setup","offset":1,"width":1,"value":0,"value_text":"Off","default":0})");
  EXPECT_EQ(Entry(set, "END_ONE_OF", 1)["position"], 4);
  // Index 15 is END_FORM in the pack as compiled, counting FORM_SET as 0.
  EXPECT_EQ(Entry(set, "END_FORM")["offset"], payload::Ops(form_pack_).at(15).Offset + 6)
      << "registered op-codes keep their offsets after the insertions";

  // The callback handle is the protocol database's number, in the form set
  // and in its FORM_SET op-code, never the address.
  const uint64_t number = P().boot.protocols().HandleNumber(callback_handle);
  // A form set without a callback lists 0, as the first test shows, so a number of 0 here would
  // make the next two checks prove nothing.
  ASSERT_NE(number, 0u);
  EXPECT_EQ(set["callback_handle"], number);
  EXPECT_EQ(Entry(set, "FORM_SET")["opcode"]["callback_handle"], number);

  // The text form says the same.
  sim::browser::Browser browser(P().boot);
  const std::string text = sim::browser::FormsText(sim::browser::FormsDocument(browser));
  // The text form writes the label in decimal, 4096 for 0x1000, and puts the position after a plus
  // sign where registered op-codes have their offset.
  const std::string label_line = "LABEL label_id 4096\n    +0    TEXT help " + std::to_string(Token("STR_HELP")) +
                                 " \"Help\", text " + std::to_string(Token("STR_LINE")) + " \"Inserted Line\", text_two " +
                                 std::to_string(Token("STR_VALUE")) + " \"= 7\", flags 0, key 0  [shown]\n";
  EXPECT_NE(text.find(label_line), std::string::npos) << text;
  EXPECT_NE(text.find("            Setup offset 1 width 1: value 0 \"Off\", default 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("callback_handle " + std::to_string(number) + ","), std::string::npos) << text;
}

}  // namespace
