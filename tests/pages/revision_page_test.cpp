// The board, chipset and firmware revision texts of the main page: the
// revision variables the platform leaves, the stepping table and its
// fallbacks, the video BIOS query, and the board bytes the platform keeps
// in "Setup" (read on the second boot, once the record exists).
#include <string>

#include "services/guids.h"
#include "services/processor_protocols.h"
#include "page_test_support.h"
#include "sim/platform/legacy_bios.h"

using page_test::PageBoot;

namespace {

constexpr UINT16 kMain = 1;

namespace token {
constexpr STRING_REF EmbeddedController = 733;
constexpr STRING_REF NorthBridge = 727;
constexpr STRING_REF NorthBridgeSecond = 739;
constexpr STRING_REF SouthBridge = 730;
constexpr STRING_REF VideoBios = 736;
constexpr STRING_REF BoardName = 882;
constexpr STRING_REF BoardRevision = 885;
}  // namespace token

// The form set's own texts, for tokens the page leaves alone.
constexpr const char* kSecondTokenUntouched = "Not Applicable";

// A boot whose processor reports `signature` (CPUID leaf 1 EAX).
struct SignatureBoot : PageBoot {
  SignatureBoot(uint32_t signature, std::string_view patch) : PageBoot(patch, false) {
    PowerOn();
    boot().cpu().SetCpuid(1, std::nullopt, signature, 0, 0, 0);
    Run();
  }
};

std::string NbRevPatch(int revision) { return R"({"revisions": {"nb_rev": )" + std::to_string(revision) + "}}"; }

// A revision variable stored as the platform left it, in place of the
// revision component's own.
std::string StoredRevisionPatch(const char* field, const char* name, const char* data) {
  return std::string(R"({"revisions": {")") + field + R"(": null}, "variables": [{"name": ")" + name +
         R"(", "guid": "8BE4DF61-93CA-11D2-AA0D-00E098032B8C", "attributes": 6, "data": ")" + data + "\"}]}";
}

}  // namespace

TEST(RevisionPage, TheNotebooksRevisions) {
  PageBoot b;
  b.Reboot();
  EXPECT_EQ(b.Text(kMain, token::EmbeddedController), "02.17");
  // Signature 0x20655 has no stepping row; revision 0x12 has no word.
  EXPECT_EQ(b.Text(kMain, token::NorthBridge), "12");
  EXPECT_EQ(b.Text(kMain, token::NorthBridgeSecond), "12");
  EXPECT_EQ(b.Text(kMain, token::SouthBridge), "06 (B3 Stepping)");
  EXPECT_EQ(b.Text(kMain, token::VideoBios), "1924");
  EXPECT_EQ(b.Text(kMain, token::BoardName), "Red Fort");
  EXPECT_EQ(b.Text(kMain, token::BoardRevision), " 3") << "fab 2, shown plus one";
}

TEST(RevisionPage, SteppingTableAndFallbackWords) {
  struct Case {
    uint32_t signature;
    int nb_rev;
    const char* first;
    const char* second;
  };
  const Case cases[] = {
      {0x106E5, 0x11, "11 [B1 Stepping]", "11 [B1 Stepping]"},
      {0x20650, 0x08, "08 [B0/B1 Stepping]", kSecondTokenUntouched},
      {0x106F1, 0x08, "08 [B0 Stepping]", kSecondTokenUntouched},
      {0x106E2, 2, "02", "02"},                              // no row, no word
      {0x106E2, 1, "01 (A2 Stepping)", kSecondTokenUntouched},  // no row, a word
      {0x106E6, 0x11, "11", "11"},                           // another stepping: no row
      {0x136E5, 0x11, "11", "11"},                           // another processor type: no row
      {0xFFF106E5, 0x11, "11 [B1 Stepping]", "11 [B1 Stepping]"},  // the extended family is not compared
      {0xFFFFFFFF, 0x11, "11", "11"},
      {0xFFFFFFFF, 7, "07 (B3 Stepping)", kSecondTokenUntouched},
      {0x20655, 8, "08", "08"},                              // a revision past the words
      {0x20655, 0xFFFF, "ffff", "ffff"},
  };
  for (const Case& c : cases) {
    SignatureBoot b(c.signature, NbRevPatch(c.nb_rev));
    SCOPED_TRACE(testing::Message() << std::hex << "signature 0x" << c.signature << ", NBRev 0x" << c.nb_rev);
    EXPECT_EQ(b.Text(kMain, token::NorthBridge), c.first);
    EXPECT_EQ(b.Text(kMain, token::NorthBridgeSecond), c.second);
  }
}

TEST(RevisionPage, SouthBridgeWords) {
  struct Case {
    int sb_rev;
    const char* text;
  };
  for (const Case& c : {Case{0, "00 (A0 Stepping)"}, Case{1, "01"}, Case{2, "02 (A1 Stepping)"},
                        Case{3, "03 (B0 Stepping)"}, Case{6, "06 (B3 Stepping)"}, Case{7, "07"}, Case{9, "09"},
                        Case{0x1234, "1234"}}) {
    PageBoot b(R"({"revisions": {"sb_rev": )" + std::to_string(c.sb_rev) + "}}");
    EXPECT_EQ(b.Text(kMain, token::SouthBridge), c.text) << "SBRev " << c.sb_rev;
  }
}

