// Registration of form sets from hand-built HII resource sections: which
// package lists NewPack receives, which handles the records get, which
// callbacks run; sections that break the layout are walked without reading
// past their end; the driver's own RegisterSetupForms.
#include <gtest/gtest.h>

#include <cstring>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "setup/dispatch.h"
#include "entry/registration.h"
#include "services/guids.h"
#include "test_firmware.h"
#include "test_packs.h"

namespace core_hii_test {
namespace {

// Joins named byte runs into a resource section, passes it to RegisterImageForms and turns what
// the simulated firmware saw back into run names to compare with a table. UseSection stores the
// section in fw.sections and notes the offset of each run; PacksOf later maps the offsets of a
// NewPack call to names such as "A+S". Callback results come by a second path: RecordCallback
// appends them to the global gCallbackRuns, which SetUp empties before each test. A layout must
// therefore be set before Register is called, and the results are read only afterwards.
constexpr EFI_GUID kOtherGuid = GuidFromText("0E4B2B51-7C1D-4F20-9A63-2A1C5B7D9E01");

struct CallbackRun {
  EFI_HII_HANDLE handle;
  // Null when the registered list matched no record; otherwise it points into the record array the
  // test passed in, so tests compare addresses, not contents.
  FormSetInfo* info;
};
// Global because the callback type takes only a handle and a record, leaving no argument through
// which a fixture could be reached.
std::vector<CallbackRun> gCallbackRuns;

VOID EFIAPI RecordCallback(EFI_HII_HANDLE Handle, FormSetInfo* Info) {
  gCallbackRuns.push_back({Handle, Info});
}

// A section made of named runs (a string group is one run).
struct NamedRun {
  // The label expected results use. F and F2 hold the same bytes under different names, so a
  // result still tells which of the two was registered.
  std::string name;
  Bytes bytes;
};

class RegistrationTest : public FirmwareTest {
 protected:
  void SetUp() override {
    // Without this, runs recorded by an earlier test in the same program would shift the indexes
    // that tests compare with fw.new_packs.
    gCallbackRuns.clear();
    // Classes 1 and 2 pair with runs "A" and "B". The records and infos are rebuilt for each test
    // because registration writes HiiHandle into the infos; they must start at 0 for the "matched
    // nothing" checks to mean anything.
    records_[0] = {{nullptr, nullptr, ItemCallbackDispatch}, 1, 0};
    records_[1] = {{nullptr, nullptr, ItemCallbackDispatch}, 2, 0};
    infos_[0] = {&kSetupVariableGuid, &records_[0], 1, 0, 0};
    infos_[1] = {&kSetupVariableGuid, &records_[1], 2, 0, 0};
  }

  // The catalogue of runs the layout tables use.
  static Bytes Run(const std::string& name) {
    // A and B share a GUID and differ in class, so each meets exactly one of the two infos. C64
    // fails on class alone, and G has the matching class 1 but a foreign GUID.
    if (name == "A") return FormPack(kSetupVariableGuid, 1);
    if (name == "B") return FormPack(kSetupVariableGuid, 2);
    if (name == "C64") return FormPack(kSetupVariableGuid, 64);
    if (name == "G") return FormPack(kOtherGuid, 1);
    if (name == "S") return EnglishGroup();
    if (name == "T") return StringGroup({Language(u"fra", u"Francais")});
    if (name == "F") return FontPack();
    if (name == "F2") return FontPack();
    if (name == "A1") {  // class 1 of sub-class 1
      Bytes pack = FormPack(kSetupVariableGuid, 1);
      // Patches the finished pack: 6 bytes of pack header, then the sub-class field inside the
      // form set, written as two little-endian bytes. Class and GUID stay those of "A", so only
      // the sub-class can prevent a match.
      sim::WriteLe(pack.data() + 6 + ifr::kFormSetSubClassOffset, 2, 1);
      return pack;
    }
    // A misspelled name in a table fails the test here; the empty run returned next would
    // otherwise quietly test a different layout.
    ADD_FAILURE() << "no run named " << name;
    return {};
  }

  // Without pack_count the builder chooses the count; with one, the section can claim more or
  // fewer packs than it holds. Trailing bytes are added after the section is built and get no name
  // in offsets_.
  void UseSection(std::vector<NamedRun> runs, std::optional<UINT32> pack_count = std::nullopt,
                  Bytes trailing = {}) {
    std::vector<Bytes> bytes;
    // The first run starts 20 bytes into the section. Each later run starts where the previous one
    // ends, by its real size and not by the length its header declares, so names stay right for
    // runs with false lengths.
    size_t offset = 20;
    offsets_.clear();
    for (auto& r : runs) {
      offsets_[offset] = r.name;
      offset += r.bytes.size();
      bytes.push_back(r.bytes);
    }
    Bytes section = sim::BuildHiiResourceSection(kHiiResourceSectionGuid, bytes, pack_count);
    sim::Append(section, trailing);
    // Replaces whatever sections were there, so tests that need neighbours add them after this
    // call.
    fw.sections = {section};
  }
  void UseLayout(const std::vector<std::string>& names, std::optional<UINT32> pack_count = std::nullopt) {
    std::vector<NamedRun> runs;
    for (const auto& n : names) runs.push_back({n, Run(n)});
    UseSection(runs, pack_count);
  }

