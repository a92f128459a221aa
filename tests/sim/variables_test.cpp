// Variable services: UEFI semantics, logs, fault injection, persistence of
// non-volatile variables across reboots and simulator restarts, atomic saves,
// bad disks, the store's file read as strictly as it is written.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/file_faults.h"
#include "sim/machine.h"
#include "sim/variable_file.h"
#include "sim/text.h"
#include "sim/variables.h"
#include "sim_test_support.h"

namespace {

using simtest::kGuidA;
using simtest::kGuidB;
using simtest::TempDir;

// The UEFI attribute bits are 1 for non-volatile, 2 for boot-service access and 4 for runtime
// access, so 7 is all three, 6 drops non-volatile and 3 drops runtime access.
constexpr UINT32 kNvBsRt = 7, kBsRt = 6, kNvBs = 3;

// The parentheses of this call keep the commas of a braced list inside one macro argument; a bare
// {9, 8, 7} within EXPECT_EQ would be split by the preprocessor.
std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> b) { return b; }

// --- SetVariable ------------------------------------------------------------

struct SetCase {
  const char* what;
  // The starting variable goes in through Put, not Set, so the Set log later holds just the call
  // under test.
  std::optional<UINT32> existing;  // attributes of a stored "Var" (data 1 2 3 4)
  const CHAR16* name;
  bool null_guid;
  UINT32 attributes;
  // This is the size told to Set and also the length of the buffer built for the call, so even the
  // oversized row passes a pointer to that many real bytes.
  UINTN size;
  bool null_data;
  EFI_STATUS expected;
  // What "Var" holds afterwards: nullopt = absent.
  std::optional<std::vector<uint8_t>> after;
  // Compared only when `after` holds a value, so rows that expect an absent variable leave it at
  // 0.
  UINT32 after_attributes = 0;
};

const uint8_t kNew[] = {9, 8, 7};

// Some rows turn on single bits: 5 is 4 + 1, runtime access with bit 1 missing; 0x17 is 7 plus
// 0x10, a bit outside 0 to 2; 0x10001 is 65537 bytes, one more than the 65536 a variable may hold.
// Attributes with neither access bit count as a delete, which is why a bare
// EFI_VARIABLE_NON_VOLATILE on an absent variable expects EFI_NOT_FOUND and not
// EFI_INVALID_PARAMETER.
const SetCase kSetCases[] = {
    {"creates a non-volatile variable", {}, u"Var", false, kNvBsRt, 3, false, EFI_SUCCESS, Bytes({9, 8, 7}), kNvBsRt},
    {"creates a volatile variable", {}, u"Var", false, kBsRt, 3, false, EFI_SUCCESS, Bytes({9, 8, 7}), kBsRt},
    {"replaces data with the same attributes", kNvBsRt, u"Var", false, kNvBsRt, 3, false, EFI_SUCCESS, Bytes({9, 8, 7}), kNvBsRt},
    {"refuses other attributes than the stored ones", kNvBsRt, u"Var", false, kNvBs, 3, false, EFI_INVALID_PARAMETER, Bytes({1, 2, 3, 4}), kNvBsRt},
    {"refuses to make a volatile variable non-volatile", kBsRt, u"Var", false, kNvBsRt, 3, false, EFI_INVALID_PARAMETER, Bytes({1, 2, 3, 4}), kBsRt},
    {"deletes with size 0", kNvBsRt, u"Var", false, kNvBsRt, 0, false, EFI_SUCCESS, std::nullopt},
    {"deletes with size 0 and null data", kBsRt, u"Var", false, kBsRt, 0, true, EFI_SUCCESS, std::nullopt},
    {"deletes with attributes 0", kNvBsRt, u"Var", false, 0, 3, false, EFI_SUCCESS, std::nullopt},
    {"no access attribute is a delete", {}, u"Var", false, EFI_VARIABLE_NON_VOLATILE, 3, false, EFI_NOT_FOUND, std::nullopt},
    {"refuses a delete with other attributes", kNvBsRt, u"Var", false, kBsRt, 0, false, EFI_INVALID_PARAMETER, Bytes({1, 2, 3, 4}), kNvBsRt},
    {"cannot delete what is absent", {}, u"Var", false, kNvBsRt, 0, false, EFI_NOT_FOUND, std::nullopt},
    {"null name", {}, nullptr, false, kNvBsRt, 3, false, EFI_INVALID_PARAMETER, std::nullopt},
    {"empty name", {}, u"", false, kNvBsRt, 3, false, EFI_INVALID_PARAMETER, std::nullopt},
    {"null GUID", {}, u"Var", true, kNvBsRt, 3, false, EFI_INVALID_PARAMETER, std::nullopt},
    {"size without data", {}, u"Var", false, kNvBsRt, 3, true, EFI_INVALID_PARAMETER, std::nullopt},
    {"runtime access without boot access", {}, u"Var", false, 5, 3, false, EFI_INVALID_PARAMETER, std::nullopt},
    {"unknown attribute bits", {}, u"Var", false, 0x17, 3, false, EFI_INVALID_PARAMETER, std::nullopt},
    {"data larger than the store allows", {}, u"Var", false, kNvBsRt, 0x10001, false, EFI_INVALID_PARAMETER, std::nullopt},
};

// GoogleTest finds this overload by argument-dependent lookup and prints the description in place
// of the raw bytes of the struct, so it must stay in the same namespace as SetCase.
void PrintTo(const SetCase& c, std::ostream* os) { *os << c.what; }

class SetVariableSemantics : public ::testing::TestWithParam<SetCase> {};

// Each row runs one Set against a fresh store and checks three things that must agree: the
// returned status, what the store holds afterwards and the status in the log.
TEST_P(SetVariableSemantics, ResultAndStore) {
  const SetCase& c = GetParam();
  sim::VariableStore store{""};
  if (c.existing) store.Put({u"Var", kGuidA, *c.existing, {1, 2, 3, 4}});
  std::vector<uint8_t> data(c.size, 0);
  // Both bounds are needed: with size 0 nothing is copied, and with size 0x10001 the copy stops
  // after the three bytes of kNew and the rest stays zero.
  for (size_t i = 0; i < c.size && i < sizeof kNew; ++i) data[i] = kNew[i];
  const EFI_STATUS status =
      store.Set(c.name, c.null_guid ? nullptr : &kGuidA, c.attributes, c.size,
                c.null_data ? nullptr : data.data());
  EXPECT_EQ(status, c.expected) << c.what;
  // The lookup uses the fixed name and GUID, not those of the row, so a refused call with a null
  // or empty name is also shown not to have touched "Var".
  auto v = store.Find(u"Var", kGuidA);
  // This has to be an ASSERT: the block below dereferences c.after as soon as v has a value, which
  // is valid only if the two agree.
  ASSERT_EQ(v.has_value(), c.after.has_value()) << c.what;
  if (v) {
    EXPECT_EQ(v->data, *c.after) << c.what;
    EXPECT_EQ(v->attributes, c.after_attributes) << c.what;
  }
  // Refused calls are logged as well, even those with a null name or GUID, so exactly one entry is
  // expected whatever the status.
  ASSERT_EQ(store.SetLog().size(), 1u);
  EXPECT_EQ(store.SetLog()[0].status, c.expected);
}

// GoogleTest wants parameter names that are unique within the suite, so two rows must not have
// descriptions that CaseName turns into the same name.
INSTANTIATE_TEST_SUITE_P(Cases, SetVariableSemantics, ::testing::ValuesIn(kSetCases),
                         [](const auto& info) { return simtest::CaseName(info.param.what); });

// --- GetVariable ------------------------------------------------------------

