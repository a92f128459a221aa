// Answers the platform may give, each made by a profile or a
// script step of `setupsim run`, with what the driver made of it: the call
// log of the export, hand-off blocks in any order, a SATA address map of its
// own, services that fail or change their answers after their ready
// protocol, and members that fail on their own.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "script_session.h"
#include "sim/platform/password_service.h"

namespace {

using nlohmann::json;
using setupsim_test::ExportedText;
using setupsim_test::LastExport;
using setupsim_test::RunPatchedScript;

// Runs scripts against patched platform profiles and checks both what the driver asked of the
// platform and what its pages then showed. RunPatchedScript returns the whole printed output;
// LastExport or Exports parses the documents in it, CallsOf picks entries from their
// "platform_calls" log, and ExportedText reads one text of a form set by class and token. Many
// tests hold a protocol back in the profile and install it later in the script, so the order of
// the script's lines decides which answers the driver sees. Statuses are compared as the 16-digit
// hexadecimal strings that the log holds.
constexpr const char* kSuccess = "0x0000000000000000";

// The exports a script printed, in order (each begins on a line of its own).
std::vector<json> Exports(const std::string& out) {
  std::vector<json> docs;
  // Relies on the indented layout of an export: only the outermost braces stand at the start of a
  // line, so nested objects cannot match. The search needs a line break before the opening brace.
  for (size_t at = out.find("\n{"); at != std::string::npos; at = out.find("\n{", at + 1)) {
    const size_t end = out.find("\n}\n", at);
    // The text runs from the brace at at + 1 to the closing one at end + 1, both included, which
    // makes end - at + 1 characters.
    docs.push_back(json::parse(out.substr(at + 1, end - at + 1)));
    // Continues from the closing brace, so the line break after it can still open an export that
    // follows directly.
    at = end;
  }
  return docs;
}

// Keeps the order of the log, which the tests rely on when they index the result or take its front
// or back. An empty member selects every call of the interface. The entries are copies, so passing
// a temporary document is fine.
std::vector<json> CallsOf(const json& doc, const std::string& interface, const std::string& member = "") {
  std::vector<json> out;
  for (const json& c : doc["platform_calls"])
    if (c["interface"] == interface && (member.empty() || c["member"] == member)) out.push_back(c);
  return out;
}

// A hash of the supervisor's password, cheap to check.
std::string SupervisorWithPassword(const std::string& password, const std::string& more = "") {
  // The cost given here has the same two numbers as "hash_cost" in the profile below, 1 operation
  // and 8 KiB.
  const std::string hash = sim::HashPassword(password, sim::PasswordHashCost{1, 8});
  // The text in more lands inside the "password_service" object just before "entries", so unless
  // it is empty it must be whole members ending in a comma.
  return R"({"password_service": {"hash_cost": {"operations": 1, "memory_kib": 8}, )" + more +
         R"("entries": [{"class": "A", "position": 1, "hash": ")" + hash +
         R"("}, {"class": "A", "position": 0}]}})";
}