  EFI_STATUS Register() {
    // The count 2 must stay equal to the size of infos_, since the function receives a bare
    // pointer.
    return RegisterImageForms(ImageHandle(), 2, infos_, RecordCallback);
  }

  // "A+S" style names of the packs of one NewPack call.
  std::string PacksOf(const NewPackCall& call) const {
    std::string out;
    // The offsets keep the order of the package list, so "A+S" and "S+A" are different results.
    for (int64_t off : call.offsets) {
      if (!out.empty()) out += "+";
      auto it = offsets_.find(size_t(off));
      // An offset where no run starts is printed as a number, for example "?57". A negative one
      // becomes a huge size_t that no key equals, so -1 shows as "?-1" and not as a wrong name.
      out += it == offsets_.end() ? "?" + std::to_string(off) : it->second;
    }
    return out;
  }
  // "file", or the name of the run whose FORM_SET GUID the call used.
  std::string GuidOf(const NewPackCall& call) const {
    // The null test must come first because the lines below dereference the GUID.
    if (!call.guid) return "null";
    if (*call.guid == fw.file_guid) return "file";
    if (*call.guid == kSetupVariableGuid) return "setup";
    if (*call.guid == kOtherGuid) return "other";
    return GuidText(*call.guid);
  }

  // The infos hold pointers into this array, so both live in the fixture and stay valid for the
  // whole test.
  FormCallbackRecord records_[2]{};
  FormSetInfo infos_[2]{};
  // Start offset of each run in the current section, rebuilt by UseSection; a result is only
  // readable against the layout set last.
  std::map<size_t, std::string> offsets_;
};

// One expected NewPack call and the callback that follows it.
struct Expected {
  std::string packs;  // run names in list order
  std::string guid;   // "file", "setup" or "other"
  int info;           // index of the matched record, -1 for none
};

struct LayoutCase {
  const char* title;
  std::vector<std::string> layout;
  std::vector<Expected> registrations;
};

// GoogleTest finds this overload by argument-dependent lookup and shows the title in a failure,
// where it would otherwise dump the raw bytes of the parameter.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.title; }

class LayoutTest : public RegistrationTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(LayoutTest, RegistersEachFormPackWithTheCurrentStringGroup) {
  const LayoutCase& c = GetParam();
  UseLayout(c.layout);
  ASSERT_EQ(Register(), EFI_SUCCESS);