struct GetCase {
  const char* what;
  const CHAR16* name;
  const EFI_GUID* guid;
  bool null_size;
  // The caller's *size on entry; `size_out` is what it must hold on return. In the rows with
  // null_size neither is checked, since no size pointer is passed.
  UINTN size_in;
  bool null_data;
  bool null_attributes;
  EFI_STATUS expected;
  UINTN size_out;
  std::optional<UINT32> attributes_out;  // nullopt: left untouched (0xAAAAAAAA)
  bool data_copied;
};

// The rows fix the order of the checks. With null data, size 0 gives EFI_BUFFER_TOO_SMALL and size
// 4 gives EFI_INVALID_PARAMETER, so the size is compared before the data pointer is looked at. A
// buffer that is too small still gets the attributes and the size needed, 4; the other failures
// leave both outputs as they were.
const GetCase kGetCases[] = {
    {"exact size", u"Var", &kGuidA, false, 4, false, false, EFI_SUCCESS, 4, kNvBsRt, true},
    {"larger buffer reports the real size", u"Var", &kGuidA, false, 64, false, false, EFI_SUCCESS, 4, kNvBsRt, true},
    {"attributes pointer may be null", u"Var", &kGuidA, false, 4, false, true, EFI_SUCCESS, 4, std::nullopt, true},
    {"small buffer gets the size needed", u"Var", &kGuidA, false, 3, false, false, EFI_BUFFER_TOO_SMALL, 4, kNvBsRt, false},
    {"existence probe: null data, size 0", u"Var", &kGuidA, false, 0, true, false, EFI_BUFFER_TOO_SMALL, 4, kNvBsRt, false},
    {"null data with room enough", u"Var", &kGuidA, false, 4, true, false, EFI_INVALID_PARAMETER, 4, std::nullopt, false},
    {"absent name", u"Other", &kGuidA, false, 4, false, false, EFI_NOT_FOUND, 4, std::nullopt, false},
    {"same name under another GUID", u"Var", &kGuidB, false, 4, false, false, EFI_NOT_FOUND, 4, std::nullopt, false},
    {"name is case-sensitive", u"var", &kGuidA, false, 4, false, false, EFI_NOT_FOUND, 4, std::nullopt, false},
    {"empty name", u"", &kGuidA, false, 4, false, false, EFI_NOT_FOUND, 4, std::nullopt, false},
    {"null name", nullptr, &kGuidA, false, 4, false, false, EFI_INVALID_PARAMETER, 4, std::nullopt, false},
    {"null GUID", u"Var", nullptr, false, 4, false, false, EFI_INVALID_PARAMETER, 4, std::nullopt, false},
    {"null size", u"Var", &kGuidA, true, 0, false, false, EFI_INVALID_PARAMETER, 0, std::nullopt, false},
};

void PrintTo(const GetCase& c, std::ostream* os) { *os << c.what; }

class GetVariableSemantics : public ::testing::TestWithParam<GetCase> {};

TEST_P(GetVariableSemantics, ResultAndOutputs) {
  const GetCase& c = GetParam();
  sim::VariableStore store{""};
  store.Put({u"Var", kGuidA, kNvBsRt, {1, 2, 3, 4}});
  uint8_t buffer[64];
  // 0xEE occurs nowhere in the stored data 1 2 3 4, so a byte that still holds it was not written
  // by Get.
  std::fill(std::begin(buffer), std::end(buffer), 0xEE);
  UINTN size = c.size_in;
  // A pattern that no row expects as real attributes: finding it afterwards means that Get did not
  // write through the pointer, or that the pointer was null.
  UINT32 attributes = 0xAAAAAAAA;
  const EFI_STATUS status = store.Get(c.name, c.guid, c.null_attributes ? nullptr : &attributes,
                                      c.null_size ? nullptr : &size, c.null_data ? nullptr : buffer);
  EXPECT_EQ(status, c.expected) << c.what;
  if (!c.null_size) EXPECT_EQ(size, c.size_out) << c.what;
  EXPECT_EQ(attributes, c.attributes_out.value_or(0xAAAAAAAA)) << c.what;
  if (c.data_copied) {
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), Bytes({1, 2, 3, 4})) << c.what;
    // The variable has 4 bytes, so index 4 is the first one past the data. In the row with a
    // 64-byte buffer this shows that only the real size is copied, not the size of the buffer.
    EXPECT_EQ(buffer[4], 0xEE) << c.what << ": wrote past the data";
  } else {
    EXPECT_EQ(buffer[0], 0xEE) << c.what << ": touched the buffer";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, GetVariableSemantics, ::testing::ValuesIn(kGetCases),
                         [](const auto& info) { return simtest::CaseName(info.param.what); });

// --- GetNextVariableName ----------------------------------------------------

TEST(GetNextVariableName, WalksEveryVariableOnceThenNotFound) {
  sim::VariableStore store{""};
  store.Put({u"Setup", kGuidA, kNvBsRt, {1}});
  store.Put({u"Lang", kGuidB, kNvBsRt, {2}});
  store.Put({u"Setup", kGuidB, kBsRt, {3}});
  CHAR16 name[64] = {0};
  EFI_GUID guid{};
  std::vector<std::pair<std::u16string, EFI_GUID>> seen;
  for (;;) {
    // The size has to be set again for each call because GetNextName overwrites it with the size
    // of the name it returned; "Lang" leaves 10 behind, too little for "Setup", which needs 12.
    UINTN size = sizeof name;
    const EFI_STATUS s = store.GetNextName(&size, name, &guid);
    if (s == EFI_NOT_FOUND) break;
    ASSERT_EQ(s, EFI_SUCCESS);
    // The size is in bytes and counts the terminator: for "Lang" that is (4 + 1) * 2 = 10.
    EXPECT_EQ(size, (std::u16string(name).size() + 1) * 2);
    seen.emplace_back(name, guid);
    // Stops a walk that runs in circles, for instance between the two variables named "Setup",
    // from looping for ever.
    ASSERT_LT(seen.size(), 10u);
  }
  ASSERT_EQ(seen.size(), 3u);
  // "Lang" was stored second but comes first, so the walk does not follow the order of insertion.
  // For the two "Setup" entries only the difference of their GUIDs is checked, not which one comes
  // first.
  EXPECT_EQ(seen[0].first, u"Lang");
  EXPECT_EQ(seen[1].first, u"Setup");
  EXPECT_EQ(seen[2].first, u"Setup");
  EXPECT_NE(seen[1].second, seen[2].second);
}

TEST(GetNextVariableName, SizeAndArgumentErrors) {
  sim::VariableStore store{""};
  store.Put({u"LongerName", kGuidA, kNvBsRt, {1}});
  CHAR16 name[32] = {0};
  EFI_GUID guid{};
  UINTN size = 4;  // room for one character and the terminator
  EXPECT_EQ(store.GetNextName(&size, name, &guid), EFI_BUFFER_TOO_SMALL);
  // sizeof of the literal includes its terminator: 11 code units of 2 bytes, 22 in all, which is
  // the size a caller has to provide on its next try.
  EXPECT_EQ(size, sizeof(u"LongerName"));
  EXPECT_EQ(name[0], 0) << "the name buffer must stay untouched";

  const CHAR16 unknown[] = u"Nope";
  size = sizeof name;
  std::copy(std::begin(unknown), std::end(unknown), name);
  // A name that is not in the store gives no place to continue from, so it is an argument error
  // and not the end of the walk; EFI_NOT_FOUND is kept for the latter.
  EXPECT_EQ(store.GetNextName(&size, name, &guid), EFI_INVALID_PARAMETER);

  // None of the three units within the stated 6 bytes is zero, so the call must look for the
  // terminator inside the size it was given and not run on past the array.
  CHAR16 unterminated[3] = {u'a', u'b', u'c'};
  size = sizeof unterminated;
  EXPECT_EQ(store.GetNextName(&size, unterminated, &guid), EFI_INVALID_PARAMETER);
  EXPECT_EQ(store.GetNextName(nullptr, name, &guid), EFI_INVALID_PARAMETER);
}