TEST(RevisionPage, MissingOrOversizedVariablesShowTheDefaults) {
  PageBoot missing(R"({"revisions": null, "legacy_bios": null})");
  EXPECT_EQ(missing.Text(kMain, token::EmbeddedController), "01.00");
  EXPECT_EQ(missing.Text(kMain, token::NorthBridge), "00 (A0 Stepping)");
  EXPECT_EQ(missing.Text(kMain, token::SouthBridge), "00 (A0 Stepping)");
  EXPECT_EQ(missing.Text(kMain, token::VideoBios), "0000") << "no legacy BIOS, no variables";
  EXPECT_FALSE(missing.machine().variables().Find(u"IgdVBIOSRevH", kGlobalVariableGuid));

  // Larger than its destination: the default.
  PageBoot wide_ec(StoredRevisionPatch("ec_rev1", "ECRev1", "0909"));
  EXPECT_EQ(wide_ec.Text(kMain, token::EmbeddedController), "01.17");
  PageBoot wide_nb(StoredRevisionPatch("nb_rev", "NBRev", "040000"));
  EXPECT_EQ(wide_nb.Text(kMain, token::NorthBridge), "00 (A0 Stepping)");
  // Shorter: the byte read, the rest of the default.
  PageBoot narrow_nb(StoredRevisionPatch("nb_rev", "NBRev", "04"));
  EXPECT_EQ(narrow_nb.Text(kMain, token::NorthBridge), "04 (B0 Stepping)");
}

TEST(RevisionPage, TheVideoBiosIsAskedOncePerBoot) {
  PageBoot b;
  for (int boot = 1; boot <= 2; ++boot) {
    SCOPED_TRACE("boot " + std::to_string(boot));
    const auto& calls = b.boot().Component<sim::LegacyBiosComponent>()->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].interrupt, 0x15);
    EXPECT_EQ(calls[0].ax, 0x5F01);
    size_t writes = 0;
    for (const auto& w : b.boot().SetVariableCalls()) {
      if (w.name != u"IgdVBIOSRevH" && w.name != u"IgdVBIOSRevL") continue;
      ++writes;
      EXPECT_EQ(w.guid, kGlobalVariableGuid);
      EXPECT_EQ(w.attributes, 6u) << "volatile";
      EXPECT_EQ(w.data, std::vector<uint8_t>{uint8_t(w.name == u"IgdVBIOSRevH" ? 0x19 : 0x24)});
    }
    EXPECT_EQ(writes, 2u);
    EXPECT_EQ(b.Text(kMain, token::VideoBios), "1924");
    b.Reboot();  // the volatile variables are gone: asked again
  }

  // The digits are the low four bits of each byte of DX and BX.
  PageBoot odd(R"({"legacy_bios": {"video_revision_dx": "0xABCD", "video_revision_bx": "0x0102"}})");
  EXPECT_EQ(odd.Text(kMain, token::VideoBios), "BD12");
}

TEST(RevisionPage, BoardNamesAndRevisions) {
  struct Case {
    int board_id;
    int fab_id;
    const char* name;
    const char* revision;
  };
  for (const Case& c : {Case{0, 0, "Unknown", " 1"}, Case{4, 9, "Red Fort  STHI", " a"},
                        Case{7, 15, "Red Fort 4 SODIMM", "10"}, Case{14, 255, "Red Fort S3 DOE", "100"},
                        Case{15, 1, "Unknown", " 2"}, Case{255, 1, "Unknown", " 2"}}) {
    PageBoot b(R"({"board": {"board_id": )" + std::to_string(c.board_id) + R"(, "fab_id": )" +
               std::to_string(c.fab_id) + "}}");
    b.Reboot();
    SCOPED_TRACE("board " + std::to_string(c.board_id) + ", fab " + std::to_string(c.fab_id));
    EXPECT_EQ(b.Text(kMain, token::BoardName), c.name);
    EXPECT_EQ(b.Text(kMain, token::BoardRevision), c.revision);
    EXPECT_EQ(b.Setup()[549], c.board_id) << "the platform keeps the byte";
  }
}

// The first start has no record yet: the shared copy keeps its zeros.
TEST(RevisionPage, TheFirstStartShowsBoardZero) {
  PageBoot b;
  EXPECT_EQ(b.Text(kMain, token::BoardName), "Unknown");
  EXPECT_EQ(b.Text(kMain, token::BoardRevision), " 1");
}

TEST(RevisionPage, ThePushTriggerMakesTheSharedCopyReadAgain) {
  PageBoot b(R"({"boot": {"held_back": ["SetupPushTriggerProtocol"]}})");
  b.Reboot();
  const size_t before = b.machine().variables().GetLog().size();
  b.boot().InstallHeldBack("SetupPushTriggerProtocol");
  size_t setup_reads = 0;
  const auto& log = b.machine().variables().GetLog();
  for (size_t i = before; i < log.size(); ++i) setup_reads += log[i].name == u"Setup";
  // Two processor pushes (main and advanced page) and one re-read here.
  EXPECT_EQ(setup_reads, 3u);
}