  // These two stop the test on a mismatch because the loop indexes both lists by i, pairing each
  // NewPack call with the callback that followed it.
  ASSERT_EQ(fw.new_packs.size(), c.registrations.size());
  ASSERT_EQ(gCallbackRuns.size(), c.registrations.size());
  for (size_t i = 0; i < c.registrations.size(); ++i) {
    SCOPED_TRACE("registration " + std::to_string(i));
    const NewPackCall& call = fw.new_packs[i];
    const Expected& e = c.registrations[i];
    EXPECT_EQ(call.status, EFI_SUCCESS) << "the database refused the package list";
    EXPECT_EQ(PacksOf(call), e.packs);
    EXPECT_EQ(GuidOf(call), e.guid);
    EXPECT_EQ(gCallbackRuns[i].handle, call.handle);
    EXPECT_EQ(gCallbackRuns[i].info, e.info < 0 ? nullptr : &infos_[e.info]);
    // Holds because no layout in the table matches the same record twice; a second match would
    // overwrite the handle, as FirstMatchingRecordWinsAndANullGuidMatchesAny shows.
    if (e.info >= 0) EXPECT_EQ(infos_[e.info].HiiHandle, call.handle);
  }
  // Records that matched nothing keep handle 0.
  for (int i = 0; i < 2; ++i) {
    bool matched = false;
    // An expected info of -1 equals neither index, so registrations without a match leave the flag
    // false.
    for (const Expected& e : c.registrations) matched |= e.info == i;
    if (!matched) EXPECT_EQ(infos_[i].HiiHandle, 0) << "record " << i;
  }
}

// A form pack takes the group passed last, or the first one ahead if none was passed yet. In A, S,
// T, B, form A looks ahead to S; S is then registered alone, since no form came between it and T;
// B takes T. Lists without a form pack carry the file's GUID until a form pack was seen, and after
// that the GUID of that form set. The lambda turns titles into test names, so they must be unique
// and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Layouts, LayoutTest,
    ::testing::Values(
        LayoutCase{"FormPacksBeforeTheStringGroup", {"A", "B", "S"},
                   {{"A+S", "setup", 0}, {"B+S", "setup", 1}}},
        LayoutCase{"StringGroupBeforeTheFirstFormPack", {"S", "A"},
                   {{"S", "file", -1}, {"A+S", "setup", 0}}},
        LayoutCase{"ClassMatchingNoRecord", {"C64", "S"}, {{"C64+S", "setup", -1}}},
        LayoutCase{"GuidMatchingNoRecord", {"G", "S"}, {{"G+S", "other", -1}}},
        LayoutCase{"SubClassMatchingNoRecord", {"A1", "S"}, {{"A1+S", "setup", -1}}},
        LayoutCase{"NoStringPack", {"A", "B"}, {{"A", "setup", 0}, {"B", "setup", 1}}},
        LayoutCase{"FontPackBeforeTheFirstFormPack", {"F", "A", "S"}, {{"F+A+S", "setup", 0}}},
        LayoutCase{"EachFormTakesTheGroupMostRecentlyPassed", {"S", "A", "T", "B"},
                   {{"S", "file", -1}, {"A+S", "setup", 0}, {"B+T", "setup", 1}}},
        LayoutCase{"GroupWithoutFormSinceItIsRegisteredAlone", {"A", "S", "T", "B"},
                   {{"A+S", "setup", 0}, {"S", "file", -1}, {"B+T", "setup", 1}}},
        LayoutCase{"PacksAfterTheLastFormKeepItsGuid", {"A", "S", "F"},
                   {{"A+S", "setup", 0}, {"F", "setup", -1}}},
        LayoutCase{"OnlyOtherPacksTakeTheFileGuid", {"F"}, {{"F", "file", -1}}}),
    [](const auto& info) { return std::string(info.param.title); });

TEST_F(RegistrationTest, MatchedFormSetsCarryTheirCallbackInterface) {
  // One section with a matching and a non-matching form set, so that the two handles can be
  // compared side by side.
  UseLayout({"A", "C64", "S"});
  ASSERT_EQ(Register(), EFI_SUCCESS);
  ASSERT_EQ(fw.new_packs.size(), 2u);

  // The matched form set names a new handle carrying its record.
  const auto main = fw.hii.HandleInfo(fw.new_packs[0].handle);
  ASSERT_TRUE(main.has_value());
  // The database keeps the handle as a plain integer, so it has to be cast back before the
  // protocol can be looked up on it.
  auto* handle = reinterpret_cast<EFI_HANDLE>(main->callback_handle);
  ASSERT_NE(handle, nullptr);
  // Compares addresses: the installed interface is the one inside the caller's record, not a copy,
  // so the record has to outlive the registration.
  EXPECT_EQ(fw.Find(handle, kFormCallbackProtocolGuid), &records_[0].Interface);
  // Exactly one instance shows that C64 caused no installation, not merely that its handle went
  // unreported.
  EXPECT_EQ(fw.InstancesOf(kFormCallbackProtocolGuid).size(), 1u);

  // The unmatched one has none.
  const auto other = fw.hii.HandleInfo(fw.new_packs[1].handle);
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->callback_handle, 0u);
}

TEST_F(RegistrationTest, FirstMatchingRecordWinsAndANullGuidMatchesAny) {
  FormCallbackRecord any_record{{nullptr, nullptr, ItemCallbackDispatch}, 1, 0};
  FormSetInfo infos[] = {
      {nullptr, &any_record, 1, 0, 0},             // any GUID
      {&kSetupVariableGuid, &records_[0], 1, 0, 0},  // also matches, but later
  };
  // Both form sets have class 1, so the null GUID of the first info accepts G and A alike, and A
  // never reaches the second info although that one names its GUID.
  UseLayout({"G", "A"});
  ASSERT_EQ(RegisterImageForms(ImageHandle(), 2, infos, RecordCallback), EFI_SUCCESS);
  ASSERT_EQ(gCallbackRuns.size(), 2u);
  EXPECT_EQ(gCallbackRuns[0].info, &infos[0]);
  EXPECT_EQ(gCallbackRuns[1].info, &infos[0]);
  EXPECT_EQ(infos[0].HiiHandle, fw.new_packs[1].handle);  // the last registration's
  EXPECT_EQ(infos[1].HiiHandle, 0);
}

TEST_F(RegistrationTest, RecordWithoutCallbackMatchesWithoutInstalling) {
  FormSetInfo infos[] = {{&kSetupVariableGuid, nullptr, 1, 0, 0}};
  UseLayout({"A"});
  ASSERT_EQ(RegisterImageForms(ImageHandle(), 1, infos, RecordCallback), EFI_SUCCESS);
  ASSERT_EQ(gCallbackRuns.size(), 1u);
  // A missing callback record does not count as a missing match: the callback still receives the
  // info, while no protocol is installed and the handle in the database stays 0.
  EXPECT_EQ(gCallbackRuns[0].info, &infos[0]);
  EXPECT_TRUE(fw.InstancesOf(kFormCallbackProtocolGuid).empty());
  EXPECT_EQ(fw.hii.HandleInfo(fw.new_packs[0].handle)->callback_handle, 0u);
}