// --- Fault injection --------------------------------------------------------

TEST(VariableFaults, NthMatchingCallFailsAndLeavesTheStoreAlone) {
  sim::VariableStore store{""};
  // The fields are the service, the name to match, the GUID to match, which matching call fails
  // and the status it returns; nullopt matches anything. With 2, the first Set of "Setup" passes,
  // the second fails and the third passes again.
  store.InjectFault({sim::VariableService::Set, u"Setup", std::nullopt, 2, EFI_DEVICE_ERROR});
  const uint8_t one = 1, two = 2;
  EXPECT_EQ(store.Set(u"Other", &kGuidA, kBsRt, 1, &one), EFI_SUCCESS);  // not counted
  EXPECT_EQ(store.Set(u"Setup", &kGuidA, kBsRt, 1, &one), EFI_SUCCESS);
  EXPECT_EQ(store.Set(u"Setup", &kGuidA, kBsRt, 1, &two), EFI_DEVICE_ERROR);
  EXPECT_EQ(store.Set(u"Setup", &kGuidA, kBsRt, 1, &two), EFI_SUCCESS);
  ASSERT_EQ(store.SetLog().size(), 4u);
  // The log keeps the injected failure in its place among the real calls: index 2 is the third
  // call overall, though only the second one that matched.
  EXPECT_TRUE(store.SetLog()[2].injected);
  EXPECT_FALSE(store.SetLog()[3].injected);

  // Counting starts when the fault is injected: three calls on "Setup" have gone before, and 1
  // still means the very next one.
  store.InjectFault({sim::VariableService::Set, u"Setup", std::nullopt, 1, EFI_OUT_OF_RESOURCES});
  const uint8_t three = 3;
  EXPECT_EQ(store.Set(u"Setup", &kGuidA, kBsRt, 1, &three), EFI_OUT_OF_RESOURCES);
  // The value is the 2 written by the fourth call; neither the failed attempt to write 2 nor the
  // failed attempt to write 3 shows in the store.
  EXPECT_EQ(*store.Data(u"Setup", kGuidA), Bytes({2}));
}

TEST(VariableFaults, EveryCallAndGetCalls) {
  sim::VariableStore store{""};
  store.Put({u"Setup", kGuidA, kNvBsRt, {5, 6}});
  // A count of 0 makes every matching call fail, until ClearFaults. This one matches by GUID
  // alone, so the name given to Get does not matter.
  store.InjectFault({sim::VariableService::Get, std::nullopt, kGuidA, 0, EFI_DEVICE_ERROR});
  uint8_t buffer[2] = {0, 0};
  for (int i = 0; i < 3; ++i) {
    UINTN size = sizeof buffer;
    EXPECT_EQ(store.Get(u"Setup", &kGuidA, nullptr, &size, buffer), EFI_DEVICE_ERROR);
    // An injected failure leaves the outputs alone: the size keeps the caller's value and the
    // buffer its zeros, although the variable exists and would have fitted.
    EXPECT_EQ(size, sizeof buffer);
    EXPECT_EQ(buffer[0], 0);
  }
  UINTN size = sizeof buffer;
  EXPECT_EQ(store.Get(u"Setup", &kGuidB, nullptr, &size, buffer), EFI_NOT_FOUND)
      << "another GUID is not matched";
  // SetVariable is not a GetVariable call.
  const uint8_t x = 1;
  // This runs while the fault on Get is still set, which shows that faults are matched by service
  // too; it also leaves "Setup" with one byte for the last read.
  EXPECT_EQ(store.Set(u"Setup", &kGuidA, kNvBsRt, 1, &x), EFI_SUCCESS);
  store.ClearFaults();
  size = sizeof buffer;
  EXPECT_EQ(store.Get(u"Setup", &kGuidA, nullptr, &size, buffer), EFI_SUCCESS);
}

// --- Through the runtime services of a boot -----------------------------------

TEST(VariableServices, SetVariableCallsAreLoggedInOrderWithTheBoot) {
  sim::Machine machine(simtest::FixtureOptions({}));
  sim::Boot& boot = machine.PowerOn();
  EFI_RUNTIME_SERVICES* rs = boot.runtime_services();
  const UINT32 four = 4;
  // Attributes 2 are boot-service access alone, so the variable is volatile.
  EXPECT_EQ(rs->SetVariable(u"BootFlow", &kGuidA, 2, 4, &four), EFI_SUCCESS);
  EXPECT_EQ(rs->SetVariable(u"Gone", &kGuidA, 2, 0, nullptr), EFI_NOT_FOUND);
  const auto calls = boot.SetVariableCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, u"BootFlow");
  EXPECT_EQ(calls[0].guid, kGuidA);
  EXPECT_EQ(calls[0].attributes, 2u);
  // The log holds the raw bytes of the UINT32: the value 4 in little-endian order is 4, 0, 0, 0.
  EXPECT_EQ(calls[0].data, Bytes({4, 0, 0, 0}));
  EXPECT_EQ(calls[0].status, EFI_SUCCESS);
  EXPECT_EQ(calls[1].status, EFI_NOT_FOUND);
  EXPECT_EQ(calls[0].boot, boot.number());
  const auto logged = boot.log().OfKind(sim::EventKind::SetVariable);
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].name, u"BootFlow");
  EXPECT_EQ(logged[1].status, EFI_NOT_FOUND);

  // The next boot has a log of its own; the last boot's calls are dropped,
  // so that a long session does not grow.
  UINTN size = sizeof four;
  UINT32 read = 0;
  // Reads the variable back within the same boot. Without a Get here, finding GetLog empty after
  // the next power-on would prove nothing.
  EXPECT_EQ(rs->GetVariable(u"BootFlow", &kGuidA, nullptr, &size, &read), EFI_SUCCESS);
  sim::Boot& next = machine.PowerOn();
  EXPECT_TRUE(next.SetVariableCalls().empty());
  EXPECT_TRUE(machine.variables().SetLog().empty());
  EXPECT_TRUE(machine.variables().GetLog().empty());
}

// --- Persistence ------------------------------------------------------------

TEST(VariablePersistence, NonVolatileSurvivesRebootAndRestartVolatileDoesNot) {
  TempDir dir;
  const uint8_t nv[] = {1, 2, 3}, vol[] = {4};
  {
    // The inner block destroys this machine before `again` opens the same directory, which stands
    // for ending the simulator and starting it anew.
    sim::Machine machine(simtest::FixtureOptions(dir.path()));
    EFI_RUNTIME_SERVICES* rs = machine.PowerOn().runtime_services();
    ASSERT_EQ(rs->SetVariable(u"Setup", &kGuidA, kNvBsRt, 3, nv), EFI_SUCCESS);
    ASSERT_EQ(rs->SetVariable(u"LangCodes", &kGuidA, kBsRt, 1, vol), EFI_SUCCESS);
    machine.PowerOn();  // reboot
    EXPECT_TRUE(machine.variables().Find(u"Setup", kGuidA));
    EXPECT_FALSE(machine.variables().Find(u"LangCodes", kGuidA));
    // The reboot has dropped "LangCodes", so it is stored once more; otherwise the restart below
    // would have no volatile variable to lose.
    ASSERT_EQ(machine.current_boot()->runtime_services()->SetVariable(u"LangCodes", &kGuidA,
                                                                      kBsRt, 1, vol),
              EFI_SUCCESS);
  }
  sim::Machine again(simtest::FixtureOptions(dir.path()));
  auto setup = again.variables().Find(u"Setup", kGuidA);
  ASSERT_TRUE(setup);
  EXPECT_EQ(setup->data, Bytes({1, 2, 3}));
  EXPECT_EQ(setup->attributes, kNvBsRt);
  EXPECT_FALSE(again.variables().Find(u"LangCodes", kGuidA));

  // A delete persists too.
  EFI_RUNTIME_SERVICES* rs = again.PowerOn().runtime_services();
  ASSERT_EQ(rs->SetVariable(u"Setup", &kGuidA, kNvBsRt, 0, nullptr), EFI_SUCCESS);
  // `again` is still alive and no commit has been asked for, so the delete must already be
  // readable from the state directory when SetVariable returns, and not only after the machine is
  // destroyed.
  sim::Machine third(simtest::FixtureOptions(dir.path()));
  EXPECT_FALSE(third.variables().Find(u"Setup", kGuidA));
}