TEST(PlatformAnswersScript, TheExportListsThePlatformCallsAndNoPasswordText) {
  const std::string out = RunPatchedScript(
      "boot\n"
      "callback main 36 text \"wrong-pw-2\"\n"
      "callback main 33 text \"right-pw-1\"\n"
      "callback main 34 text \"next-pw-3\"\n"
      "callback main 35 text \"next-pw-3\"\n"
      "callback main 144 text \"NEW-TAG\"\n"
      "export\n",
      SupervisorWithPassword("right-pw-1"));
  for (const char* answer : {"answer: A", "answer: S", "answer: V"})
    EXPECT_NE(out.find(answer), std::string::npos) << answer << "\n" << out.substr(0, 2000);
  // Searches the complete output, the call log of the export included, so a password logged as an
  // argument would fail here too.
  for (const char* secret : {"wrong-pw-2", "right-pw-1", "next-pw-3"})
    EXPECT_EQ(out.find(secret), std::string::npos) << secret << " is in the output";

  const json doc = LastExport(out);
  const auto int86 = CallsOf(doc, "LegacyBiosProtocol", "Int86");
  // The size is asserted before indexing, since element 0 of an empty vector would be undefined
  // behaviour.
  ASSERT_EQ(int86.size(), 1u) << "the video BIOS is asked once";
  EXPECT_EQ(int86[0]["arguments"]["interrupt"], 0x15);
  EXPECT_EQ(int86[0]["arguments"]["ax"], 0x5F01);
  EXPECT_EQ(int86[0]["answer"]["carry"], false);
  // This call answers with the carry flag and has no status of its own, so the log entry carries
  // none.
  EXPECT_FALSE(int86[0].contains("status"));

  const auto query = CallsOf(doc, "FeatureQueryProtocol", "QueryFeature");
  ASSERT_EQ(query.size(), 1u);
  EXPECT_EQ(query[0]["answer"]["answer"], 1);

  const auto verify = CallsOf(doc, "PasswordService", "Verify");
  ASSERT_EQ(verify.size(), 1u);
  // Comparing the whole object, not just the index, proves that nothing else, such as the
  // password, was logged with it.
  EXPECT_EQ(verify[0]["arguments"], json({{"index", 0}}));
  EXPECT_EQ(verify[0]["answer"], json::object());
  // The error bit with code 15 is EFI_ACCESS_DENIED, the answer to the wrong password sent first.
  EXPECT_EQ(verify[0]["status"], "0x800000000000000F");
  const auto change = CallsOf(doc, "PasswordService", "Change");
  // Callbacks 33, 34 and 35 pass the current password, the new one and its repetition, yet
  // together they cause a single Change call.
  ASSERT_EQ(change.size(), 1u);
  EXPECT_EQ(change[0]["arguments"], json({{"index", 0}}));
  EXPECT_EQ(change[0]["status"], kSuccess);

  const auto writes = CallsOf(doc, "TagStoreProtocol", "Write");
  ASSERT_EQ(writes.size(), 1u);
  // The size is 8 for the seven characters of "NEW-TAG", one more than the text itself.
  EXPECT_EQ(writes[0]["arguments"], json({{"index", 1}, {"size", 8}, {"text", "NEW-TAG"}}));
  EXPECT_EQ(writes[0]["status"], kSuccess);

  const auto records = CallsOf(doc, "DataHubProtocol", "GetNextRecord");
  ASSERT_EQ(records.size(), 5u) << "the built-in notebook's five memory records";
  // A count of 0 starts the walk and a returned count of 0 ends it. The fifth record comes with
  // that 0, so five records take five calls and not a sixth.
  EXPECT_EQ(records.front()["arguments"]["count"], 0);
  EXPECT_EQ(records.back()["answer"]["count"], 0);

  // Each dispatch comes before the line of the service that answered it.
  const json& calls = doc["platform_calls"];
  for (size_t i = 0; i < calls.size(); ++i)
    if (calls[i]["interface"] == "PasswordService") {
      // Stops the test before calls[i - 1] could reach in front of the first entry.
      ASSERT_GT(i, 0u);
      EXPECT_EQ(calls[i - 1]["member"], "Dispatch");
      EXPECT_EQ(calls[i - 1]["arguments"]["name"], "PasswordService");
    }
  // Every platform interface the built-in notebook's pages call is there.
  for (const char* interface :
       {"SettingStoreProtocol", "ServiceDispatchProtocol", "InfoItemService", "VideoInfoService", "ExtraFormService",
        "SettingRefreshService", "CpuInfoProtocol", "DiskInfoProtocol", "BatteryInfoProtocol", "PlatformTextProtocol",
        "DateSourceProtocol", "LogProviderProtocol"})
    EXPECT_FALSE(CallsOf(doc, interface).empty()) << interface;
}

TEST(PlatformAnswersScript, TheSetupValueSinkAndTheFirstBlockOfTheHandOffList) {
  // The capability record first in the list: the walk steps past the block
  // it starts at, so the record is not found and flag B reads as missing.
  const auto Patch = [](int handoff_at) {
    // The number is the place of the hand-off block among the listed blocks: 1 puts it behind the
    // capability record, 0 in front of it. The blocks themselves are the same in both runs.
    return R"({"boot": {"held_back": ["SetupPushTriggerProtocol"]}, "hobs": {"handoff_at": )" +
           std::to_string(handoff_at) + R"(, "blocks": [
               {"type": 4, "guid": "4D1BBC01-C483-4096-9D42-03052A4FBBC5", "data": "01"},
               {"type": 3, "data": "00000000"}]}})";
  };
  const std::string first = RunPatchedScript("boot\ninstall SetupPushTriggerProtocol\nexport\n", Patch(1));
  const json doc = LastExport(first);
  EXPECT_EQ(ExportedText(doc, 2, 909), "Not Supported");
  const auto sink = CallsOf(doc, "SetupValueSinkProtocol", "Write");
  // Each of the two waiting form sets accounts for two writes, and the codes of the first two are
  // checked in order.
  ASSERT_EQ(sink.size(), 4u) << "two form sets wait for the trigger";
  EXPECT_EQ(sink[0]["arguments"]["code"], 0x8490);
  EXPECT_EQ(sink[1]["arguments"]["code"], 0x8480);

  const std::string after_handoff = RunPatchedScript("boot\nexport\n", Patch(0));
  // With the hand-off block in front, the step past the first block skips that one, and the same
  // record is now found.
  EXPECT_EQ(ExportedText(LastExport(after_handoff), 2, 909), "Supported");
}