TEST_F(RegistrationTest, FailedCallbackInstallationReportsNoMatch) {
  // A failed installation is not passed on. The package list goes to the database all the same,
  // but the callback is told of no match and the info keeps handle 0, so a caller sees the same as
  // for an unknown form set.
  fw.FailInstall(kFormCallbackProtocolGuid, EFI_OUT_OF_RESOURCES);
  UseLayout({"A", "S"});
  ASSERT_EQ(Register(), EFI_SUCCESS);
  ASSERT_EQ(fw.new_packs.size(), 1u);
  EXPECT_EQ(PacksOf(fw.new_packs[0]), "A+S");  // registered all the same
  ASSERT_EQ(gCallbackRuns.size(), 1u);
  EXPECT_EQ(gCallbackRuns[0].info, nullptr);
  EXPECT_EQ(infos_[0].HiiHandle, 0);
  EXPECT_EQ(fw.hii.HandleInfo(fw.new_packs[0].handle)->callback_handle, 0u);
}

TEST_F(RegistrationTest, MatchFormSetInfoStatuses) {
  Bytes pack = FormPack(kSetupVariableGuid, 64);
  // Starts non-null on purpose, so the null seen afterwards must have been written by the call and
  // cannot be left over from the initialisation.
  FormSetInfo* matched = &infos_[0];
  EXPECT_EQ(MatchFormSetInfo(reinterpret_cast<EFI_HII_PACK_HEADER*>(pack.data()), 2, infos_, &matched),
            EFI_NOT_FOUND);
  EXPECT_EQ(matched, nullptr);

  fw.FailInstall(kFormCallbackProtocolGuid, EFI_DEVICE_ERROR);
  // Class 2 matches infos_[1], so this time the search succeeds and the status comes from the
  // installation that follows it.
  pack = FormPack(kSetupVariableGuid, 2);
  matched = &infos_[0];
  EXPECT_EQ(MatchFormSetInfo(reinterpret_cast<EFI_HII_PACK_HEADER*>(pack.data()), 2, infos_, &matched),
            EFI_DEVICE_ERROR);
  EXPECT_EQ(matched, nullptr);
  // The callback handle field of the pack, eight bytes inside the form set, must still be 0: a
  // failed installation may not leave a handle behind in data that is later given to the database.
  EXPECT_EQ(sim::ReadLe(pack.data() + 6 + ifr::kFormSetCallbackHandleOffset, 8), 0u);
}

TEST_F(RegistrationTest, NullCallbackIsAllowed) {
  UseLayout({"S", "A"});
  ASSERT_EQ(RegisterImageForms(ImageHandle(), 2, infos_, nullptr), EFI_SUCCESS);
  ASSERT_EQ(fw.new_packs.size(), 2u);
  EXPECT_EQ(infos_[0].HiiHandle, fw.new_packs[1].handle);
}

// ---- Finding the section --------------------------------------------------

TEST_F(RegistrationTest, SectionIsTheFirstWithTheResourceSubTypeGuid) {
  // Both neighbours hold class 2 and the wanted section holds class 1, so a match on infos_[0]
  // proves which of the three was used.
  Bytes foreign = sim::BuildHiiResourceSection(kOtherGuid, std::vector<Bytes>{FormPack(kSetupVariableGuid, 2)});
  UseLayout({"A"});
  fw.sections.insert(fw.sections.begin(), foreign);
  fw.sections.push_back(sim::BuildHiiResourceSection(kHiiResourceSectionGuid,
                                                     std::vector<Bytes>{FormPack(kSetupVariableGuid, 2)}));
  ASSERT_EQ(Register(), EFI_SUCCESS);
  EXPECT_EQ(fw.section_reads, 2u);  // stops at the first match
  ASSERT_EQ(gCallbackRuns.size(), 1u);
  EXPECT_EQ(gCallbackRuns[0].info, &infos_[0]);
}

TEST_F(RegistrationTest, ReadHiiResourceSectionReturnsTheReadFailure) {
  fw.sections = {sim::BuildHiiResourceSection(kOtherGuid, std::vector<Bytes>{FormPack(kSetupVariableGuid, 1)})};
  VOID* section = nullptr;
  UINTN size = 0;
  EXPECT_EQ(ReadHiiResourceSection(ImageHandle(), kHiiResourceSectionGuid, &section, &size), EFI_NOT_FOUND);
  // Checked before Register, which reads the sections again and would raise the counter. The two
  // reads are the foreign section and the one past the last section, whose failure becomes the
  // result.
  EXPECT_EQ(fw.section_reads, 2u);
  EXPECT_EQ(Register(), EFI_NOT_FOUND);
  EXPECT_TRUE(fw.new_packs.empty());
}