// The two kinds of profile variable enter the store at different times: non-volatile ones when a
// machine is built on a new state directory, volatile ones at power-on.
TEST(VariablePersistence, ProfileVariablesSeedTheFirstPowerOnOnly) {
  TempDir dir;
  sim::Profile profile = sim::DefaultProfile();
  profile.variables.push_back({u"Seeded", kGuidA, kNvBs, {7}});
  profile.variables.push_back({u"EveryBoot", kGuidA, kBsRt, {8}});
  {
    sim::Machine machine(simtest::FixtureOptions(dir.path(), profile));
    EXPECT_TRUE(machine.variables().Find(u"Seeded", kGuidA));
    EXPECT_FALSE(machine.variables().Find(u"EveryBoot", kGuidA)) << "not before a boot";
    machine.PowerOn();
    EXPECT_TRUE(machine.variables().Find(u"EveryBoot", kGuidA));
    // Removing the seeded variable makes the restart telling: with the same profile, a second
    // seeding would bring it back.
    machine.variables().Erase(u"Seeded", kGuidA);
  }
  sim::Machine again(simtest::FixtureOptions(dir.path(), profile));
  EXPECT_FALSE(again.variables().Find(u"Seeded", kGuidA)) << "a known state directory is not reseeded";
}

TEST(VariablePersistence, TheSeedIsOneRecordAndTheFileIsWrittenOnceACommit) {
  // Seeding wrote and flushed the whole store once per variable: 10,000
  // variables took minutes, and a run killed while seeding left some. Then
  // every change of a non-volatile variable wrote and flushed the whole
  // store again.
  constexpr size_t kCount = 100000;
  TempDir dir;
  sim::Profile profile = sim::DefaultProfile();
  for (size_t i = 0; i < kCount; ++i) {
    // The names are plain ASCII, so copying char by char into a UTF-16 string in the next line is
    // a correct conversion.
    const std::string name = "Var" + std::to_string(i);
    profile.variables.push_back({std::u16string(name.begin(), name.end()), kGuidA, kNvBs, {uint8_t(i), 1}});
  }
  // The commit works under two names: the flush is counted for the name FoldName gives, the rename
  // for kVariablesFile itself.
  const std::string journal = sim::Machine::kJournalFile, fold = sim::FoldName(sim::Machine::kVariablesFile);
  // Created before the machine, because the counts below include the operations of its
  // constructor.
  testing_support::FileFaults faults;
  {
    sim::Machine machine(simtest::FixtureOptions(dir.path(), profile));
    // The journal's header, the CMOS and the store: one record each.
    EXPECT_EQ(faults.Count(sim::FileOperation::Write, journal), 3u);
    EXPECT_EQ(faults.Count(sim::FileOperation::Sync, journal), 0u) << "a record is not flushed (--sync normal)";
    // A boot over the store adds a record for each change the driver makes,
    // whatever the store holds.
    machine.BootDriver();
    EXPECT_EQ(faults.Count(sim::FileOperation::Write, journal), 3u + 1u)
        << "the fixture's entry writes one non-volatile variable";
    // Until the commit, changes are only in the journal; a rename here would mean that the whole
    // store had been written out for a single change.
    EXPECT_EQ(faults.Count(sim::FileOperation::Rename, sim::Machine::kVariablesFile), 0u);
    ASSERT_TRUE(machine.state_writes().Commit());
    EXPECT_EQ(faults.Count(sim::FileOperation::Rename, sim::Machine::kVariablesFile), 1u);
    EXPECT_EQ(faults.Count(sim::FileOperation::Sync, fold), 1u);
    // The journal is removed with the commit, as its records are now part of the store's file.
    EXPECT_EQ(faults.Count(sim::FileOperation::Remove, journal), 1u);
  }
  EXPECT_EQ(faults.Count(sim::FileOperation::Rename, sim::Machine::kVariablesFile), 1u)
      << "nothing was left to commit when the machine went";
  sim::Machine again(simtest::FixtureOptions(dir.path(), profile));
  EXPECT_FALSE(again.seeded());
  // At least, not exactly, kCount: the fixture's entry has added a non-volatile variable of its
  // own to the seeded ones.
  EXPECT_GE(again.variables().size(), kCount);
  // uint8_t(99999) wraps to 159, as 99999 = 390 * 256 + 159, so the last seeded variable holds 159
  // and 1.
  EXPECT_EQ(*again.variables().Data(u"Var99999", kGuidA), Bytes({uint8_t(99999), 1}));
}

// First counts the file operations of an undisturbed start, then repeats that start once for each
// of them in a child process that ends at that operation, and finally starts normally on whatever
// the child left.
TEST(VariablePersistence, ARunKilledWhileSeedingLeavesNoSeedOrAWholeOne) {
  TempDir dir;
  sim::Profile profile = sim::DefaultProfile();
  for (int i = 0; i < 5; ++i) profile.variables.push_back({u"Seed" + std::u16string(1, char16_t(u'0' + i)), kGuidA, kNvBs, {1}});
  // Every operation of a first start, in turn, is the last one.
  size_t operations = 0;
  {
    TempDir count_dir;
    testing_support::FileFaults faults;
    sim::Machine counting(simtest::FixtureOptions(count_dir.path(), profile));
    // Read while the machine still exists, so that operations of its destructor are not counted;
    // the child never gets as far as running it.
    operations = faults.operations().size();
  }
  ASSERT_GT(operations, 0u);
  for (size_t k = 1; k <= operations; ++k) {
    SCOPED_TRACE("killed at operation " + std::to_string(k));
    // Each round needs a directory never used before, since a known one is not seeded again and
    // the child would then go through other operations.
    std::filesystem::remove_all(dir.path() / "m");
    // The kill ends the whole process, so it has to strike in a child; the parent goes on to
    // inspect the files.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // In the child KillAt ends the process with exit code 9 at operation k. The _exit(0) after
      // the machine is built gives another code if the kill never struck, and leaves without
      // running destructors or the rest of the test program.
      testing_support::FileFaults faults;
      faults.KillAt(k, 9);
      sim::Machine machine(simtest::FixtureOptions(dir.path() / "m", profile));
      ::_exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // Exit code 9 proves that the kill happened. A 0 would mean that this start needed fewer than
    // k operations, and the round would have tested nothing.
    ASSERT_EQ(WEXITSTATUS(status), 9);
    // Both permitted outcomes look alike from here: if the child left no seed, this start writes
    // it, and if it left a whole one, this start reads it. A partial seed would show as a missing
    // variable, because a directory taken as known gets no second seeding.
    sim::Machine machine(simtest::FixtureOptions(dir.path() / "m", profile));
    for (int i = 0; i < 5; ++i)
      EXPECT_TRUE(machine.variables().Find(u"Seed" + std::u16string(1, char16_t(u'0' + i)), kGuidA)) << i;
    EXPECT_EQ(machine.cmos().Contents(), profile.cmos);
  }
}

