// The compiled HII resource payload read back byte by byte: the section
// head, the packs and their order, every form set's FORM_SET and variable
// pack, the merged defaults, the string packs, and the registration walk
// of the driver run over the real layout.
#include <gtest/gtest.h>

#include <set>

#include "services/guids.h"
#include "services/hii.h"
#include "setup/setup_data.h"
#include "formsets_generated.h"
#include "payload_reader.h"

namespace {

using payload::Bytes;
using payload::Pack;

struct Compiled {
  Bytes Payload;
  std::vector<Pack> Packs;
  std::vector<const Pack*> VariablePacks, FormPacks, StringPacks;
  const Pack* Closing = nullptr;
};

// The pointer lists refer to elements of R.Packs. Returning R moves or elides it, and a moved
// vector keeps its buffer, so they stay valid; a copied Compiled would still point into the vector
// it was copied from.
const Compiled& Load() {
  static const Compiled C = [] {
    Compiled R;
    R.Payload = payload::ReadFile(SETUP_FORMSETS_PAYLOAD);
    R.Packs = payload::Packs(R.Payload);
    // Starts only after Packs is complete, because a vector that still grew could move its
    // elements away from the pointers.
    for (const Pack& P : R.Packs) {
      if (P.Type == EFI_HII_VARIABLE) R.VariablePacks.push_back(&P);
      if (P.Type == EFI_HII_IFR) R.FormPacks.push_back(&P);
      if (P.Type == EFI_HII_STRING && P.Length != 0) R.StringPacks.push_back(&P);
      // A string pack with Length 0 closes a group and is kept out of StringPacks, as it has no
      // header fields to read. Closing stays null if there is none.
      if (P.Type == EFI_HII_STRING && P.Length == 0) R.Closing = &P;
    }
    return R;
  }();
  return C;
}

// Single bits in ascending order, the order in which the form sets are written; the tests use the
// position as the form set's index.
constexpr uint16_t kClasses[] = {1, 2, 4, 8, 16, 32};

TEST(Payload, StartsWithTheResourceGuidAndCountsEveryPack) {
  const Compiled& C = Load();
  EXPECT_EQ(payload::Guid(C.Payload, 0), kHiiResourceSectionGuid);
  // The count at byte 16 covers the closing pack too, and the first pack starts right after it at
  // byte 20.
  EXPECT_EQ(payload::U32(C.Payload, 16), C.Packs.size());
  EXPECT_EQ(C.Packs.size(), formsets::kPackCount);
  EXPECT_EQ(C.Payload.size(), formsets::kPayloadSize);
}

// Six {variable, form} pairs, then the string group: one pack per language
// and the 22-byte closing pack whose Length is 0.
TEST(Payload, PacksComeInPairsThenOneStringGroup) {
  const Compiled& C = Load();
  // Twelve paired packs, two languages and one closing pack make 15. Fatal because the test
  // indexes up to 14.
  ASSERT_EQ(C.Packs.size(), 6 * 2 + 2 + 1u);
  for (size_t I = 0; I < 6; ++I) {
    // The variable pack has to come first: Walk gives a form pack whatever was collected before
    // it, so a swapped pair would hand the defaults to the next form set.
    EXPECT_EQ(C.Packs[2 * I].Type, EFI_HII_VARIABLE) << I;
    EXPECT_EQ(C.Packs[2 * I + 1].Type, EFI_HII_IFR) << I;
  }
  EXPECT_EQ(C.Packs[12].Type, EFI_HII_STRING);
  EXPECT_EQ(C.Packs[13].Type, EFI_HII_STRING);
  ASSERT_NE(C.Closing, nullptr);
  // Compares addresses, which proves that the closing pack is the very last element.
  EXPECT_EQ(C.Closing, &C.Packs[14]);
  EXPECT_EQ(C.Closing->Data.size(), 22u);
  // Nothing may follow the closing pack, so its offset plus 22 is the payload size.
  EXPECT_EQ(C.Closing->Offset + 22, C.Payload.size());
}

TEST(Payload, EachFormPackOpensWithItsFormSetAndEndsWithEndFormSet) {
  const Compiled& C = Load();
  ASSERT_EQ(C.FormPacks.size(), 6u);
  for (size_t I = 0; I < 6; ++I) {
    SCOPED_TRACE("class " + std::to_string(kClasses[I]));
    const std::vector<payload::Op> Ops = payload::Ops(*C.FormPacks[I]);
    // The smallest form set is FORM_SET, FORM, END_FORM, END_FORM_SET.
    ASSERT_GE(Ops.size(), 4u);
    const payload::Op& Head = Ops.front();
    ASSERT_EQ(Head.Number, ifr::FORM_SET);
    EXPECT_EQ(payload::Guid(Head.Data, ifr::kFormSetGuidOffset), kSetupVariableGuid);
    EXPECT_EQ(Head.Field("class"), kClasses[I]);
    // Reads the class again through the fixed offset constant, so that constant and the op-code
    // table must agree on where it lies.
    EXPECT_EQ(payload::U16(Head.Data, ifr::kFormSetClassOffset), kClasses[I]);
    EXPECT_EQ(payload::U16(Head.Data, ifr::kFormSetSubClassOffset), 0);
    EXPECT_EQ(payload::U64(Head.Data, ifr::kFormSetCallbackHandleOffset), 0u);
    EXPECT_EQ(Head.Field("nv_data_size"), kSetupDataSize);
    EXPECT_EQ(Ops.back().Number, ifr::END_FORM_SET);

    // Forms and conditions are balanced and never nest wrongly.
    int Forms = 0, Conditions = 0, Choices = 0;
    // Leaves out the first and last op-codes, which were checked above.
    for (size_t K = 1; K + 1 < Ops.size(); ++K) {
      switch (Ops[K].Number) {
        // The old value is compared, so a FORM inside another form fails; END_FORM uses the new
        // value and must come back to 0.
        case ifr::FORM: EXPECT_EQ(Forms++, 0); break;
        // No condition may stay open across the end of a form.
        case ifr::END_FORM: EXPECT_EQ(--Forms, 0); EXPECT_EQ(Conditions, 0); break;
        case ifr::SUPPRESS_IF: case ifr::GRAYOUT_IF: EXPECT_EQ(Forms, 1); ++Conditions; break;
        // The value before the decrement must be positive, so an END_IF without an opening op-code
        // fails here.
        case ifr::END_IF: EXPECT_GT(Conditions--, 0); break;
        case ifr::ONE_OF: EXPECT_EQ(Choices++, 0); break;
        case ifr::END_ONE_OF: EXPECT_EQ(--Choices, 0); break;
        case ifr::ONE_OF_OPTION: EXPECT_EQ(Choices, 1); break;
        // Takes in the questions, labels and condition terms, all of which belong inside a form.
        default: EXPECT_EQ(Forms, 1) << "op-code " << int(Ops[K].Number) << " outside a form";
      }
    }
    EXPECT_EQ(Forms, 0);
  }
}

TEST(Payload, VariablePacksHoldTheWholeRecordUnderSetup) {
  const Compiled& C = Load();
  ASSERT_EQ(C.VariablePacks.size(), 6u);
  for (const Pack* P : C.VariablePacks) {
    // 28 bytes up to the name, 10 for the name, then one byte for each byte of the record.
    EXPECT_EQ(P->Length, 28u + 10u + kSetupDataSize);
    EXPECT_EQ(payload::Guid(P->Data, 6), kSetupVariableGuid);
    // The name's length in bytes: five characters of two bytes.
    EXPECT_EQ(payload::U32(P->Data, 22), 10u);
    EXPECT_EQ(payload::U16(P->Data, 26), 0);
    std::u16string Name;
    // Reads exactly five characters because the name has no terminator; reading up to a zero would
    // run into the default bytes.
    for (size_t I = 0; I < 5; ++I) Name += char16_t(payload::U16(P->Data, 28 + 2 * I));
    EXPECT_EQ(Name, u"Setup");
  }
}

// The 38 is 28 + 10 and holds only for a five-character name, so the test above has to pass for
// these bytes to be the defaults.
Bytes DefaultData(const Pack& P) { return Bytes(P.Data.begin() + 38, P.Data.end()); }

// Each form set carries only its own defaults; the OR of all six is the
// record a first start creates. The driver-owned bytes start at 0 except
// the password slots, whose defaults the password page relies on.
TEST(Payload, DefaultsOredGiveThePasswordSlotDefaultsAndNoDriverBytes) {
  const Compiled& C = Load();
  Bytes Merged(kSetupDataSize, 0);
  for (const Pack* P : C.VariablePacks) {
    const Bytes D = DefaultData(*P);
    ASSERT_EQ(D.size(), kSetupDataSize);
    for (size_t I = 0; I < D.size(); ++I) {
      // ORing two non-zero defaults could give a value that neither form set asked for, as 1 and 2
      // would give 3, so each byte may have one source only. The failure is not fatal, which lets
      // one run list every clash.
      if (D[I] != 0 && Merged[I] != 0) ADD_FAILURE() << "two form sets give a default to byte " << I;
      Merged[I] |= D[I];
    }
  }
  // Six slots of three bytes: the first two are 1, 1, 0 and the other four 0, 1, 0. Set against
  // the conditions listed in driver_ids_test.cpp, the 0 at + 12 and + 15 meets the suppress terms
  // for keys 97 and 113, and the 1 at + 1 meets the grey-out term for key 35.
  const uint8_t Slots[18] = {1, 1, 0, 1, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0};
  for (size_t I = 0; I < 18; ++I) EXPECT_EQ(Merged[SetupField::PasswordSlotState + I], Slots[I]) << "slot byte " << I;

  // The log-clear questions default to "keep" (1): the driver clears on 0.
  EXPECT_EQ(Merged[SetupField::LogClearGate1], 1);
  EXPECT_EQ(Merged[SetupField::LogClearGate4], 1);
  EXPECT_EQ(Merged[SetupField::LogClearGate3], 1);
  EXPECT_EQ(Merged[SetupField::CpuFeatureASetting], 1);
  EXPECT_EQ(Merged[SetupField::VideoLevelA], 15);
  EXPECT_EQ(Merged[SetupField::VideoLevelB], 10);
  EXPECT_EQ(Merged[SetupField::SataMode], 1);

  // Single byte offsets, so a two-byte field such as CpuFamilyModel appears twice, the second time
  // with + 1.
  const size_t DriverBytes[] = {
      SetupField::CpuFamilyModel,      SetupField::CpuFamilyModel + 1, SetupField::CpuExtFamilyModel,
      SetupField::CpuExtFamilyModel + 1, SetupField::PasswordA1NotSetCopy, SetupField::StartClearedFlag,
      SetupField::IdentityTag1Present, SetupField::IdentityTag2Present, SetupField::FeatureProbeResult,
      SetupField::FeatureProbeSecond,  SetupField::VideoFeatureFlag,   SetupField::BatteryPresent0,
      SetupField::BatteryPresent1,     SetupField::PlatformPairA,      SetupField::PlatformPairB,
      SetupField::PlatformByte281,     SetupField::PlatformByte280,    SetupField::ExtraFormPresent,
      SetupField::ExtraFormValueSet,   SetupField::PlatformBit16A,     SetupField::PlatformBit16B,
      SetupField::Setting50718Present, SetupField::ModeTextShown,      SetupField::ModeTextFirstChoice,
      SetupField::LogHasEntries1,      SetupField::LogHasEntries4,     SetupField::LogHasEntries3,
      SetupField::LogType2Present,     SetupField::FeatureComboKnown,  SetupField::ProcessorCodeName,
      SetupField::BoardFabId,          SetupField::BoardId};
  for (size_t B : DriverBytes) EXPECT_EQ(Merged[B], 0) << "byte " << B;
  // One loop covers both tags and relies on IdentityTag2 following IdentityTag1 directly.
  for (size_t I = 0; I < 2 * SetupField::IdentityTagSize; ++I) EXPECT_EQ(Merged[SetupField::IdentityTag1 + I], 0);
}

// The generated header's default lists describe the same bytes.
TEST(Payload, HeaderDefaultsMatchTheVariablePacks) {
  const Compiled& C = Load();
  ASSERT_EQ(std::size(formsets::kFormSets), 6u);
  for (size_t I = 0; I < 6; ++I) {
    const formsets::FormSetFacts& F = formsets::kFormSets[I];
    EXPECT_EQ(F.Class, kClasses[I]);
    // The header lists offset and value pairs only. Filling them into a zeroed record and
    // comparing it whole catches a default missing on either side, as well as a wrong value.
    Bytes Expected(kSetupDataSize, 0);
    for (size_t K = 0; K < F.DefaultCount; ++K) Expected[F.Defaults[K].Offset] = F.Defaults[K].Value;
    EXPECT_EQ(DefaultData(*C.VariablePacks[I]), Expected) << "class " << F.Class;
  }
}

TEST(Payload, StringPacksAreEnglishThenFrenchWithOneTokenCount) {
  const Compiled& C = Load();
  ASSERT_EQ(C.StringPacks.size(), 2u);
  const payload::StringPack Eng = payload::Strings(*C.StringPacks[0]);
  const payload::StringPack Fra = payload::Strings(*C.StringPacks[1]);
  EXPECT_EQ(Eng.Language, u"eng");
  EXPECT_EQ(Eng.PrintableName, u"English");
  EXPECT_EQ(Fra.Language, u"fra");
  EXPECT_EQ(Fra.PrintableName, u"Fran\u00e7ais");
  // Both packs need the same count, because a token is an index that must be valid whichever
  // language is used.
  EXPECT_EQ(Eng.Count, Fra.Count);
  EXPECT_EQ(Eng.Count, formsets::kStringPointerCount);
  EXPECT_EQ(Eng.Count, 1536u) << "the highest token is 1535, the page version";
  EXPECT_EQ(Eng.Attributes, 0u);
  for (const payload::StringPack* S : {&Eng, &Fra}) {
    // Tokens 0 and 1 hold the language code and the printable name in each pack.
    EXPECT_EQ(S->Texts[0], S->Language);
    EXPECT_EQ(S->Texts[1], S->PrintableName);
    // The header's offsets at 6 and 10 must equal the first two table entries: one stored text
    // reached two ways, not a second copy.
    EXPECT_EQ(payload::U32(C.StringPacks[S == &Eng ? 0 : 1]->Data, 6), S->Offsets[0]);
    EXPECT_EQ(payload::U32(C.StringPacks[S == &Eng ? 0 : 1]->Data, 10), S->Offsets[1]);
  }
  // A token no string names reads as an empty text in both languages.
  EXPECT_EQ(Eng.Texts[1534], u"");
  EXPECT_EQ(Fra.Texts[1534], u"");
}

// The expected texts are compared with the UTF-8 that Narrow produces, so the accented literals
// must reach the compiler as UTF-8 too; é, for example, is the two bytes C3 A9.
struct Text {
  uint16_t Token;
  const char* Eng;
  const char* Fra;
};

// Texts the driver copies from one token into another, composes, or shows
// as they are; both languages.
const Text kTexts[] = {
    {706, "Reset", "Réinitialisation"},          {705, "Initializing", "Initialisation"},
    {707, "Recovery", "Récupération"},           {708, "Test Mode", "Mode test"},
    {710, "Disabled", "Désactivé"},              {709, "Normal", "Normal"},
    {1209, "Discharging", "En décharge"},        {1210, "Charging", "En charge"},
    {1211, "Idle", "Au repos"},                  {1212, "Not Installed", "Non installée"},
    {1204, "Unknown", "Inconnue"},               {1205, "Fair", "Moyenne"},
    {1206, "Good", "Bonne"},                     {1207, "Poor", "Mauvaise"},
    {1208, "Service Required", "Entretien nécessaire"},
    {1213, "Overheated", "Surchauffe"},          {1214, "Cell Failure", "Défaillance d'un élément"},
    {1203, "No Rating Reported", "Puissance non communiquée"},
    {1239, "CD-ROM Drive", "Lecteur de CD-ROM"}, {1240, "DVD-ROM Drive", "Lecteur de DVD-ROM"},
    {1241, "CD-RW Drive", "Graveur de CD"},      {1242, "CD-RW/DVD-ROM Drive", "Graveur de CD / lecteur de DVD"},
    {1243, "DVD+RW Drive", "Graveur de DVD+RW"}, {1244, "DVD±RW Drive", "Graveur de DVD±RW"},
    {1245, "BD Rewriter", "Graveur BD"},         {1246, "BD-ROM/DVD Rewriter", "Lecteur BD / graveur de DVD"},
    {1238, "= Not Available in IDE Mode", "= Non disponible en mode IDE"},
    {1111, "Not Set", "Non défini"},
    {1393, "No entries in this log.", "Aucune entrée dans ce journal."},
    {201, "", ""},
    {1436, "Not Available", "Non disponible"},
    {1016, "Setup Access Level: ", "Niveau d'accès au setup : "},
    {1017, "User", "utilisateur"},
    {1018, "Administrator", "administrateur"},
    {1015, "Setup Access Level: Administrator", "Niveau d'accès au setup : administrateur"},
    {1115, "Asset Tag: Set", "Numéro d'inventaire : défini"},
    {1116, "Asset Tag: Not Set", "Numéro d'inventaire : non défini"},
    {1119, "Ownership Tag: Set", "Étiquette de propriété : définie"},
    {1120, "Ownership Tag: Not Set", "Étiquette de propriété : non définie"},
    {1275, "Port Replicator", "Réplicateur de ports"},
    {1276, "Docking Station", "Station d'accueil"},
    {1282, "Optical Drive", "Lecteur optique"},
    {1283, "Second Battery", "Seconde batterie"},
    {1253, "Full", "Complet"},                   {1263, "Standard", "Standard"},
    {1261, "Extended", "Étendu"},                {1265, "Basic", "De base"},
    {204, "Auto", "Auto"},                       {1080, "Integrated", "Intégré"},
    {1081, "Discrete", "Dédié"},                 {1082, "Switchable", "Commutable"},
    {1093, "Graphics Mode", "Mode graphique"},   {1095, "Graphics Device", "Périphérique graphique"},
    {1343, "Profile: Standard", "Profil : standard"},
    {1348, "Profile: Performance", "Profil : performance"},
    {1357, "Power Source: Battery", "Alimentation : batterie"},
    {1360, "Profile: Quiet", "Profil : silencieux"},
    {1370, "Profile: Balanced", "Profil : équilibré"},
    {1379, "Power Source: Battery", "Alimentation : batterie"},
    {1487, "Serial Port A (COM1)", "Port série A (COM1)"},
    {1491, "PCI Serial Port ", "Port série PCI "},
    {1535, "V 0.00.00", "V 0.00.00"},
    {1112, "Computed from the processor's ratio registers and bus clock.",
     "Calculée à partir des registres de rapport et de l'horloge du bus."},
};

TEST(Payload, CopiedAndComposedTextsInBothLanguages) {
  const Compiled& C = Load();
  const payload::StringPack Eng = payload::Strings(*C.StringPacks[0]);
  const payload::StringPack Fra = payload::Strings(*C.StringPacks[1]);
  for (const Text& T : kTexts) {
    EXPECT_EQ(payload::Narrow(Eng.Texts.at(T.Token)), T.Eng) << "token " << T.Token;
    EXPECT_EQ(payload::Narrow(Fra.Texts.at(T.Token)), T.Fra) << "token " << T.Token;
  }
  // The status line's default is its two parts joined, as the driver composes it.
  EXPECT_EQ(Eng.Texts[1015], Eng.Texts[1016] + Eng.Texts[1018]);
  // The join adds no separator, so the blank at the end of token 1016 is what keeps the label and
  // the level apart.
  EXPECT_EQ(Fra.Texts[1015], Fra.Texts[1016] + Fra.Texts[1018]);
}

// The driver's registration walk over this section: strings first found,
// then every form pack registered with the packs collected before it and
// the current string group; a group met while no form pack was registered
// since the previous group is registered alone first.
struct Registration {
  // The packs of one registration, in the order they would be handed over.
  std::vector<const Pack*> Packs;
};

// Carries three things through the packs: the current string group, the last form pack since that
// group, and the packs waiting for a form. Here pack 0 waits, pack 1 is registered with it and the
// strings, and so on for six registrations; the group at pack 12 then follows a form pack, so it
// is not registered alone.
std::vector<Registration> Walk(const Compiled& C) {
  std::vector<Registration> Out;
  // Looked up ahead of the walk because the form packs come before the strings in the payload.
  const Pack* Strings = C.StringPacks.empty() ? nullptr : C.StringPacks[0];
  const Pack* CurrentForm = nullptr;
  std::vector<const Pack*> List;
  for (size_t I = 0; I < C.Packs.size(); ++I) {
    const Pack& P = C.Packs[I];
    if (P.Type == EFI_HII_STRING) {
      // CurrentForm is null only if no form pack came since the start or the last group, which
      // means that nothing has used the current strings yet.
      if (Strings && !CurrentForm) {
        List.push_back(Strings);
        Out.push_back({List});
        List.clear();
      }
      Strings = &P;
      // Reset so that the next group can tell whether a form used this one. The inner loop then
      // moves on to the closing pack, which the for loop steps past.
      CurrentForm = nullptr;
      while (I < C.Packs.size() && C.Packs[I].Length != 0) ++I;
    } else if (P.Type == EFI_HII_IFR) {
      List.push_back(&P);
      CurrentForm = &P;
      // Strings go last, after the waiting packs and the form.
      if (Strings) List.push_back(Strings);
      Out.push_back({List});
      // Emptied so that the next form set does not inherit these defaults.
      List.clear();
    } else {
      // A pack that is neither strings nor a form waits for the next form pack.
      List.push_back(&P);
    }
  }
  // Packs left waiting without a form after them still go out as a final list.
  if (!List.empty()) Out.push_back({List});
  return Out;
}

TEST(Payload, RegistrationWalkGivesEveryFormSetItsDefaultsAndTheStrings) {
  const Compiled& C = Load();
  const std::vector<Registration> Regs = Walk(C);
  // Fatal because the loop indexes six entries; a seventh would be a lone string group or leftover
  // packs.
  ASSERT_EQ(Regs.size(), 6u) << "no string group is registered on its own";
  for (size_t I = 0; I < 6; ++I) {
    ASSERT_EQ(Regs[I].Packs.size(), 3u);
    EXPECT_EQ(Regs[I].Packs[0], C.VariablePacks[I]);
    EXPECT_EQ(Regs[I].Packs[1], C.FormPacks[I]);
    // All six lists share the same pack. The French one is not listed separately, since Walk keeps
    // only the first pack of a group.
    EXPECT_EQ(Regs[I].Packs[2], C.StringPacks[0]) << "the group starts with the primary language";
  }
}

}  // namespace