TEST_F(RegistrationTest, ReadHiiResourceSectionHandsOverTheWholeSection) {
  UseLayout({"A", "S"});
  VOID* section = nullptr;
  UINTN size = 0;
  ASSERT_EQ(ReadHiiResourceSection(ImageHandle(), kHiiResourceSectionGuid, &section, &size), EFI_SUCCESS);
  EXPECT_EQ(size, fw.sections[0].size());
  // The whole section is compared, so the bytes ahead of the first pack are handed over as well.
  // The buffer belongs to the caller, which frees it below.
  EXPECT_EQ(0, std::memcmp(section, fw.sections[0].data(), size));
  (void)fw.FreePool(section);
}

TEST_F(RegistrationTest, MissingInterfacesStopBeforeAnyRegistration) {
  struct Case {
    const char* title;
    EFI_GUID removed;
  };
  for (const Case& c : {Case{"no firmware volume", kFirmwareVolumeProtocolGuid},
                        Case{"no loaded image", kLoadedImageProtocolGuid}}) {
    SCOPED_TRACE(c.title);
    // A fresh firmware for each case, so the interface removed in one is present again in the
    // next.
    TestFirmware local;
    local.sections = {sim::BuildHiiResourceSection(kHiiResourceSectionGuid,
                                                   std::vector<Bytes>{FormPack(kSetupVariableGuid, 1)})};
    local.Remove(c.removed);
    EXPECT_TRUE(IsError(RegisterImageForms(ImageHandle(), 2, infos_, RecordCallback)));
    EXPECT_TRUE(local.new_packs.empty());
    // No pool block may remain allocated on these early exits either.
    EXPECT_EQ(local.OutstandingBlocks(), 0u);
  }
  EXPECT_TRUE(gCallbackRuns.empty());
}

TEST_F(RegistrationTest, PackageListAllocationFailureRegistersNothing) {
  UseLayout({"A", "S"});
  fw.FailNextAllocation();
  // Running out of memory is reported as an error, unlike a malformed section, where the walk just
  // ends and the call still succeeds.
  EXPECT_EQ(Register(), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(fw.new_packs.empty());
  EXPECT_TRUE(gCallbackRuns.empty());
}

// ---- Sections that break the layout -----------------------------------------

Bytes WithLength(Bytes pack, uint32_t length) {
  // Changes only the declared length; the real size of the pack stays the same, so the two can
  // disagree.
  PutLe32(pack, 0, length);
  return pack;
}
Bytes Unclosed(Bytes group) {  // drops the closing pack
  // The closing pack is 22 bytes long. The group must be at least that big, or the subtraction
  // would wrap to a huge size.
  group.resize(group.size() - 22);
  return group;
}
Bytes RawPack(uint32_t length, UINT16 type, size_t size) {
  // Length and size are independent, so a header can lie about its pack: RawPack(3, EFI_HII_FONT,
  // 6) declares 3 bytes, fewer than the six-byte header itself. Header fields are written only if
  // they fit in size.
  Bytes b(size, 0);
  if (size >= 4) PutLe32(b, 0, length);
  if (size >= 6) sim::WriteLe(b.data() + 4, 2, type);
  return b;
}

struct MalformedCase {
  const char* title;
  std::vector<NamedRun> runs;
  // No value leaves the count to the section builder; 0 is a real count and means that the section
  // claims to hold no packs.
  std::optional<UINT32> pack_count;
  Bytes trailing;
  std::vector<Expected> registrations;
};

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.title; }

class MalformedSectionTest : public RegistrationTest,
                             public ::testing::WithParamInterface<MalformedCase> {};

// Each section ends at an inaccessible page: a read past its end ends the
// test program. The database is told where each section ends and refuses
// packs that run past it, so every call must also succeed.
TEST_P(MalformedSectionTest, WalksOnlyWhatFitsAndStopsAtTheFirstPackThatDoesNot) {
  const MalformedCase& c = GetParam();
  UseSection(c.runs, c.pack_count, c.trailing);
  // A broken layout is no error for the caller: registration keeps what it gathered before the bad
  // pack and returns success.
  ASSERT_EQ(Register(), EFI_SUCCESS);
  ASSERT_EQ(fw.new_packs.size(), c.registrations.size());
  ASSERT_EQ(gCallbackRuns.size(), c.registrations.size());
  for (size_t i = 0; i < c.registrations.size(); ++i) {
    SCOPED_TRACE("registration " + std::to_string(i));
    EXPECT_EQ(fw.new_packs[i].status, EFI_SUCCESS);
    EXPECT_EQ(PacksOf(fw.new_packs[i]), c.registrations[i].packs);
    EXPECT_EQ(GuidOf(fw.new_packs[i]), c.registrations[i].guid);
    const int info = c.registrations[i].info;
    EXPECT_EQ(gCallbackRuns[i].info, info < 0 ? nullptr : &infos_[info]);
  }
}