// The text breaks off before the closing brace, so it is not valid JSON. Building the machine has
// to throw, and not go on with an empty store.
TEST(VariablePersistence, MalformedStoreFileIsAnErrorNamingTheFile) {
  TempDir dir;
  std::ofstream(dir.path() / sim::Machine::kVariablesFile) << "{\"format\": \"sim-variable-store\"";
  try {
    sim::Machine machine(simtest::FixtureOptions(dir.path()));
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(sim::Machine::kVariablesFile), std::string::npos) << e.what();
  }
}

// --- A store of its own: each change kept, then committed at once -----------

class AtomicSave : public ::testing::Test {
 protected:
  TempDir dir;
  // Initialised from `dir`, and members are initialised in the order they are declared, so `dir`
  // has to stay above this line.
  std::filesystem::path file = dir.path() / "vars.json";
  const uint8_t old_value = 1, new_value = 2;

  void SetUp() override {
    sim::VariableStore store(file);
    ASSERT_EQ(store.Set(u"Setup", &kGuidA, kNvBsRt, 1, &old_value), EFI_SUCCESS);
  }
  // Reads through a new store, so the result is what a restart would find and not what the store
  // under test has in memory. An empty vector means that the variable is absent; it cannot be
  // confused with a value, as a variable holds at least one byte.
  std::vector<uint8_t> Stored() {
    sim::VariableStore reread(file);
    auto d = reread.Data(u"Setup", kGuidA);
    return d ? *d : std::vector<uint8_t>{};
  }
  // The order of a directory listing is unspecified, so callers compare with a single expected
  // name or check the names one by one.
  std::vector<std::string> Left() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      names.push_back(entry.path().filename().string());
    return names;
  }
};

TEST_F(AtomicSave, ReplacesTheFileWithoutLeavingTemporaries) {
  struct stat before {}, after {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  sim::VariableStore store(file);
  ASSERT_EQ(store.Set(u"Setup", &kGuidA, kNvBsRt, 1, &new_value), EFI_SUCCESS);
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  // A replacement exists beside the old file until it takes over its name, so the two inode
  // numbers must differ. This relies on there being just one change between the two stat calls:
  // after a second one the first number could have been used again.
  EXPECT_NE(before.st_ino, after.st_ino) << "the file was rewritten in place, not replaced";
  EXPECT_EQ(Stored(), Bytes({2}));
  EXPECT_EQ(Left(), std::vector<std::string>{"vars.json"}) << "the journal goes with the commit";
}

TEST_F(AtomicSave, AKillAtAnyOperationKeepsTheOldValueOrTheNewOne) {
  // Each operation of one change in turn is the last: the value read back
  // is the old one until the change's record is whole, the new one from
  // then on, and never anything else.
  size_t operations = 0;
  {
    testing_support::FileFaults counting;
    sim::VariableStore store(file);
    ASSERT_EQ(store.Set(u"Setup", &kGuidA, kNvBsRt, 1, &new_value), EFI_SUCCESS);
    // Taken before the second Set, so the count covers opening the store and one change. The
    // children below do the same two things, which is what makes k stand for the same operation
    // there.
    operations = counting.operations().size();
    ASSERT_EQ(store.Set(u"Setup", &kGuidA, kNvBsRt, 1, &old_value), EFI_SUCCESS);
  }
  // Becomes true once a killed run has left the new value. From then on every later kill must
  // leave it too: once an operation has made the change last, stopping further on may not undo it.
  bool changed = false;
  // The extra round, operations + 1, lets the child finish. It has to exit with 0 where the others
  // exit with 9, which confirms that the count was right.
  for (size_t k = 1; k <= operations + 1; ++k) {
    SCOPED_TRACE("killed at operation " + std::to_string(k));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      testing_support::FileFaults faults;
      faults.KillAt(k, 9);
      sim::VariableStore store(file);
      (void)store.Set(u"Setup", &kGuidA, kNvBsRt, 1, &new_value);
      ::_exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), k <= operations ? 9 : 0);
    // Opening a store here also takes in what the journal holds, so a change whose record is whole
    // counts as kept even if the file itself was not yet replaced.
    const std::vector<uint8_t> stored = Stored();
    if (changed) EXPECT_EQ(stored, Bytes({2})) << "the change was lost again";
    else EXPECT_TRUE(stored == Bytes({1}) || stored == Bytes({2})) << int(stored.empty() ? -1 : stored[0]);
    changed = stored == Bytes({2});
    // Back to the old value, with nothing of the kill left: each change
    // commits what the journal held first.
    sim::VariableStore back(file);
    ASSERT_EQ(back.Set(u"Setup", &kGuidA, kNvBsRt, 1, &new_value), EFI_SUCCESS);
    ASSERT_EQ(back.Set(u"Setup", &kGuidA, kNvBsRt, 1, &old_value), EFI_SUCCESS);
    ASSERT_EQ(Left(), std::vector<std::string>{"vars.json"});
  }
  // Without this the loop would also pass for a store that never kept the new value, since the old
  // one is accepted in every round until then.
  EXPECT_TRUE(changed);
}

TEST_F(AtomicSave, FailedWriteIsDeviceErrorAndChangesNothing) {
  sim::VariableStore store(file);
  // Set up after the store is open, so only the operations of the Set below can fail.
  testing_support::FileFaults faults;
  faults.FailWhere([](const sim::FileOperationEvent& e) { return e.op == sim::FileOperation::Write; }, ENOSPC);
  EXPECT_EQ(store.Set(u"Setup", &kGuidA, kNvBsRt, 1, &new_value), EFI_DEVICE_ERROR);
  // The change must not stay in memory when it could not be written; otherwise the running store
  // would show 2 and a restart 1.
  EXPECT_EQ(*store.Data(u"Setup", kGuidA), Bytes({1})) << "memory and file must agree";
  faults.Clear();
  EXPECT_EQ(Stored(), Bytes({1}));
  // A volatile write does not touch the file and still works.
  EXPECT_EQ(store.Set(u"Vol", &kGuidA, kBsRt, 1, &new_value), EFI_SUCCESS);
}

TEST_F(AtomicSave, AfterAFailedWriteTheFileKeepsTheLastWholeState) {
  sim::VariableStore store(file);
  testing_support::FileFaults faults;
  // Operations are counted from the creation of `faults`, after the store was opened. The number
  // depends on the journal's first write being the second operation of a change, so a new file
  // operation ahead of it means adjusting the 2.
  faults.FailAt(2, ENOSPC);  // the first write of the journal
  EXPECT_EQ(store.Set(u"Setup", &kGuidA, kNvBsRt, 1, &new_value), EFI_DEVICE_ERROR);
  ASSERT_TRUE(store.WriteFailure());
  EXPECT_NE(store.WriteFailure()->find("vars.json: cannot be written: "), std::string::npos) << *store.WriteFailure();
  EXPECT_NE(store.WriteFailure()->find("No space left on device"), std::string::npos) << *store.WriteFailure();
  // Nothing more is written, so the file cannot get ahead of or behind what
  // the caller is told; direct calls answer the same.
  faults.Clear();
  // The fault is gone by now, yet the store goes on refusing: one failed write stops every later
  // change of a non-volatile variable for as long as this object lives.
  EXPECT_EQ(store.Set(u"Other", &kGuidA, kNvBsRt, 1, &new_value), EFI_DEVICE_ERROR);
  EXPECT_EQ(store.Put({u"Other", kGuidA, kNvBsRt, {3}}), EFI_DEVICE_ERROR);
  // Erase has no status to return, so it reports the refusal as false, although "Setup" is there,
  // as the next line shows.
  EXPECT_FALSE(store.Erase(u"Setup", kGuidA));
  EXPECT_EQ(*store.Data(u"Setup", kGuidA), Bytes({1}));
  EXPECT_FALSE(store.Find(u"Other", kGuidA));
  // The file is compared with the same old value as the memory above: neither the failed change
  // nor the refused ones have reached it.
  EXPECT_EQ(Stored(), Bytes({1}));
  for (const std::string& name : Left())
    EXPECT_TRUE(name == "vars.json" || name == "vars.json.journal") << "left behind: " << name;
}

