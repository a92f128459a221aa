// Scripted sessions, as `setupsim run` runs them, over the processor and
// revision pages: protocols the platform installs late, the texts shown and
// the export's strings, insertions, variables and setup value writes.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "script_session.h"

using setupsim_test::ExportedText;
using setupsim_test::LastExport;
using setupsim_test::RunPatchedScript;

namespace {

// The reference points into doc, so doc must outlive it. A class that is absent throws, which
// fails the test at the lookup instead of at some later comparison.
const nlohmann::json& FormSet(const nlohmann::json& doc, int form_class) {
  for (const auto& f : doc["formsets"])
    if (f["class"] == form_class) return f;
  throw std::runtime_error("no form set of class " + std::to_string(form_class));
}

}  // namespace

TEST(ProcessorRevisionScript, LateProcessorProtocolAndPushTrigger) {
  const std::string out = RunPatchedScript(
      "boot\nreboot\n"
      "export\n"
      "install CpuInfoProtocol\n"
      "install SetupPushTriggerProtocol\n"
      "show advanced\n"
      "export\n",
      R"({"boot": {"held_back": ["CpuInfoProtocol", "SetupPushTriggerProtocol"]}})");

  // The first export ends at the first closing brace of a line of its own.
  const nlohmann::json before = LastExport(out.substr(0, out.find("\n}\n") + 3));
  // Both protocols are still held back at this export, so the token has its placeholder text and
  // no setup value write has happened yet.
  EXPECT_EQ(ExportedText(before, 2, 892), "Unknown");
  EXPECT_TRUE(before["setup_value_writes"].empty());

  EXPECT_NE(out.find("Processor Type                  Simulated Mobile Processor @ 2.40GHz"), std::string::npos)
      << out;
  // LastExport searches from the end, so the same output now yields the second export, made after
  // both installs.
  const nlohmann::json after = LastExport(out);
  EXPECT_EQ(ExportedText(after, 2, 892), "Simulated Mobile Processor @ 2.40GHz");
  EXPECT_EQ(ExportedText(after, 2, 888), "Arrandale");
  // The same speed as in the processor's name, in another unit: 2.40 GHz is 2400 MHz.
  EXPECT_EQ(ExportedText(after, 2, 897), "2400 MHz");
  const auto& writes = after["setup_value_writes"];
  // The size must be asserted before indexing, because reading past the end of a const JSON array
  // is undefined. The codes of the first two writes are checked in order.
  ASSERT_EQ(writes.size(), 4u) << writes;
  EXPECT_EQ(writes[0]["code"], 0x8490);
  EXPECT_EQ(writes[1]["code"], 0x8480);
  EXPECT_TRUE(after["held_back"].empty());
}

TEST(ProcessorRevisionScript, DetailEntriesAndRevisionTexts) {
  const std::string out = RunPatchedScript("boot\nreboot\nshow main\nexport\n",
                                     R"({"board": {"board_id": 4, "fab_id": 9}})");
  EXPECT_NE(out.find("Board Name                      Red Fort  STHI"), std::string::npos) << out;
  EXPECT_NE(out.find("High Frequency Mode             = 2.398 GHz"), std::string::npos) << out;

  const nlohmann::json doc = LastExport(out);
  EXPECT_EQ(ExportedText(doc, 1, 733), "02.17");
  EXPECT_EQ(ExportedText(doc, 1, 727), "12");
  EXPECT_EQ(ExportedText(doc, 1, 730), "06 (B3 Stepping)");
  EXPECT_EQ(ExportedText(doc, 1, 736), "1924");
  EXPECT_EQ(ExportedText(doc, 1, 885), " a");
  const auto& labels = FormSet(doc, 1)["labels"];
  // Labels are keyed by their number in decimal, so 0x4000 is looked up as "16384" and 0x4001 as
  // "16385".
  ASSERT_EQ(labels[std::to_string(0x4000)].size(), 1u);
  EXPECT_EQ(labels[std::to_string(0x4000)][0]["text_two"], 1462);
  EXPECT_EQ(labels[std::to_string(0x4001)][0]["text_two"], 1460);

  // Without this flag the loop would pass silently when the variable is missing.
  bool video_revision = false;
  for (const auto& v : doc["variables"])
    if (v["name"] == "IgdVBIOSRevH") {
      video_revision = true;
      // 6 is boot-service access (2) plus runtime access (4), without the non-volatile bit (1).
      // The data is hex text, so "19" is the single byte 0x19.
      EXPECT_EQ(v["attributes"], 6);
      EXPECT_EQ(v["data"], "19");
    }
  EXPECT_TRUE(video_revision);
}