// A bad pack ends the walk, so a valid B behind it is never reached, while A ahead of it is still
// registered. The count limits how many packs a list can take: with a count of 1, S is registered
// alone and A then finds no room. A huge count is harmless, as the size of the section limits it
// too.
INSTANTIATE_TEST_SUITE_P(
    Malformed, MalformedSectionTest,
    ::testing::Values(
        MalformedCase{"GroupWithoutClosingPackAtTheEnd",
                      {{"A", FormPack(kSetupVariableGuid, 1)}, {"S", Unclosed(EnglishGroup())}},
                      {}, {}, {{"A", "setup", 0}}},
        MalformedCase{"GroupWithoutClosingPackBeforeTheForms",
                      {{"S", Unclosed(EnglishGroup())}, {"A", FormPack(kSetupVariableGuid, 1)}},
                      {}, {}, {}},
        MalformedCase{"ClosingPackCutShort",
                      {{"A", FormPack(kSetupVariableGuid, 1)}, {"S", [] {
                         Bytes g = EnglishGroup();
                         // Leaves 10 of the closing pack's 22 bytes: its six-byte header can be
                         // read, but the pack does not fit. The group is then unusable and A is
                         // registered without strings.
                         g.resize(g.size() - 12);
                         return g;
                       }()}},
                      {}, {}, {{"A", "setup", 0}}},
        MalformedCase{"StringPackInsideAGroupRunsPastTheEnd",
                      {{"A", FormPack(kSetupVariableGuid, 1)}, {"S", [] {
                         Bytes g = EnglishGroup();
                         // The group is the last run, so a first pack declared 100 bytes longer
                         // than the whole group ends beyond the section.
                         PutLe32(g, 0, uint32_t(g.size() + 100));
                         return g;
                       }()}},
                      {}, {}, {{"A", "setup", 0}}},
        MalformedCase{"MorePacksThanTheCountStopAtTheFirstThatFindsNoRoom",
                      {{"S", EnglishGroup()}, {"A", FormPack(kSetupVariableGuid, 1)}},
                      1, {}, {{"S", "file", -1}}},
        MalformedCase{"CountOfZeroRegistersNothing",
                      {{"A", FormPack(kSetupVariableGuid, 1)}}, 0, {}, {}},
        MalformedCase{"CountOfZeroLeavesNoRoomForAStringGroup", {{"S", EnglishGroup()}}, 0, {}, {}},
        MalformedCase{"OtherPacksBeyondTheCountEndTheWalk",
                      {{"F", FontPack()}, {"F2", FontPack()}, {"A", FormPack(kSetupVariableGuid, 1)}},
                      1, {}, {{"F", "file", -1}}},
        MalformedCase{"SecondPackOfTheFirstGroupRunsPastTheEnd",
                      {{"A", FormPack(kSetupVariableGuid, 1)}, {"S", [] {
                         Bytes g = StringGroup({Language(u"eng", u"English"), Language(u"fra", u"Francais")});
                         const uint32_t first = GetLe32(g, 0);
                         // The length of the first pack is also the offset of the second. Giving
                         // the second the size of the whole group makes it overrun the end by
                         // exactly that offset, while the first pack stays valid.
                         PutLe32(g, first, uint32_t(g.size()));  // the second pack's length
                         return g;
                       }()}},
                      {}, {}, {{"A", "setup", 0}}},
        MalformedCase{"PacksCollectedBeforeAFullListAreStillRegistered",
                      {{"F", FontPack()}, {"A", FormPack(kSetupVariableGuid, 1)}},
                      1, {}, {{"F", "file", -1}}},
        MalformedCase{"HugeCountIsBoundedByTheSection",
                      {{"A", FormPack(kSetupVariableGuid, 1)}, {"S", EnglishGroup()}},
                      0xFFFFFFFFu, {}, {{"A+S", "setup", 0}}},
        MalformedCase{"LengthRunningPastTheEnd",
                      {{"A", FormPack(kSetupVariableGuid, 1)},
                       {"B", [] {
                          Bytes b = FormPack(kSetupVariableGuid, 2);
                          // One byte too long is the smallest overrun, which catches a bounds
                          // check that is off by one.
                          return WithLength(b, uint32_t(b.size() + 1));
                        }()}},
                      {}, {}, {{"A", "setup", 0}}},
        MalformedCase{"ZeroLengthOutsideAGroup",
                      {{"A", FormPack(kSetupVariableGuid, 1)}, {"Z", RawPack(0, EFI_HII_FONT, 22)},
                       {"B", FormPack(kSetupVariableGuid, 2)}},
                      {}, {}, {{"A", "setup", 0}}},
        MalformedCase{"LengthShorterThanAPackHeader",
                      {{"A", FormPack(kSetupVariableGuid, 1)}, {"Z", RawPack(3, EFI_HII_FONT, 6)},
                       {"B", FormPack(kSetupVariableGuid, 2)}},
                      {}, {}, {{"A", "setup", 0}}},
        MalformedCase{"FormPackTooShortForItsFormSet",
                      {{"A", FormPack(kSetupVariableGuid, 1)}, {"Z", RawPack(20, EFI_HII_IFR, 20)},
                       {"B", FormPack(kSetupVariableGuid, 2)}},
                      {}, {}, {{"A", "setup", 0}}},
        MalformedCase{"TrailingBytesShorterThanAHeader",
                      {{"A", FormPack(kSetupVariableGuid, 1)}}, {}, Bytes{1, 2, 3},
                      {{"A", "setup", 0}}},
        MalformedCase{"FirstGroupBeyondABadPackIsNotUsed",
                      {{"A", FormPack(kSetupVariableGuid, 1)}, {"Z", RawPack(0, EFI_HII_FONT, 22)},
                       {"S", EnglishGroup()}},
                      {}, {}, {{"A", "setup", 0}}}),
    [](const auto& info) { return std::string(info.param.title); });