TEST_F(AtomicSave, AFailedFlushOfTheDirectoryKeepsTheNewContentsAndIsReported) {
  sim::VariableStore store(file);
  testing_support::FileFaults faults;
  // The directory is flushed after the new file has taken its name. A failure at that point cannot
  // take the contents back, so Set reports success and the problem shows only in WriteFailure.
  faults.FailWhere([](const sim::FileOperationEvent& e) { return e.op == sim::FileOperation::SyncDirectory; }, EIO);
  EXPECT_EQ(store.Set(u"Setup", &kGuidA, kNvBsRt, 1, &new_value), EFI_SUCCESS)
      << "the file holds the new contents, as the store does";
  EXPECT_EQ(Stored(), Bytes({2}));
  ASSERT_TRUE(store.WriteFailure());
  EXPECT_NE(store.WriteFailure()->find("cannot flush the directory"), std::string::npos) << *store.WriteFailure();
}

// --- The store's file, read as strictly as it is written ----------------------

struct FileCase {
  const char* what;
  std::string text;     // the whole file
  // Looked for as a part of the error text, so a row may leave out the file name at the front or
  // the end of the message.
  const char* message;  // expected in the error
};

std::string Document(const std::string& entries) {
  return "{\"format\": \"sim-variable-store\", \"version\": 1, \"variables\": [" + entries + "]}";
}
// The arguments are pieces of JSON text, not values: `name` is a whole member, so that it can be
// "name_units" instead, and `attributes` and `data` are put in as they stand. That lets a row
// write 7.0, -1 or a quoted "7".
std::string Entry(const std::string& name, const std::string& attributes, const std::string& data = "\"00\"",
                  const std::string& extra = "") {
  return "{" + name + ", \"guid\": \"A0000000-0000-4000-8000-00000000000A\", \"attributes\": " + attributes +
         ", \"data\": " + data + extra + "}";
}
const std::string kSetup = "\"name\": \"Setup\"";

std::vector<FileCase> BadFiles() {
  // Two hexadecimal digits make a byte, so 2 * 65537 digits are 65537 bytes, one above the limit
  // of 65536.
  const std::string big = "\"" + std::string(2 * 65537, 'a') + "\"";
  const std::string long_name = "\"name\": \"" + std::string(1024, 'N') + "\"";
  return {
      {"runtime access without boot access", Document(Entry(kSetup, "5")),
       "vars.json: at /variables/0/attributes: attributes 5 lack boot-service access (bit 1)"},
      {"every attribute bit", Document(Entry(kSetup, "4294967295")),
       "at /variables/0/attributes: attributes 4294967295 take bits other than 0 to 2"},
      {"a volatile variable", Document(Entry(kSetup, "6")), "at /variables/0/attributes: attributes 6 are volatile"},
      {"a fraction", Document(Entry(kSetup, "7.0")), "at /variables/0/attributes: expected an unsigned integer, got 7.0"},
      {"a negative number", Document(Entry(kSetup, "-1")), "at /variables/0/attributes: expected an unsigned integer, got -1"},
      {"a number as text", Document(Entry(kSetup, "\"7\"")), "at /variables/0/attributes: expected an unsigned integer"},
      {"data above the limit", Document(Entry(kSetup, "7", big)),
       "at /variables/0/data: 65537 bytes of data are more than the 65536 a variable may hold"},
      {"no data", Document(Entry(kSetup, "7", "\"\"")), "at /variables/0/data: a variable holds no data"},
      {"an odd digit", Document(Entry(kSetup, "7", "\"000\"")), "at /variables/0/data: expected pairs of hexadecimal digits"},
      {"blanks in the data", Document(Entry(kSetup, "7", "\"00 00\"")), "at /variables/0/data: expected pairs"},
      {"a name with a NUL", Document(Entry("\"name\": \"Se\\u0000tup\"", "7")),
       "at /variables/0/name: a variable name holds a NUL"},
      {"code units with a NUL", Document(Entry("\"name_units\": [83, 0]", "7")),
       "at /variables/0/name_units: a variable name holds a NUL"},
      {"a code unit too large", Document(Entry("\"name_units\": [70000]", "7")),
       "at /variables/0/name_units/0: value 70000 is out of range (0 to 65535)"},
      {"an empty name", Document(Entry("\"name\": \"\"", "7")), "at /variables/0/name: a variable name is empty"},
      {"a name too long", Document(Entry(long_name, "7")), "at /variables/0/name: a variable name of 1024 code units"},
      {"two names", Document(Entry(kSetup + ", \"name_units\": [83]", "7")),
       "at /variables/0: a variable has either \"name\" or \"name_units\""},
      {"an unknown member", Document(Entry(kSetup, "7", "\"00\"", ", \"colour\": 1")),
       "at /variables/0: unknown member \"colour\""},
      {"no GUID", Document("{\"name\": \"Setup\", \"attributes\": 7, \"data\": \"00\"}"),
       "at /variables/0: member \"guid\" is missing"},
      {"a bad GUID", Document("{\"name\": \"Setup\", \"guid\": \"A000\", \"attributes\": 7, \"data\": \"00\"}"),
       "at /variables/0/guid: not a GUID in registry form"},
      {"a variable twice", Document(Entry(kSetup, "7") + ", " + Entry(kSetup, "3")),
       "at /variables/1: the variable \"Setup\" A0000000-0000-4000-8000-00000000000A repeats /variables/0"},
      {"a fractional version", "{\"format\": \"sim-variable-store\", \"version\": 1.5, \"variables\": []}",
       "at /version: expected an unsigned integer, got 1.5"},
      {"another version", "{\"format\": \"sim-variable-store\", \"version\": 2, \"variables\": []}",
       "at /version: only version 1 is known"},
      {"another format", "{\"format\": \"notes\", \"version\": 1, \"variables\": []}", "at /format: not a variable store"},
      {"a member too many", "{\"format\": \"sim-variable-store\", \"version\": 1, \"variables\": [], \"x\": 0}",
       "at /: unknown member \"x\""},
      {"broken JSON", "{\"format\": \"sim-variable-store\",\n \"version\": 1,,", "vars.json: syntax error at line 2, column"},
  };
}

TEST(VariableStoreFile, EveryBadFileIsRefusedWithThePlaceAndTheReason) {
  TempDir dir;
  const std::filesystem::path file = dir.path() / "vars.json";
  for (const FileCase& c : BadFiles()) {
    SCOPED_TRACE(c.what);
    // The stream is a temporary, closed at the end of this statement, so the whole text is in the
    // file before the store opens it; trunc removes what the row before has left.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text;
    try {
      sim::VariableStore store(file);
      // Records the failure without leaving the loop, so one file wrongly accepted does not hide
      // the results of the remaining rows.
      ADD_FAILURE() << "accepted";
    } catch (const sim::StateFileError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      // The rows with a name of 1024 characters and with 131074 digits of data are the ones that
      // would exceed this if the message quoted the offending value in full.
      EXPECT_LT(std::string(e.what()).size(), 400u) << "the message echoes too much";
    }
  }
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  EXPECT_THROW(sim::VariableStore{file}, sim::StateFileError) << "a directory is not a store file";
}

