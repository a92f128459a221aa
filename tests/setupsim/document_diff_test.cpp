// Export documents compared field by field (sim/browser/document_diff.h) and
// `setupsim diff` as the QEMU test and users run it: what is matched with
// what, the allow-list, and the three outcomes (differences, none, a file
// that is not an export).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "program.h"
#include "setupsim_test_support.h"
#include "sim/browser/document_diff.h"

namespace {

namespace fs = std::filesystem;
namespace sb = sim::browser;
using json = nlohmann::ordered_json;

// Builds small export documents in memory, compares them with DiffDocuments and checks the paths
// and values that come back, then repeats the comparison through the program on files. Document,
// Variable and Op make only the members a comparison needs, always with a single form set, so each
// expected path begins at a known place. The DiffCommand tests take a real export instead, change
// two of its values and read the printed lines and the exit status.
json Document(json variables, json opcodes, uint64_t callback_handle = 5) {
  json form = {{"class", 1}, {"callback_handle", callback_handle}, {"opcodes", std::move(opcodes)}};
  return {{"boot", 1u}, {"entry_status", "0x0000000000000000"}, {"variables", std::move(variables)},
          {"formsets", json::array({form})}};
}

json Variable(const char* name, const char* data) {
  return {{"name", name}, {"guid", "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9"}, {"data", data}};
}

json Op(const char* op, int token) { return {{"op", op}, {"text", token}}; }

std::vector<std::string> Paths(const std::vector<sb::Difference>& found) {
  std::vector<std::string> out;
  for (const auto& d : found) out.push_back(d.path);
  return out;
}

TEST(DocumentDiff, VariablesMatchByNameAndGuidAndTheirBytesByRuns) {
  const json a = Document({Variable("Setup", "00112233"), Variable("Lang", "656e67")}, json::array());
  const json b = Document({Variable("Lang", "656e67"), Variable("Setup", "00ff2244")}, json::array());
  const auto found = sb::DiffDocuments(a, b, {});
  const std::string at = "/variables/Setup:EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9/data/";
  // The last part of a path is the byte offset where a run of differing bytes starts. Of 00 11 22
  // 33 against 00 ff 22 44, bytes 1 and 3 differ and byte 2 splits them into two runs.
  ASSERT_EQ(Paths(found), (std::vector<std::string>{at + "1", at + "3"})) << "the store's order says nothing";
  EXPECT_EQ(*found[0].a, "11");
  EXPECT_EQ(*found[0].b, "ff");

  // A lone element in plain braces can be taken as the object itself rather than an array of one,
  // so the array is spelled out.
  const json c = Document(json::array({Variable("Setup", "0011")}), json::array());
  // The bytes that A has past the end of B's data are one run from offset 2, not two differences.
  // A variable that only one document holds is reported whole, at its own path without "/data".
  EXPECT_EQ(Paths(sb::DiffDocuments(a, c, {})),
            (std::vector<std::string>{at + "2", "/variables/Lang:EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9"}));
}

TEST(DocumentDiff, AnInsertedOpCodeIsOneDifferenceAndAChangedOneItsField) {
  const json a = Document(json::array(), {Op("FORM", 1), Op("TEXT", 2), Op("TEXT", 3), Op("END_FORM", 0)});
  const json b = Document(json::array(), {Op("FORM", 1), Op("SUBTITLE", 9), Op("TEXT", 2), Op("TEXT", 4),
                                          Op("END_FORM", 0)});
  const auto found = sb::DiffDocuments(a, b, {});
  // The changed TEXT is at index 2 in A and 3 in B, because of the inserted SUBTITLE. Its path
  // uses A's index.
  ASSERT_EQ(Paths(found), (std::vector<std::string>{"/formsets/0/opcodes/1", "/formsets/0/opcodes/2/text"}));
  EXPECT_FALSE(found[0].a) << "only in B";
  EXPECT_EQ(found[0].b->at("op"), "SUBTITLE");
  EXPECT_EQ(*found[1].a, 3);
  EXPECT_EQ(*found[1].b, 4);
}

TEST(DocumentDiff, HandlesMatchByWhatNamesThemWhenAsked) {
  json a = Document(json::array(), json::array({{{"op", "FORM_SET"}, {"callback_handle", 5u}}}), 5);
  json b = Document(json::array(), json::array({{{"op", "FORM_SET"}, {"callback_handle", 188u}}}), 188);
  // The handle stands in two places, the form set and its FORM_SET op-code, and a plain comparison
  // reports both.
  EXPECT_EQ(sb::DiffDocuments(a, b, {}).size(), 2u);
  EXPECT_TRUE(sb::DiffDocuments(a, b, {.match_handles = true}).empty());
  // The FORM_SET op-code naming another handle than its form set is a difference still.
  b["formsets"][0]["opcodes"][0]["callback_handle"] = 189u;
  // Handle 188 is paired with 5 through the form set, so 189 in the op-code no longer corresponds
  // to A's 5. The form set's own handle still matches.
  EXPECT_EQ(Paths(sb::DiffDocuments(a, b, {.match_handles = true})),
            (std::vector<std::string>{"/formsets/0/opcodes/0/callback_handle"}));
}

TEST(DocumentDiff, WhatIsNotAnExportIsRefusedWithItsReason) {
  // Starts from a valid document and spoils one member, so that the reason can come only from that
  // member. A null value removes the member instead of storing null.
  const auto with = [](const char* member, json value) {
    json doc = Document(json::array(), json::array());
    if (value.is_null()) doc.erase(member);
    else doc[member] = std::move(value);
    return doc;
  };
  const std::pair<json, const char*> cases[] = {
      {json::array(), "it is not a JSON object"},
      {with("boot", nullptr), "no number \"boot\""},
      {with("variables", json::array({1})), "a variable without a \"name\" and a \"guid\""},
      {with("formsets", json::array({json::object()})), "a form set without an \"opcodes\" array"},
  };
  for (const auto& [doc, why] : cases) {
    try {
      sb::CheckExportDocument(doc, "x.json");
      // Reached only if the check did not throw. The failure is not fatal, so the remaining cases
      // still run.
      ADD_FAILURE() << why << ": accepted";
    } catch (const sb::DocumentError& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("x.json: not an export document")), std::string::npos);
      EXPECT_NE(std::string(e.what()).find(why), std::string::npos) << e.what();
    }
  }
}