// ---- The image's device path ------------------------------------------------

// Device-path nodes: {type, sub-type, length} and a body.
Bytes Node(UINT8 type, UINT8 sub_type, UINT16 length, Bytes body = {}) {
  // The length is stored low byte first: 20 becomes 20, 0 and 300 would become 44, 1. It is not
  // derived from the body, so a node can declare a length that does not fit it.
  Bytes node{type, sub_type, UINT8(length), UINT8(length >> 8)};
  sim::Append(node, body);
  return node;
}
Bytes FileNode(const EFI_GUID& guid, UINT16 length = 20) {
  Bytes body(sizeof(EFI_GUID));
  std::memcpy(body.data(), &guid, sizeof guid);
  // The default 20 is a 4-byte header plus the 16-byte GUID. A length of 12 keeps only half of the
  // GUID; below 4 the body is empty, since the subtraction would go negative and turn into a huge
  // size.
  body.resize(length >= 4 ? length - 4 : 0);
  return Node(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, length, body);
}
Bytes EndNode() { return Node(END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4); }

struct PathCase {
  const char* title;
  std::vector<Bytes> nodes;  // empty: no path at all
  bool found;                // the file node is found and the form set registered
};

class DevicePathTest : public RegistrationTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(DevicePathTest, TheFileIsNamedByItsFirmwareVolumeFileNode) {
  const PathCase& c = GetParam();
  UseLayout({"A"});
  Bytes path;
  for (const Bytes& n : c.nodes) sim::Append(path, n);
  auto* image = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(fw.Find(ImageHandle(), kLoadedImageProtocolGuid));
  ASSERT_NE(image, nullptr);
  // The image points straight into the storage of path, so the pointer is taken only after the
  // last append, and path must live until the calls below are done.
  image->FilePath = c.nodes.empty() ? nullptr : reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path.data());

  EXPECT_EQ(Register(), c.found ? EFI_SUCCESS : EFI_NOT_FOUND);
  EXPECT_EQ(fw.new_packs.size(), c.found ? 1u : 0u);
  VOID* section = nullptr;
  UINTN size = 0;
  EXPECT_EQ(ReadHiiResourceSection(ImageHandle(), kHiiResourceSectionGuid, &section, &size),
            c.found ? EFI_SUCCESS : EFI_NOT_FOUND);
  // On failure the pointer keeps its initial null, so there is a buffer to free only in the cases
  // that find the file.
  if (section != nullptr) (void)fw.FreePool(section);
}

// An end node of sub-type 1 closes one instance of a path and not the path itself, so the search
// goes on behind it. A declared length of 2 is less than the node header and gives no valid step
// to a next node, so the search ends without a file.
INSTANTIATE_TEST_SUITE_P(
    Paths, DevicePathTest,
    ::testing::Values(
        PathCase{"NoPath", {}, false},
        PathCase{"OnlyTheEnd", {EndNode()}, false},
        PathCase{"AfterAHardwareNode", {Node(1, 1, 6, {0, 0}), FileNode(GuidFromText("5AE3F37E-4EAE-41AE-8240-35465B5E81EB")), EndNode()}, true},
        PathCase{"AfterAnotherMediaNode", {Node(MEDIA_DEVICE_PATH, 4, 8, {1, 0, 2, 0}), FileNode(GuidFromText("5AE3F37E-4EAE-41AE-8240-35465B5E81EB")), EndNode()}, true},
        PathCase{"AfterTheEndOfAnInstance", {Node(END_DEVICE_PATH_TYPE, 1, 4), FileNode(GuidFromText("5AE3F37E-4EAE-41AE-8240-35465B5E81EB")), EndNode()}, true},
        PathCase{"FileNodeTooShortForItsGuid", {FileNode(GuidFromText("5AE3F37E-4EAE-41AE-8240-35465B5E81EB"), 12), EndNode()}, false},
        PathCase{"NodeShorterThanItsHeader", {Node(1, 1, 2), EndNode()}, false}),
    [](const auto& info) { return std::string(info.param.title); });

// A volume that answers a read with no section, or with one too short to
// hold its sub-type GUID: the walk goes on to the next instance.
struct OddVolume {
  EFI_FIRMWARE_VOLUME_PROTOCOL protocol{};
  EFI_FIRMWARE_VOLUME_PROTOCOL* real = nullptr;
  size_t reads = 0;
};
OddVolume gOddVolume;

