// SetupSettings.efi's view of firmware on the host: built from a simulated
// boot's database image and its variables, it gives exactly the settings
// file setupsim writes for that boot (in each language, insertions and
// all); an import through it saves "Setup" as the browser's F10 does (the
// record as stored at that moment, the changed bytes on top); a spoilt
// image is refused; the command line splits as the shell hands it over.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/setup_settings/app_io.h"
#include "firmware/setup_settings/firmware_forms.h"
#include "firmware/shared/hii/db_image.h"
#include "formsets_generated.h"
#include "services/guids.h"
#include "settings/document.h"
#include "settings/import_check.h"
#include "settings/text_format.h"
#include "sim/browser/settings_views.h"
#include "sim/machine.h"
#include "sim/platform/firmware_components.h"
#include "sim/text.h"

namespace {

// Byte offsets in the stored "Setup" record. The logo takes one byte; the timeout takes two, at
// 563 and 564.
constexpr size_t kStartUpLogo = 561, kBootMenuTimeout = 563;

// Gives the views a name for a stored field, or null for any other store and for unknown fields.
// Offset and width must both match, so a wider question over the same byte gets no name.
const char* SetupField(const std::u16string& store, const EFI_GUID& guid, UINT16 offset, UINT8 width) {
  if (store != u"Setup" || guid != formsets::kFormSetGuid) return nullptr;
  for (const auto& field : formsets::kVariableFields)
    if (field.Offset == offset && field.Width == width) return field.Name;
  return nullptr;
}

// Both the simulator's views and the firmware's go through this one path, so a difference between
// two texts comes from the views and not from the writing.
std::string Text(const settings::FormSetView* sets, size_t count, const settings::TextSource& texts,
                 const char16_t* language, settings::Arena& arena) {
  settings::Document doc;
  EXPECT_TRUE(settings::BuildDocument(sets, count, texts, language, arena, &doc));
  std::string out;
  // The sink takes a plain function pointer, so the lambda captures nothing and finds the string
  // through the context.
  const settings::Sink sink{&out, [](VOID* context, const char* bytes, UINTN length) -> BOOLEAN {
                              static_cast<std::string*>(context)->append(bytes, length);
                              return kTrue;
                            }};
  EXPECT_TRUE(settings::WriteText(doc, "a test", sink, arena));
  return out;
}

// Returns a copy, which later writes to the variable do not change. The record must exist, since
// the result of Find is used unchecked.
std::vector<uint8_t> SetupOf(sim::Boot& boot) {
  return boot.variables().Find(u"Setup", kSetupVariableGuid)->data;
}

class FirmwareFormsTest : public ::testing::Test {
 protected:
  // Takes the database image once, after the driver has run, and copies it out before the block
  // returns to its pool.
  void SetUp() override {
    const sim::HiiDatabase& db = boot_.Component<sim::HiiComponent>()->database();
    UINT8* image = nullptr;
    size_t size = 0;
    ASSERT_EQ(hii_core::WriteImage(&db.Core(), &image, &size), EFI_SUCCESS);
    image_.assign(image, image + size);
    db.Pool().Free(image);
  }
  // The forms come from the saved image but the variables from the live runtime services, so the
  // stored values are those at the time of this call.
  EFI_STATUS Read(setup_settings::FirmwareForms* forms) {
    return setup_settings::ReadForms(image_.data(), image_.size(), boot_.runtime_services(), arena_, forms);
  }

