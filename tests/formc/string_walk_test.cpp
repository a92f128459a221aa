// The string packs of the built firmware file read the way many readers of
// this format read them: from the end of the offset table, one
// zero-terminated text after another, the i-th text taken as token i's.
// The walk must give every token the text its offset names, in every
// language, and use up the pack exactly.
#include <gtest/gtest.h>

#include "services/hii.h"
#include "formsets_generated.h"
#include "payload_reader.h"
#include "sim/fv/ffs.h"

namespace {

using payload::Bytes;

// Token i's text by walking the texts in order; nullopt where a text is
// not terminated inside the pack. `End` receives the offset past the last
// text walked.
std::vector<std::optional<std::u16string>> WalkTexts(const Bytes& Pack, size_t* End) {
  const uint32_t Count = payload::U32(Pack, 14);
  std::vector<std::optional<std::u16string>> Texts;
  size_t At = 22 + 4 * size_t(Count);
  for (uint32_t I = 0; I < Count; ++I) {
    std::u16string Text;
    bool Terminated = false;
    for (; At + 2 <= Pack.size(); At += 2) {
      const char16_t C = char16_t(payload::U16(Pack, At));
      if (C == 0) {
        Terminated = true;
        At += 2;
        break;
      }
      Text += C;
    }
    Texts.push_back(Terminated ? std::optional<std::u16string>(Text) : std::nullopt);
  }
  *End = At;
  return Texts;
}

// The payload as the driver gets it: the free-form section of the built
// firmware file.
Bytes PayloadOfTheFirmwareFile() {
  const Bytes File = payload::ReadFile(SETUP_FIRMWARE_FILE);
  std::vector<sim::FfsFile> Files;
  std::string Why;
  EXPECT_TRUE(sim::ParseFfsImage(File, Files, &Why)) << Why;
  if (Files.size() != 1 || Files[0].sections.empty()) return {};
  return Files[0].sections.back().data;
}

TEST(StringWalk, EveryTokenOfEveryLanguageIsTheTextItsOffsetNames) {
  const Bytes Payload = PayloadOfTheFirmwareFile();
  ASSERT_FALSE(Payload.empty());
  std::vector<std::u16string> Languages;
  for (const payload::Pack& P : payload::Packs(Payload)) {
    if (P.Type != EFI_HII_STRING || P.Length == 0) continue;
    const payload::StringPack ByOffset = payload::Strings(P);
    SCOPED_TRACE(payload::Narrow(ByOffset.Language));
    Languages.push_back(ByOffset.Language);
    EXPECT_EQ(ByOffset.Count, formsets::kStringPointerCount);

    size_t End = 0;
    const auto Walked = WalkTexts(P.Data, &End);
    ASSERT_EQ(Walked.size(), ByOffset.Count);
    EXPECT_EQ(End, P.Length) << "the walk ends exactly at the pack's end";
    size_t Wrong = 0;
    for (uint32_t Token = 0; Token < ByOffset.Count; ++Token) {
      if (Walked[Token] == ByOffset.Texts[Token]) continue;
      if (++Wrong <= 5)
        ADD_FAILURE() << "token " << Token << ": walk \""
                      << payload::Narrow(Walked[Token].value_or(u"(unterminated)")) << "\", offset \""
                      << payload::Narrow(ByOffset.Texts[Token]) << "\"";
    }
    EXPECT_EQ(Wrong, 0u);
    // Tokens 0 and 1 are the language's code and printable name, the texts
    // the header's two offsets name.
    EXPECT_EQ(Walked[0], ByOffset.Language);
    EXPECT_EQ(Walked[1], ByOffset.PrintableName);
    EXPECT_EQ(payload::U32(P.Data, 6), ByOffset.Offsets[0]);
    EXPECT_EQ(payload::U32(P.Data, 10), ByOffset.Offsets[1]);
  }
  EXPECT_EQ(Languages, (std::vector<std::u16string>{u"eng", u"fra"}));
}

TEST(StringWalk, TextsFollowTheOffsetTableInTokenOrderEachUnusedTokenWithItsOwn) {
  const Bytes Payload = PayloadOfTheFirmwareFile();
  for (const payload::Pack& P : payload::Packs(Payload)) {
    if (P.Type != EFI_HII_STRING || P.Length == 0) continue;
    const payload::StringPack S = payload::Strings(P);
    size_t Expected = 22 + 4 * size_t(S.Count);
    for (uint32_t Token = 0; Token < S.Count; ++Token) {
      ASSERT_EQ(S.Offsets[Token], Expected) << payload::Narrow(S.Language) << " token " << Token;
      Expected += 2 * (S.Texts[Token].size() + 1);
    }
  }
}

}  // namespace