EFI_STATUS EFIAPI OddReadSection(EFI_FIRMWARE_VOLUME_PROTOCOL*, const EFI_GUID* name, EFI_SECTION_TYPE type,
                                 UINTN instance, VOID** buffer, UINTN* size, UINT32* authentication) {
  // Success with a null buffer and a size of 64: a caller that looked only at the status and size
  // would read through null.
  if (instance == 0) {
    *buffer = nullptr;
    *size = 64;
    return EFI_SUCCESS;
  }
  // Instances shift down by one to make room for the invented one, so instance 1 here is instance
  // 0 of the real volume. The real protocol is passed as its own first argument, not the wrapper.
  return gOddVolume.real->ReadSection(gOddVolume.real, name, type, instance - 1, buffer, size, authentication);
}

TEST_F(RegistrationTest, SectionsWithoutDataOrGuidArePassedOver) {
  // Ten bytes cannot hold the 16-byte sub-type GUID, so comparing it would read past the end of
  // the section.
  fw.sections = {Bytes(10, 0x97),
                 sim::BuildHiiResourceSection(kHiiResourceSectionGuid, std::vector<Bytes>{FormPack(kSetupVariableGuid, 1)})};
  gOddVolume.real = static_cast<EFI_FIRMWARE_VOLUME_PROTOCOL*>(fw.Find(DeviceHandle(), kFirmwareVolumeProtocolGuid));
  ASSERT_NE(gOddVolume.real, nullptr);
  // The copy keeps the other members of the real protocol, so only section reads behave
  // differently.
  gOddVolume.protocol = *gOddVolume.real;
  gOddVolume.protocol.ReadSection = OddReadSection;
  // The original goes first, so that the wrapper is the only volume protocol left on the device
  // handle.
  fw.Remove(kFirmwareVolumeProtocolGuid);
  fw.Install(DeviceHandle(), kFirmwareVolumeProtocolGuid, &gOddVolume.protocol);
  ASSERT_EQ(Register(), EFI_SUCCESS);
  // The invented empty answer never reaches the real volume and is therefore not counted.
  EXPECT_EQ(fw.section_reads, 2u);  // the short one and the resource section
  ASSERT_EQ(gCallbackRuns.size(), 1u);
  EXPECT_EQ(gCallbackRuns[0].info, &infos_[0]);
}

// A volume that answers every instance with a section of another kind.
EFI_STATUS EFIAPI EndlessReadSection(EFI_FIRMWARE_VOLUME_PROTOCOL*, const EFI_GUID*, EFI_SECTION_TYPE,
                                     UINTN, VOID** buffer, UINTN* size, UINT32*) {
  *buffer = nullptr;
  *size = 0;
  ++gOddVolume.reads;
  return EFI_SUCCESS;
}

TEST_F(RegistrationTest, AVolumeWithSectionsWithoutEndIsSearchedAsFarAsAFileCanHoldSections) {
  gOddVolume.real = static_cast<EFI_FIRMWARE_VOLUME_PROTOCOL*>(fw.Find(DeviceHandle(), kFirmwareVolumeProtocolGuid));
  ASSERT_NE(gOddVolume.real, nullptr);
  gOddVolume.protocol = *gOddVolume.real;
  gOddVolume.protocol.ReadSection = EndlessReadSection;
  gOddVolume.reads = 0;
  fw.Remove(kFirmwareVolumeProtocolGuid);
  fw.Install(DeviceHandle(), kFirmwareVolumeProtocolGuid, &gOddVolume.protocol);
  EXPECT_EQ(Register(), EFI_NOT_FOUND);
  EXPECT_EQ(gOddVolume.reads, (size_t(1) << 24) / 24);  // 24 bytes the least a section takes
  EXPECT_TRUE(gCallbackRuns.empty());
}

TEST_F(RegistrationTest, SectionsTooShortForAPackRegisterNothing) {
  // 16 and 19 end before offset 20, where the first pack would start; 20 leaves nothing after it,
  // and 25 leaves five bytes, one short of a pack header.
  for (size_t size : {size_t(16), size_t(19), size_t(20), size_t(25)}) {
    SCOPED_TRACE(size);
    TestFirmware local;
    // The count claims one pack although there is none, so only the size of the section can stop
    // the walk.
    Bytes section = sim::BuildHiiResourceSection(kHiiResourceSectionGuid, std::vector<Bytes>{}, 1);
    section.resize(size, 0xEE);
    local.sections = {section};
    EXPECT_EQ(RegisterImageForms(ImageHandle(), 2, infos_, RecordCallback), EFI_SUCCESS);
    EXPECT_TRUE(local.new_packs.empty());
    EXPECT_EQ(local.OutstandingBlocks(), 0u);
  }
}

}  // namespace
}  // namespace core_hii_test