TEST(PlatformAnswersScript, AnAddressMapOfItsOwnPlacesDrivesApartOnThePortPage) {
  // IDE mode puts the drive of port 2 at primary slave (channel 0, device
  // 1); a register that says AHCI makes the port page take the channel as
  // the port, while the summary follows the mode in "Setup".
  const std::string out = RunPatchedScript(
      "boot\nexport\n",
      R"({"sata": {"mode": "ide", "address_map": "0x0040",
                   "drives": [{"port": 2, "model": "Slave Disk", "sectors": 16514064}]}})");
  const json doc = LastExport(out);
  // The drive of port 2 appears on the first port's line, because its channel 0 is read as port 0.
  // Its usual line, 656, must not show it.
  EXPECT_EQ(ExportedText(doc, 4, 652), "Slave Disk     (8.4GB)");
  EXPECT_NE(ExportedText(doc, 4, 656), "Slave Disk     (8.4GB)");
  const auto which = CallsOf(doc, "DiskInfoProtocol", "WhichIde");
  ASSERT_FALSE(which.empty());
  // The disk itself still reports channel 0, device 1, so the misplaced line comes from the
  // address map and not from this answer.
  EXPECT_EQ(which[0]["answer"], json({{"channel", 0}, {"device", 1}}));
}

TEST(PlatformAnswersScript, TheVideoServiceFailsAfterItsReadyProtocolOrChangesBetweenInstallations) {
  const json failing = LastExport(RunPatchedScript("boot\nexport\n", R"({"video": {"status": "EFI_DEVICE_ERROR"}})"));
  EXPECT_EQ(ExportedText(failing, 1, 1179), "= Unknown");
  EXPECT_EQ(ExportedText(failing, 1, 1175), "= Unknown");
  const auto asked = CallsOf(failing, "VideoInfoService", "Request");
  // One request is made and not repeated after the failure.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["status"], "0x8000000000000007");

  // The first installation is answered from the profile's usual video data and the next one from
  // "reinstalls". An export after each step keeps both states for comparison.
  const std::string out = RunPatchedScript(
      "boot\ninstall VideoInfoReadyProtocol\nexport\ninstall VideoInfoReadyProtocol2\ninstall VideoFeatureProtocol\n"
      "export\n",
      R"({"boot": {"held_back": ["VideoInfoReadyProtocol", "VideoInfoReadyProtocol2", "VideoFeatureProtocol"]},
          "video": {"reinstalls": [{"controller": "Docked Graphics", "memory_mb": 128,
                                    "resolution": {"horizontal": 1920, "vertical": 1080}}]}})");
  const auto docs = Exports(out);
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(ExportedText(docs[0], 1, 1175), "= Mobile Integrated Graphics");
  EXPECT_EQ(ExportedText(docs[0], 1, 1179), "= 64 MB");
  EXPECT_EQ(ExportedText(docs[1], 1, 1175), "= Docked Graphics");
  EXPECT_EQ(ExportedText(docs[1], 1, 1179), "= 128 MB");
  EXPECT_EQ(ExportedText(docs[1], 1, 1183), "= 1920 by 1080");
  // One request for each of the two ready protocols; the log of the second export also holds the
  // call made before the first.
  EXPECT_EQ(CallsOf(docs[1], "VideoInfoService").size(), 2u);
  const auto flags = CallsOf(docs[1], "VideoFeatureProtocol", "GetFlags");
  ASSERT_EQ(flags.size(), 1u);
  EXPECT_EQ(flags[0]["answer"]["flags"], 1);
}