TEST(VariableStoreFile, AnEntrysNameIsWrittenAsJsonWritesIt) {
  // A name of plain characters is written without a JSON document; each
  // character between the quotes as JSON writes it, and every other one
  // through JSON.
  for (char16_t c = 1; c < 0x100; ++c) {
    const std::u16string name = std::u16string(u"A") + c + u"z";
    const std::string entry = sim::VariableEntryText({name, kGuidA, kNvBs, {1}});
    // The JSON library's own output serves as the reference. Only the text up to the GUID is
    // compared; for the quote, for example, that part has to begin with {"name": "A\"z".
    const std::string expected = "{\"name\": " + nlohmann::json(sim::Ucs2ToUtf8(name)).dump() + ", \"guid\": ";
    ASSERT_EQ(entry.substr(0, expected.size()), expected) << "character " << int(c);
  }
}

TEST(VariableStoreFile, WhatTheStoreWritesItReadsBack) {
  TempDir dir;
  const std::filesystem::path file = dir.path() / "vars.json";
  // Each entry sits at a limit or needs special writing: the largest data, characters that JSON
  // escapes, a lone surrogate that has no valid UTF-8 form, and the longest name, one unit below
  // kMaxNameUnits.
  const std::vector<sim::Variable> kept = {
      {u"Setup", kGuidA, kNvBsRt, std::vector<uint8_t>(sim::VariableStore::kMaxDataSize, 0xA5)},
      {u"Quote\" and \\ and \n", kGuidA, kNvBs, {1}},
      {std::u16string(1, char16_t(0xD800)) + u"x", kGuidB, kNvBs, {2}},  // a lone surrogate
      {std::u16string(sim::VariableStore::kMaxNameUnits - 1, u'n'), kGuidB, kNvBsRt, {3}},
  };
  {
    sim::VariableStore store(file);
    ASSERT_EQ(store.PutAll(kept), EFI_SUCCESS);
    store.Put({u"Volatile", kGuidA, kBsRt, {4}});
  }
  sim::VariableStore again(file);
  // PutAll stored every entry of `kept`, so an equal count shows both that nothing was lost and
  // that "Volatile" stayed out of the file.
  ASSERT_EQ(again.size(), kept.size()) << "volatile variables are not kept";
  for (const sim::Variable& v : kept) {
    auto found = again.Find(v.name, v.guid);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->attributes, v.attributes);
    EXPECT_EQ(found->data, v.data);
  }
}

// The store keeps each variable's entry of the file and builds again only
// those that changed: after every kind of change the file must hold what a
// store written from scratch would.
TEST(VariableStoreFile, EverySaveWritesWhatTheWholeStoreHolds) {
  TempDir dir;
  const std::filesystem::path file = dir.path() / "vars.json";
  // One store goes through all the steps, so entries kept from earlier saves are used again in
  // later ones; a new store for each step would never meet an outdated one.
  sim::VariableStore store(file);
  const uint8_t one = 1, two = 2;
  // The order matters, as each step builds on the state the last one left: "made non-volatile"
  // needs the volatile "Lang" from the step before, and "back again" needs "Setup" to have been
  // deleted.
  const std::vector<std::pair<const char*, std::function<void()>>> steps = {
      {"add", [&] { store.Set(u"Setup", &kGuidA, kNvBsRt, 1, &one); }},
      {"add before it", [&] { store.Set(u"Lang", &kGuidA, kNvBsRt, 1, &one); }},
      {"add after it", [&] { store.Set(u"Zone", &kGuidB, kNvBs, 1, &one); }},
      {"change the data", [&] { store.Set(u"Setup", &kGuidA, kNvBsRt, 1, &two); }},
      {"the same data again", [&] { store.Set(u"Setup", &kGuidA, kNvBsRt, 1, &two); }},
      {"a longer value", [&] { store.Put({u"Lang", kGuidA, kNvBsRt, {1, 2, 3}}); }},
      {"one byte of a long value", [&] {
         std::vector<uint8_t> data(300, 0x5A);
         store.Put({u"Long", kGuidA, kNvBs, data});
         // Changes a single byte well inside the value, so an entry of unchanged length must still
         // be brought up to date in the middle.
         data[130] = 0xC3;
         store.Put({u"Long", kGuidA, kNvBs, data});
       }},
      {"its first and last bytes", [&] {
         std::vector<uint8_t> data(300, 0x5A);
         // Starts again from 300 bytes of 0x5A, so three places differ from the stored value: both
         // ends become 0x0F and byte 130 goes back from 0xC3 to 0x5A.
         data.front() = data.back() = 0x0F;
         store.Put({u"Long", kGuidA, kNvBs, data});
       }},
      {"other attributes", [&] { store.Put({u"Zone", kGuidB, kNvBsRt, {1}}); }},
      {"a volatile one", [&] { store.Set(u"Mid", &kGuidA, kBsRt, 1, &one); }},
      {"made volatile", [&] { store.Put({u"Lang", kGuidA, kBsRt, {1}}); }},
      {"made non-volatile", [&] { store.Put({u"Lang", kGuidA, kNvBs, {4}}); }},
      {"several at once", [&] { store.PutAll({{u"Setup", kGuidA, kNvBsRt, {5}}, {u"New", kGuidB, kNvBs, {6}}}); }},
      {"deleted", [&] { store.Set(u"Setup", &kGuidA, kNvBsRt, 0, nullptr); }},
      {"erased", [&] { store.Erase(u"Zone", kGuidB); }},
      {"back again", [&] { store.Set(u"Setup", &kGuidA, kNvBsRt, 1, &two); }},
  };
  for (const auto& [what, step] : steps) {
    step();
    const std::vector<sim::Variable> all = store.All();
    // These pointers refer to elements of `all`, which therefore has to live, unchanged, until the
    // text has been built.
    std::vector<const sim::Variable*> kept;
    for (const sim::Variable& v : all)
      if (v.attributes & EFI_VARIABLE_NON_VOLATILE) kept.push_back(&v);
    // Compares the whole file byte by byte with text made from scratch, so an outdated entry, one
    // left behind, one missing or one in the wrong place is noticed after the step that caused it.
    EXPECT_EQ(sim::ReadWholeFile(file), sim::VariableFileText(kept)) << "after: " << what;
  }
}

// The store's own layout (one entry a line, as VariableFileText writes it)
// is read by a reader of its own; whatever it cannot be sure of goes to the
// JSON reader. Either way a file reads as the JSON reader alone reads it.
std::string Described(const std::vector<sim::Variable>& variables) {
  std::string out;
  for (const sim::Variable& v : variables)
    out += sim::Ucs2ToUtf8(v.name) + " " + sim::GuidToText(v.guid) + " " + std::to_string(v.attributes) + " " +
           sim::ToHex(v.data) + "\n";
  return out;
}

// Turns the outcome into a string that two readings can be compared by. Only StateFileError is
// caught; any other exception escapes and fails the test.
std::string Refusal(const std::string& text) {
  try {
    (void)sim::ParseVariableFile(text, "vars.json");
  } catch (const sim::StateFileError& e) {
    return e.what();
  }
  return "accepted";
}