  sim::Machine machine_{sim::MachineOptions{}};
  // A reference into machine_, which must be declared first so that it exists when the driver is
  // booted here.
  sim::Boot& boot_ = machine_.BootDriver();
  std::vector<uint8_t> image_;
  settings::Arena arena_{sim::browser::HostMemory()};
};

TEST_F(FirmwareFormsTest, GiveTheFileSetupsimWrites) {
  setup_settings::FirmwareForms forms;
  ASSERT_EQ(Read(&forms), EFI_SUCCESS);
  ASSERT_EQ(forms.SetCount, 6u);
  EXPECT_EQ(std::u16string(forms.PageLanguage), u"eng");
  sim::browser::Browser browser(boot_);
  sim::browser::SettingsViews views(browser, SetupField);
  bool inserted = false;
  // A form set whose current op-code count differs from the registered one has had op-codes
  // inserted.
  for (size_t s = 0; s < forms.SetCount; ++s) inserted |= forms.Sets[s].OpCodeCount != forms.Sets[s].RegisteredCount;
  EXPECT_TRUE(inserted) << "the pages inserted op-codes at labels: the comparison covers them";
  for (const char16_t* language : {u"eng", u"fra"}) {
    SCOPED_TRACE(sim::Ucs2ToUtf8(language));
    const std::string expected = Text(views.sets(), views.count(), views.texts(), language, arena_);
    EXPECT_EQ(Text(forms.Sets, forms.SetCount, forms.Texts, language, arena_), expected);
    // Guards against both sides being equal only because neither lists a setting.
    EXPECT_NE(expected.find("value "), std::string::npos);
  }
}

TEST_F(FirmwareFormsTest, AnImportSavesAsTheBrowsersF10) {
  setup_settings::FirmwareForms forms;
  ASSERT_EQ(Read(&forms), EFI_SUCCESS);
  // Starts from a full export and edits two values, as a user would, so every other line repeats
  // what is stored.
  std::string file = Text(forms.Sets, forms.SetCount, forms.Texts, u"eng", arena_);
  for (auto [from, to] : {std::pair<std::string, std::string>{"[Boot > Start-up Logo]", "value Disabled"},
                          {"[Boot > Boot Menu Timeout]", "value 10"}}) {
    const size_t block = file.find(from);
    ASSERT_NE(block, std::string::npos);
    // The first "value " after the block's heading is that question's own; the replacement runs up
    // to the line's end and keeps the newline.
    const size_t value = file.find("value ", block);
    file.replace(value, file.find('\n', value) - value, to);
  }
  settings::SettingsFile parsed{};
  settings::Problems faults;
  ASSERT_TRUE(settings::ParseText(file.data(), file.size(), arena_, &parsed, &faults));
  ASSERT_EQ(faults.Count, 0u);
  settings::ImportPlan plan;
  ASSERT_TRUE(settings::CheckImport(forms.Sets, forms.SetCount, forms.Texts, parsed, {}, arena_, &plan));
  ASSERT_EQ(plan.Errors.Count, 0u);
  // The unedited values in the file must not count as changes: just the two edits remain.
  ASSERT_EQ(plan.Changes.Count, 2u);
  // Changes the copies held by the forms; the stored variable follows only with SaveChanged below.
  settings::ApplyChanges(plan);

  // Firmware rewrites a byte of the stored record after the copy was taken:
  // the save keeps it.
  std::vector<uint8_t> before = SetupOf(boot_);
  const UINT32 attributes = boot_.variables().Find(u"Setup", kSetupVariableGuid)->attributes;
  std::vector<uint8_t> rewritten = before;
  // Byte 1800 lies well away from the edited bytes 561, 563 and 564, so the save has no reason to
  // touch it.
  rewritten[1800] ^= 0x5A;
  // Passes the existing attributes, because UEFI refuses to rewrite a variable with different
  // ones.
  ASSERT_EQ(boot_.runtime_services()->SetVariable(u"Setup", &kSetupVariableGuid, attributes, rewritten.size(),
                                                 rewritten.data()),
            EFI_SUCCESS);

  setup_settings::SavedVariable saved[4];
  // Starts as an error so that the check for success proves SaveChanged set it.
  EFI_STATUS status = EFI_NOT_READY;
  ASSERT_EQ(setup_settings::SaveChanged(forms, boot_.runtime_services(), arena_, saved, 4, &status), 1u);
  EXPECT_EQ(status, EFI_SUCCESS);
  EXPECT_EQ(std::u16string(saved[0].Copy->Name), u"Setup");
  EXPECT_EQ(saved[0].Size, before.size());
  EXPECT_EQ(saved[0].Attributes, attributes);

  // Built on the rewritten record, not on the one read first: a save that wrote back the old copy
  // would lose byte 1800 and fail here.
  std::vector<uint8_t> expected = rewritten;
  expected[kStartUpLogo] = 0;
  // The timeout is little-endian, so 10 is stored as 0A 00.
  expected[kBootMenuTimeout] = 10;
  expected[kBootMenuTimeout + 1] = 0;
  EXPECT_EQ(SetupOf(boot_), expected);

  // The copies are the stored record now: a second save writes nothing.
  EXPECT_EQ(setup_settings::SaveChanged(forms, boot_.runtime_services(), arena_, saved, 4, &status), 0u);
  EXPECT_EQ(status, EFI_SUCCESS);
}

TEST_F(FirmwareFormsTest, ASpoiltImageIsRefused) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    EFI_STATUS status;
  };
  std::vector<Case> cases;
  cases.push_back({"not an image", {'X', 'Y', 'Z'}, setup_settings::EFI_COMPROMISED_DATA});
  cases.push_back({"cut short", {image_.begin(), image_.begin() + image_.size() / 2},
                   setup_settings::EFI_COMPROMISED_DATA});
  // Keeps only the first 24 bytes and clears the handle count, which makes an image that is valid
  // but empty. It must give EFI_NOT_FOUND, distinct from the status for damaged data.
  cases.push_back({"no handle", {image_.begin(), image_.begin() + 24}, EFI_NOT_FOUND});
  cases.back().bytes[12] = 0;  // the handle count
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setup_settings::FirmwareForms forms;
    EXPECT_EQ(setup_settings::ReadForms(c.bytes.data(), c.bytes.size(), boot_.runtime_services(), arena_, &forms),
              c.status);
  }
}