TEST(DocumentDiff, AnAllowListEntryAllowsOnlyWhatItSays) {
  // A Difference holds a path and the values of A and B; std::nullopt stands for a side that lacks
  // the item.
  const sb::Difference boot{"/boot", json(1), json(2)};
  const sb::Difference pool{"/pool/peak_bytes", json(9), std::nullopt};
  const std::vector<sb::AllowEntry> list = {
      {"/boot", "the second start", json(1), json(2), std::nullopt},
      {"/pool", "the simulator's own", std::nullopt, std::nullopt, std::nullopt},
  };
  // The result points into the list itself, so the addresses show which entry matched.
  EXPECT_EQ(sb::AllowedBy(list, boot), &list[0]);
  EXPECT_EQ(sb::AllowedBy(list, pool), &list[1]) << "an entry without values allows its whole subtree";
  // An entry with values allows just that pair: 1 against 3 is refused though the path is the
  // same.
  EXPECT_EQ(sb::AllowedBy(list, {"/boot", json(1), json(3)}), nullptr);
  // "/pool" covers whole path components below it, not every path that starts with the same
  // letters.
  EXPECT_EQ(sb::AllowedBy(list, {"/poolside", json(1), std::nullopt}), nullptr);
}

// Gives each test a temporary directory for its input files and the machine's state, and runs the
// program with it. Tests that need first_, second_ and text_ must call Export before they use
// them.
class DiffCommand : public ::testing::Test {
 protected:
  setupsim_test::Result Run(const std::vector<std::string>& args) {
    return setupsim_test::RunProgram(args, io_.path());
  }
  std::string File(const std::string& name, const std::string& text) {
    const fs::path p = io_.path() / name;
    setupsim_test::WriteFile(p, text);
    return p.string();
  }
  // A machine's export, and the same with its boot number and a text changed.
  void Export() {
    const setupsim_test::Result r = Run({"--state", (io_.path() / "machine").string(), "export", "--json"});
    // A failed ASSERT leaves only Export, not the test that called it, which is why the caller
    // wraps the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(r.status, 0) << r.err;
    first_ = File("first.json", r.out);
    json doc = json::parse(r.out);
    doc["boot"] = 2;
    // Taken before the text is overwritten, and with dump so that it keeps the JSON quotes and
    // escapes that the diff prints.
    text_ = doc["formsets"][0]["strings"]["1"]["eng"].dump();
    doc["formsets"][0]["strings"]["1"]["eng"] = "Changed";
    second_ = File("second.json", doc.dump(2));
  }
  setupsim_test::TempDir io_;
  std::string first_, second_, text_;
};

TEST_F(DiffCommand, PrintsEachDifferenceWithItsPathAndTheirCount) {
  ASSERT_NO_FATAL_FAILURE(Export());
  const setupsim_test::Result same = Run({"diff", first_, first_});
  EXPECT_EQ(same.status, 0) << same.err;
  EXPECT_EQ(same.out, "0 differences\n");

  const setupsim_test::Result r = Run({"diff", first_, second_});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "/boot: 1 != 2\n/formsets/0/strings/1/eng: " + text_ + " != \"Changed\"\n2 differences\n");

  // Allowed: shown with the reason, not counted; an entry that allows
  // nothing is counted.
  const std::string allow = File("allow.json", R"([
    {"path": "/boot", "a": 1, "b": 2, "reason": "one boot later"},
    {"path": "/nothing", "reason": "stale"}])");
  // The boot difference moves to the allowed count. The two that remain are the changed text and
  // the stale "/nothing" entry, so the status is still 1.
  const setupsim_test::Result allowed = Run({"diff", first_, second_, "--allow", allow});
  EXPECT_EQ(allowed.status, 1);
  EXPECT_EQ(allowed.out, "allowed: /boot: 1 != 2 (one boot later)\n/formsets/0/strings/1/eng: " + text_ +
                             " != \"Changed\"\n/nothing: the allow-list names a difference the documents do not "
                             "have (stale)\n1 allowed by " + allow + "\n2 differences\n");
}

TEST_F(DiffCommand, AFileThatIsNotAnExportIsAnErrorOfItsOwn) {
  // The smallest document that passes the check, so each case fails because of the other file.
  const std::string doc = File("doc.json", Document(json::array(), json::array()).dump());
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"diff", doc, File("profile.json", R"({"cpu": {}})")}, "not an export document"},
      {{"diff", File("text.json", "not json"), doc}, "not JSON"},
      {{"diff", doc, (io_.path() / "missing.json").string()}, "missing.json"},
      {{"diff", doc, doc, "--allow", File("bad-allow.json", R"([{"path": "/boot"}])")}, "every entry says why"},
  };
  for (const auto& [args, message] : cases) {
    const setupsim_test::Result r = Run(args);
    // Status 2 keeps a failed comparison apart from 1, which means differences were found.
    // Standard output stays empty, so no partial result can be mistaken for one.
    EXPECT_EQ(r.status, 2) << message;
    EXPECT_EQ(r.out, "") << message;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
  }
}

}  // namespace