std::string FileOf(const std::vector<sim::Variable>& variables) {
  std::vector<const sim::Variable*> pointers;
  for (const sim::Variable& v : variables) pointers.push_back(&v);
  return sim::VariableFileText(pointers);
}

TEST(VariableStoreFile, TheStoresOwnLayoutReadsAsEveryOther) {
  std::vector<uint8_t> setup(1956);
  // The product is cut to a byte and wraps: index 36 gives 252, index 37 gives 259 - 256 = 3. So
  // neighbouring bytes differ, and a shifted or dropped one would show.
  for (size_t i = 0; i < setup.size(); ++i) setup[i] = uint8_t(i * 7);
  const std::vector<sim::Variable> plain = {
      {u"Setup", kGuidA, kNvBsRt, setup},
      {u"Lang", kGuidB, kNvBs, {'e', 'n', 'g'}},
      {u"Last ~!", kGuidB, kNvBsRt, {0xFF}},
  };
  const std::string text = FileOf(plain);
  std::string upper_data = text;
  // The 9 skips the characters of "data": " up to the first digit. That is the first byte of
  // "Setup", 0 in `setup`, so its digits 00 become FF, matching the 0xFF put into `upper` below.
  upper_data.replace(text.find("\"data\": \"") + 9, 2, "FF");  // hexadecimal digits in either case
  std::vector<sim::Variable> upper = plain;
  upper[0].data[0] = 0xFF;

  // Read by the layout's own reader, as the JSON reader reads them.
  const std::pair<std::string, std::vector<sim::Variable>> kReadByTheLayout[] = {
      {FileOf({}), {}}, {text, plain}, {upper_data, upper}};
  for (const auto& [file, variables] : kReadByTheLayout) {
    // An empty result means that the layout's reader declined the text. Here it must not: falling
    // back to the JSON reader would give the same variables and so hide that the special reader
    // was never used.
    const auto read = sim::ReadStoreLayout(file);
    ASSERT_TRUE(read) << file;
    EXPECT_EQ(Described(*read), Described(variables));
    EXPECT_EQ(Described(sim::ParseVariableFile(file, "vars.json")), Described(variables));
  }

  // Left to the JSON reader, and read all the same: names that the layout's
  // reader does not take, and the same file in other forms.
  const std::vector<sim::Variable> others = {
      {u"Quote\" and \\", kGuidA, kNvBs, {1}},                          // escapes
      {u"Caf\u00e9", kGuidA, kNvBs, {2}},                                 // not ASCII
      {std::u16string(1, char16_t(0xD800)) + u"x", kGuidB, kNvBs, {3}},  // name_units
  };
  std::string lower_guid = text;
  const size_t guid = text.find("\"guid\": \"") + 9;
  // 36 is the length of a GUID in registry form, 32 digits and 4 hyphens; tolower leaves the
  // hyphens and decimal digits as they are.
  for (size_t i = guid; i < guid + 36; ++i) lower_guid[i] = char(std::tolower(text[i]));
  struct Form {
    std::string what, text;
    std::vector<sim::Variable> variables;
  };
  std::vector<Form> forms = {
      {"laid out again", nlohmann::json::parse(text).dump(2), plain},
      {"a blank line at the end", text + "\n", plain},
      {"a GUID in lower case", lower_guid, plain},
  };
  for (const sim::Variable& other : others) {
    std::vector<sim::Variable> with = plain;
    // The unusual name goes between plain entries, so the layout's reader has already accepted one
    // entry when it meets it and must still give up the file as a whole.
    with.insert(with.begin() + 1, other);
    // The label shows the code units of the name as hexadecimal bytes, two for each unit, because
    // these names hold quotes or units that are not valid text.
    forms.push_back({"the name " + sim::ToHex({reinterpret_cast<const uint8_t*>(other.name.data()), 2 * other.name.size()}),
                     FileOf(with), with});
  }
  for (const Form& form : forms) {
    SCOPED_TRACE(form.what);
    // Both halves are needed: the special reader has to decline, and ParseVariableFile has to
    // return the right variables regardless, by way of the JSON reader.
    EXPECT_FALSE(sim::ReadStoreLayout(form.text));
    EXPECT_EQ(Described(sim::ParseVariableFile(form.text, "vars.json")), Described(form.variables));
  }
}

TEST(VariableStoreFile, RefusalsInTheStoresOwnLayoutAreWordedAsEver) {
  const std::string guid = "\"guid\": \"A0000000-0000-4000-8000-00000000000A\"";
  auto entry = [&](const std::string& name, const std::string& attributes, const std::string& data) {
    return "{\"name\": \"" + name + "\", " + guid + ", \"attributes\": " + attributes + ", \"data\": \"" + data + "\"}";
  };
  // 4294967296 is one more than 32 bits can hold, 07 is not a JSON number because of its leading
  // zero, and 0g has a digit that is not hexadecimal. In the last row another variable stands
  // between the two equal ones, so comparing neighbours alone would miss the repeat.
  const std::vector<std::vector<std::string>> kEntries = {
      {entry("Setup", "5", "00")},           {entry("Setup", "4294967295", "00")},
      {entry("Setup", "4294967296", "00")},  {entry("Setup", "6", "00")},
      {entry("Setup", "07", "00")},          {entry("Setup", "7", "")},
      {entry("Setup", "7", "000")},          {entry("Setup", "7", "0g")},
      {entry("", "7", "00")},                {entry(std::string(1024, 'N'), "7", "00")},
      {entry("Setup", "7", "00"), entry("Setup", "3", "01")},
      {entry("Setup", "7", "00"), entry("Other", "7", "00"), entry("Setup", "7", "00")},
  };
  for (const auto& entries : kEntries) {
    std::string body;
    for (const std::string& e : entries) body += (body.empty() ? "" : ",\n") + e;
    // The store's layout, and the same document with its lines ended by
    // CR LF, which only the JSON reader reads (at the same lines and
    // columns).
    const std::string layout = Document("\n" + body + "\n") + "\n";
    std::string crlf;
    // The added CR comes at the end of each line, just before the LF, so no other character
    // changes its line or column and the positions named in the two messages can be equal.
    for (char c : layout) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    SCOPED_TRACE(body);
    const std::string refusal = Refusal(crlf);
    // Without this, two texts both wrongly "accepted" would compare as equal below and the row
    // would pass.
    EXPECT_NE(refusal, "accepted");
    // The layout's reader reports no errors of its own; it declines, and the JSON reader words the
    // refusal. That is why the two messages must be identical.
    EXPECT_FALSE(sim::ReadStoreLayout(layout));
    EXPECT_EQ(Refusal(layout), refusal);
  }
}

// Put and PutAll throw on arguments that could never be stored, where Set returns
// EFI_INVALID_PARAMETER. A failed write is another matter and comes back from Put as a status.
TEST(VariableStoreFile, PutRefusesWhatTheFileCouldNotHold) {
  sim::VariableStore store{""};
  // kMaxNameUnits itself is already too long; the longest name that can be stored has one unit
  // fewer.
  EXPECT_THROW(store.Put({std::u16string(sim::VariableStore::kMaxNameUnits, u'n'), kGuidA, kNvBs, {1}}),
               std::invalid_argument);
  EXPECT_THROW(store.Put({u"Setup", kGuidA, 5, {1}}), std::invalid_argument);
  // "A" is valid and comes first, "B" has no data. Finding "A" absent afterwards shows that no
  // variable of the list is stored when one of them is refused.
  EXPECT_THROW(store.PutAll({{u"A", kGuidA, kNvBs, {1}}, {u"B", kGuidA, kNvBs, {}}}), std::invalid_argument);
  EXPECT_FALSE(store.Find(u"A", kGuidA)) << "all or nothing";
}

}  // namespace