TEST(SetupSettingsCommandLine, SplitsAsTheShellHandsItOver) {
  settings::Arena arena{sim::browser::HostMemory()};
  const std::u16string line = u"SetupSettings.efi  import --dry-run \"\\My Settings.txt\"\t";
  // The length is given in bytes, hence twice the number of characters.
  const setup_settings::Words w = setup_settings::SplitCommandLine(line.data(), 2 * line.size(), arena);
  // The program's name counts as word 0. Repeated spaces and the tab at the end make no empty
  // words, and the quotes keep the path with its space together.
  ASSERT_EQ(w.Count, 4u);
  EXPECT_FALSE(w.TooMany);
  EXPECT_TRUE(setup_settings::IsWord(w.Word[1], "import"));
  EXPECT_TRUE(setup_settings::IsWord(w.Word[2], "--dry-run"));
  EXPECT_EQ(std::u16string(w.Word[3]), u"\\My Settings.txt");
  // The whole word must match; a beginning is not enough.
  EXPECT_FALSE(setup_settings::IsWord(w.Word[2], "--dry"));

  const std::u16string many(40, u'a');
  std::u16string words;
  // Makes 40 one-letter words, more than the splitter keeps, which must be reported and not
  // silently cut.
  for (char16_t c : many) words += std::u16string(1, c) + u" ";
  EXPECT_TRUE(setup_settings::SplitCommandLine(words.data(), 2 * words.size(), arena).TooMany);
  // A terminator ends the line; an odd byte at the end is no character.
  const std::u16string ended(u"export x\0junk", 13);
  // Thirteen characters with a terminator after the eighth: "junk" is ignored, leaving "export"
  // and "x". The extra byte makes the length odd and must not be read as half a character.
  EXPECT_EQ(setup_settings::SplitCommandLine(ended.data(), 2 * ended.size() + 1, arena).Count, 2u);
  // A null line gives no words even when its length is not 0.
  EXPECT_EQ(setup_settings::SplitCommandLine(nullptr, 8, arena).Count, 0u);
}

}  // namespace

namespace {

// Collects the output in a global because the protocol's function has no context argument; a test
// must clear it first.
std::u16string gShown;

// Appends, so text that the console hands over in several pieces is joined again.
EFI_STATUS EFIAPI Show(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const CHAR16* text) {
  gShown += text;
  return EFI_SUCCESS;
}

TEST(SetupSettingsConsole, ShowsUtf8AsTheConsolesCharacters) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL out{};
  // The only member set, so the console must manage with OutputString alone.
  out.OutputString = Show;
  EFI_SYSTEM_TABLE st{};
  st.ConOut = &out;  // no standard error: errors go to the console output
  setup_settings::Console console(&st);
  gShown.clear();
  const std::string long_line(300, 'x');
  // Covers three conversions: the two bytes of é become one character, the four-byte character
  // does not fit in 16 bits and becomes a single U+FFFD, and each newline becomes a carriage
  // return and line feed. The 300 letters check that long text arrives complete.
  const std::string text = "Réglages\n\xF0\x9F\x98\x80 " + long_line + "\n";
  console.Err(text.data(), text.size());
  EXPECT_EQ(gShown, u"R\u00E9glages\r\n\uFFFD " + std::u16string(300, u'x') + u"\r\n");
}

}  // namespace