TEST(PlatformAnswersScript, InformationItemsThatChangeBeforeTheSecondReadyInstallation) {
  // Holding back only the second ready protocol lets the boot read the original items, and the
  // later installation then reads the replaced ones.
  const std::string out = RunPatchedScript(
      "boot\nexport\ninstall InfoReadyProtocol2\nexport\n",
      R"({"boot": {"held_back": ["InfoReadyProtocol2"]},
          "platform_info": {"ready": {"installations": 2}},
          "info_items": {"reinstalls": [{"items": [
              {"guid": "9D4D1041-3D6F-45FB-BC4E-D8A845671887", "text": "NEW-PN-2"},
              {"guid": "C5FA6B47-23D5-41BD-8F26-D28A5CF834F9", "answers": false}]}]}})");
  const auto docs = Exports(out);
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(ExportedText(docs[0], 1, 1433), "= WX714AV#ABU");
  EXPECT_EQ(ExportedText(docs[1], 1, 1433), "= NEW-PN-2");
  EXPECT_EQ(ExportedText(docs[1], 1, 1429), "= 7KQ2M4J") << "an item not answered the second time keeps its line";
  const auto requests = CallsOf(docs[1], "InfoItemService", "Request");
  ASSERT_FALSE(requests.empty());
  // The unanswered item is the last one requested. The service leaves the status alone, so the log
  // shows the value the caller had put there.
  EXPECT_EQ(requests.back()["answer"]["answered"], false);
  EXPECT_EQ(requests.back()["status"], "0x8000000000000003") << "the caller's preset";
}

TEST(PlatformAnswersScript, TheReadyProtocolWithoutTheInformationInterface) {
  // The first export shows the pages without the interface, the second whether installing it
  // afterwards changes them.
  const std::string out = RunPatchedScript("boot\nexport\ninstall PlatformInfoProtocol\nshow main\nexport\n",
                                           R"({"boot": {"held_back": ["PlatformInfoProtocol"]}})");
  const auto docs = Exports(out);
  ASSERT_EQ(docs.size(), 2u);
  // Both exports must pass the same checks: the late installation causes neither a fault nor a
  // request for items.
  for (const json& doc : docs) {
    EXPECT_TRUE(doc["faults"].empty()) << doc["faults"];
    EXPECT_TRUE(CallsOf(doc, "InfoItemService").empty()) << "no information list without the interface";
    for (const json& set : doc["formsets"])
      if (set["class"] == 1) EXPECT_TRUE(set["labels"]["24576"].empty()) << set["labels"]["24576"];
  }
  EXPECT_EQ(docs[0]["held_back"], json::array({"PlatformInfoProtocol"}));
  EXPECT_EQ(ExportedText(docs[1], 1, 1433), "= Unknown");
}

TEST(PlatformAnswersScript, TagWritesFailingWithTheStatusOfTheirRecord) {
  // Callbacks 144 and 145 write records 1 and 2, whose numbers are the keys of "write_status". One
  // status is given by name and one as a number, to cover both spellings.
  const std::string out = RunPatchedScript(
      "boot\ncallback main 144 text \"ONE\"\ncallback main 145 text \"TWO\"\nexport\n",
      R"({"tag_store": {"write_status": {"1": "EFI_DEVICE_ERROR", "2": "0x8000000000000010"}}})");
  const size_t first = out.find("answer: D");
  ASSERT_NE(first, std::string::npos) << out.substr(0, 2000);
  // Searching from first + 1 finds a second answer instead of the same one again.
  EXPECT_NE(out.find("answer: D", first + 1), std::string::npos) << "both writes failed";
  EXPECT_EQ(out.find("answer: V"), std::string::npos);
  const auto writes = CallsOf(LastExport(out), "TagStoreProtocol", "Write");
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0]["status"], "0x8000000000000007");
  EXPECT_EQ(writes[1]["status"], "0x8000000000000010");
  // The page still shows the tag from before, not "ONE".
  EXPECT_EQ(ExportedText(LastExport(out), 1, 76), "= HF-NB-00417") << "the store kept its tag";
}

TEST(PlatformAnswersScript, TheStatusOfAWrongCurrentPassword) {
  // The wrong current password is followed by a new one entered twice alike, so the attempt gets
  // as far as the service's Change call, where the guess is refused.
  const std::string change = "boot\ncallback main 33 text \"guess\"\ncallback main 34 text \"new\"\n"
                             "callback main 35 text \"new\"\nexport\n";
  struct Case {
    const char* status;  // the profile's, or none for the default
    const char* letter;
  };
  // Only EFI_INVALID_PARAMETER yields the letter I. The default status and another error code both
  // yield F.
  for (const Case& c : {Case{nullptr, "answer: F"}, Case{"EFI_INVALID_PARAMETER", "answer: I"},
                        Case{"0x800000000000001A", "answer: F"}}) {
    // The trailing comma is needed because "entries" follows in the same object. With no status
    // the string stays empty and the service uses its default.
    const std::string more = c.status ? std::string(R"("wrong_password_status": ")") + c.status + "\", " : "";
    const std::string out = RunPatchedScript(change, SupervisorWithPassword("known", more));
    EXPECT_NE(out.find(c.letter), std::string::npos) << (c.status ? c.status : "default") << "\n" << out.substr(0, 1500);
    const auto calls = CallsOf(LastExport(out), "PasswordService", "Change");
    ASSERT_EQ(calls.size(), 1u);
    // Holds for the default case as well, so the letter F there comes from a refused change.
    EXPECT_NE(calls[0]["status"], kSuccess);
  }
}

TEST(PlatformAnswersScript, EachBatterysStatusAndHealthFailOnTheirOwn) {
  const std::string out = RunPatchedScript(
      "boot\nexport\n"
      "callback main 3\ncallback main 4\ncallback main 5\n"
      "callback main 19\ncallback main 20\ncallback main 21\nexport\n",
      R"({"battery": {"batteries": [
            {"charge": 50, "state": "charging", "health": "good", "status_error": "EFI_DEVICE_ERROR"},
            {"charge": 30, "state": "discharging", "health": "poor", "health_error": "EFI_NOT_READY"}]}})");
  // The first export is taken before any callback and serves as the baseline: a text that stays
  // equal was not updated, and one that differs was.
  const auto docs = Exports(out);
  ASSERT_EQ(docs.size(), 2u);
  const json &before = docs[0], &after = docs[1];
  // Battery 0: state and charge need GetStatus, which fails; health works.
  EXPECT_EQ(ExportedText(after, 1, 1194), ExportedText(before, 1, 1194));
  EXPECT_EQ(ExportedText(after, 1, 1192), ExportedText(before, 1, 1192));
  // Only the health text changes, which shows that the failing GetStatus does not keep GetHealth
  // from being used.
  EXPECT_NE(ExportedText(after, 1, 1196), ExportedText(before, 1, 1196));
  // Battery 1: health fails; state and charge work.
  EXPECT_EQ(ExportedText(after, 1, 1202), ExportedText(before, 1, 1202));
  EXPECT_NE(ExportedText(after, 1, 1200), ExportedText(before, 1, 1200));
  // The charge of battery 1 comes from its own profile entry, 30, so the failure of battery 0 did
  // not spill over.
  EXPECT_EQ(ExportedText(after, 1, 1198), "30 %");
  for (const json& c : CallsOf(after, "BatteryInfoProtocol", "GetStatus"))
    EXPECT_EQ(c["status"], c["arguments"]["battery"] == 0 ? "0x8000000000000007" : kSuccess);
  // Battery 1 must log EFI_NOT_READY, code 6 with the error bit, and battery 0 success, the
  // reverse of the GetStatus pattern above.
  for (const json& c : CallsOf(after, "BatteryInfoProtocol", "GetHealth"))
    EXPECT_EQ(c["status"], c["arguments"]["battery"] == 1 ? "0x8000000000000006" : kSuccess);
}

TEST(PlatformAnswersScript, EachPlatformTextMemberFailsWithItsStatus) {
  const json doc = LastExport(RunPatchedScript(
      "boot\nexport\n",
      R"({"platform_text": {"first_text_status": "EFI_DEVICE_ERROR", "second_text_status": "EFI_NOT_READY"}})"));
  EXPECT_EQ(ExportedText(doc, 1, 1248), "= {none}");
  // The second text falls back to the string of token 1111, read from the same export so that its
  // wording is not fixed here.
  EXPECT_EQ(ExportedText(doc, 1, 1250), "= " + ExportedText(doc, 1, 1111)) << "as for a platform without the text";
  const auto first = CallsOf(doc, "PlatformTextProtocol", "GetFirstText");
  const auto second = CallsOf(doc, "PlatformTextProtocol", "GetSecondText");
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  // The two members are given different errors, so a status taken from the wrong member would
  // show.
  EXPECT_EQ(first[0]["status"], "0x8000000000000007");
  EXPECT_EQ(second[0]["status"], "0x8000000000000006");
  // A failed call logs an empty answer, without any text.
  EXPECT_EQ(first[0]["answer"], json::object());
}

}  // namespace
