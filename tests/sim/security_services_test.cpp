// The tag store, the date source and the password service, called through
// their protocols and the dispatcher as the driver calls them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/file_faults.h"
#include "common/temp_dir.h"
#include "services/guids.h"
#include "services/platform_protocols.h"
#include "services/security_protocols.h"
#include "sim/machine.h"
#include "sim/platform/date_source.h"
#include "sim/platform/password_service.h"
#include "sim/platform/service_dispatch.h"
#include "sim/platform/tag_store.h"
#include "sim/text.h"

namespace {

// Builds on the default profile's JSON but replaces the named top-level section as a whole, with
// no merging. A test that passes only "writes" for the tag store therefore loses whatever records
// the default section held. ProfileFromJson then checks the result and throws sim::ProfileError on
// a bad value.
sim::Profile With(const char* section, const std::string& json) {
  nlohmann::json doc = sim::DefaultProfileJson();
  doc[section] = nlohmann::json::parse(json);
  return sim::ProfileFromJson(doc, "<test>");
}

// The cast is unchecked, so T must be the interface that belongs to the GUID. The result of Find
// is passed on as it is, which is why some tests assert that it is not null before the first call.
template <class T>
T* Protocol(sim::Boot& boot, const EFI_GUID& guid) {
  return static_cast<T*>(boot.protocols().Find(guid));
}

// Returns the message of the ProfileError that the section provokes, or an empty text when the
// profile is accepted. Searching an empty text for a path finds nothing, so a wrongly accepted
// profile fails the caller's check. Exceptions of another type pass through and fail the test.
std::string ProfileErrorOf(const char* section, const std::string& json) {
  try {
    With(section, json);
  } catch (const sim::ProfileError& e) {
    return e.what();
  }
  return "";
}

// ---------------------------------------------------------------------------
// Tag store
// ---------------------------------------------------------------------------

TEST(TagStore, ReadAnswersTheNeedInTheFirstByteWhenTheRoomIsShort) {
  sim::Machine machine(sim::MachineOptions{{}, With("tag_store", R"({"records": {"1": "ASSET", "2": ""}})")});
  sim::Boot& boot = machine.PowerOn();
  auto* store = Protocol<TagStoreProtocol>(boot, kTagStoreProtocolGuid);
  ASSERT_NE(store, nullptr);

  CHAR8 buffer[8];
  // The filler makes untouched bytes recognisable in the checks that follow.
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(store->Read(1, buffer, 0), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(buffer[0], 5) << "the need, written even for Size 0";
  EXPECT_EQ(buffer[1], '#') << "nothing else";
  // One byte short of the five in "ASSET". A short read writes into the buffer, so it is filled
  // again before the next check.
  EXPECT_EQ(store->Read(1, buffer, 4), EFI_BUFFER_TOO_SMALL);
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(store->Read(1, buffer, 5), EFI_SUCCESS);
  EXPECT_EQ(std::string(buffer, 6), "ASSET#") << "no room for a terminator: none";
  // Eight bytes leave room for a terminator. Byte 5 still held the filler after the exact fit, so
  // reading the buffer as a C string on the next line works only if this call wrote the zero.
  EXPECT_EQ(store->Read(1, buffer, 8), EFI_SUCCESS);
  EXPECT_EQ(std::string(buffer), "ASSET");
  EXPECT_EQ(store->Read(2, buffer, 0), EFI_SUCCESS) << "an empty record fits any room";
  EXPECT_EQ(store->Read(3, buffer, 8), EFI_NOT_FOUND);
  EXPECT_EQ(store->Read(1, nullptr, 8), EFI_INVALID_PARAMETER);

  UINT64 out = 0;
  EXPECT_EQ(store->Query(1, &out), EFI_SUCCESS);
  EXPECT_EQ(store->Query(3, &out), EFI_NOT_FOUND);
  // Seven reads and two queries were made. The log counts refused calls as well as successful
  // ones.
  EXPECT_EQ(boot.Component<sim::TagStoreComponent>()->Calls().size(), 9u);
}

TEST(TagStore, WrittenTagsOutliveARebootAndTheSerialNumberCannotBeWritten) {
  testing_support::TempDir dir;
  // Both machines get this same profile, in which record 1 is "OLD". Finding "NEW" after the
  // restart therefore shows that the stored value takes precedence over the profile's.
  const sim::Profile profile = With("tag_store", R"({"records": {"1": "OLD", "3": "SERIAL"}, "query_fails": [2]})");
  {
    // The inner block ends the first machine before the second opens the same directory, so the
    // values checked later can only have come from the files.
    sim::Machine machine(sim::MachineOptions{dir.path(), profile});
    auto* store = Protocol<TagStoreProtocol>(machine.PowerOn(), kTagStoreProtocolGuid);
    // The size of 9 covers "NEW", the embedded zero, "junk" and the literal's own terminator. Only
    // the three bytes before the first zero become the record.
    EXPECT_EQ(store->Write(1, "NEW\0junk", 9), EFI_SUCCESS);
    // Record 2 is absent from the profile and can still be written, while record 4 below is
    // answered as not found. Absence of a value and an unknown record number are different cases.
    EXPECT_EQ(store->Write(2, "OWNER", 6), EFI_SUCCESS);
    EXPECT_EQ(store->Write(3, "X", 2), EFI_ACCESS_DENIED);
    EXPECT_EQ(store->Write(4, "X", 2), EFI_NOT_FOUND);
    EXPECT_EQ(store->Write(1, "X", 0), EFI_INVALID_PARAMETER);
    UINT64 out = 0;
    // The write to record 2 has just succeeded, yet the query fails, because query_fails applies
    // whether or not the record has a value.
    EXPECT_EQ(store->Query(2, &out), EFI_DEVICE_ERROR);
  }
  sim::Machine again(sim::MachineOptions{dir.path(), profile});
  auto* component = again.PowerOn().Component<sim::TagStoreComponent>();
  EXPECT_EQ(component->Record(1), "NEW") << "up to the first zero";
  EXPECT_EQ(component->Record(2), "OWNER");
  EXPECT_EQ(component->Record(3), "SERIAL");
}

TEST(TagStore, RefusedAndUnkeptWritesChangeNothing) {
  testing_support::TempDir dir;
  sim::Machine machine(sim::MachineOptions{dir.path(), With("tag_store", R"({"records": {"1": "OLD"}, "writes": "refuse"})")});
  sim::Boot& boot = machine.PowerOn();
  auto* store = Protocol<TagStoreProtocol>(boot, kTagStoreProtocolGuid);
  EXPECT_EQ(store->Write(1, "NEW", 4), EFI_ACCESS_DENIED);
  EXPECT_EQ(boot.Component<sim::TagStoreComponent>()->Record(1), "OLD");

  sim::Machine other(sim::MachineOptions{dir.path() / "other", With("tag_store", R"({"records": {"1": "OLD"}})")});
  sim::Boot& b = other.PowerOn();
  testing_support::FileFaults disk_full;
  disk_full.FailWhere([](const sim::FileOperationEvent& e) { return e.op == sim::FileOperation::Write; }, ENOSPC);
  EXPECT_EQ(Protocol<TagStoreProtocol>(b, kTagStoreProtocolGuid)->Write(1, "NEW", 4), EFI_DEVICE_ERROR);
  EXPECT_EQ(b.Component<sim::TagStoreComponent>()->Record(1), "OLD");
}

TEST(TagStore, StoredFormStopsAtAnEntryThatDoesNotFitOrNamesNoWritableRecord) {
  // 255 characters is the longest record a profile may give, so this pair covers a short entry and
  // one at the limit.
  const std::map<uint32_t, std::string> records = {{1, "A"}, {2, std::string(255, 'b')}};
  std::vector<uint8_t> data = sim::EncodeTags(records);
  EXPECT_EQ(sim::DecodeTags(data), records);
  // Without its last byte the second entry is shorter than its length says. Decoding drops that
  // entry whole and keeps the one before it, so one record is left.
  data.pop_back();
  EXPECT_EQ(sim::DecodeTags(data).size(), 1u);
  // Record 3 is the serial number, which Write refuses. Stored data that names it must not bring
  // in a value by another way.
  EXPECT_TRUE(sim::DecodeTags(sim::EncodeTags({{3, "S"}})).empty());
}

TEST(TagStore, BadProfileValuesAreRefusedWithTheirPlace) {
  EXPECT_NE(ProfileErrorOf("tag_store", R"({"records": {"4": "X"}})").find("/tag_store/records"), std::string::npos);
  // The raw string leaves the escape for the JSON parser to decode. U+0141 is 321, more than a
  // single byte can hold.
  EXPECT_NE(ProfileErrorOf("tag_store", R"({"records": {"1": "\u0141"}})").find("/tag_store/records/1"), std::string::npos);
  // The raw string ends inside the JSON value, 256 letters are added, and the last piece closes
  // the quote and both braces. That is one character over the limit.
  EXPECT_NE(ProfileErrorOf("tag_store", R"({"records": {"1": ")" + std::string(256, 'x') + "\"}}").find("at most 255"),
            std::string::npos);
  EXPECT_NE(ProfileErrorOf("tag_store", R"({"writes": "sometimes"})").find("/tag_store/writes"), std::string::npos);
  // The trailing 0 in the expected path is the index of the bad element in the array, not the
  // record number 7.
  EXPECT_NE(ProfileErrorOf("tag_store", R"({"query_fails": [7]})").find("/tag_store/query_fails/0"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Date source
// ---------------------------------------------------------------------------

TEST(DateSource, MembersAnswerTheirDatesOnlyForTheRequestPattern) {
  // Only one of the dates is given, so the test can tell a date that is answered from one the
  // profile lacks.
  sim::Machine machine(sim::MachineOptions{{}, With("date_source", R"({"manufacture_date": "20100816"})")});
  sim::Boot& boot = machine.PowerOn();
  auto* source = Protocol<DateSourceProtocol>(boot, kDateSourceProtocolGuid);
  ASSERT_NE(source, nullptr);
  UINT8 buffer[9];
  // Repeats the four pattern bytes over all nine bytes, so byte 8 is pattern element 0 again. A
  // successful call overwrites the first eight bytes with the date, so the buffer must be filled
  // again before the next request.
  auto fill = [&] {
    for (size_t i = 0; i < 9; ++i) buffer[i] = UINT8(kDateRequestPattern[i % 4]);
  };
  fill();
  EXPECT_EQ(source->ManufactureDate(buffer), EFI_SUCCESS);
  // The date is eight characters with no terminator, so the length is given explicitly.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 8), "20100816");
  EXPECT_EQ(buffer[8], UINT8(kDateRequestPattern[0])) << "byte 8 is left as it was";
  fill();
  EXPECT_EQ(source->FirstUseDate(buffer), EFI_DEVICE_ERROR) << "the profile gives no such date";
  fill();
  // Only the ninth byte is spoilt. The request is still refused, so the check reaches one byte
  // further than the eight that an answer writes.
  buffer[8] = 0;
  EXPECT_EQ(source->ManufactureDate(buffer), EFI_INVALID_PARAMETER) << "not the request pattern";
  EXPECT_EQ(source->ManufactureDate(nullptr), EFI_INVALID_PARAMETER);
  // Two requests for the manufacture date with a buffer, one for the first-use date and one with a
  // null pointer. Refused calls are logged too.
  EXPECT_EQ(boot.Component<sim::DateSourceComponent>()->Calls().size(), 4u);

  using Unused = EFI_STATUS(EFIAPI*)();
  // The slot is called through a function type without parameters, since the test needs only the
  // status and the report that the call leaves behind.
  EXPECT_EQ(reinterpret_cast<Unused>(source->Members0To16[3])(), EFI_UNSUPPORTED);
  EXPECT_FALSE(boot.UnexpectedCalls().empty()) << "members the driver must not use are reported";
}

TEST(DateSource, BadDatesAreRefusedWithTheirPlace) {
  // Seven characters, one fewer than a date has.
  EXPECT_NE(ProfileErrorOf("date_source", R"({"first_use_date": "2010078"})").find("/date_source/first_use_date"),
            std::string::npos);
  // The tab counts as one character, so the text has the right length of eight and can fail only
  // the test for printable characters.
  EXPECT_NE(ProfileErrorOf("date_source", R"({"first_use_date": "2010\t708"})").find("printable"), std::string::npos);
  EXPECT_NE(ProfileErrorOf("date_source", R"({"when": 1})").find("when"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Password service
// ---------------------------------------------------------------------------

const sim::PasswordHashCost kCheap{1, 8};

// Gives the machines of one test the same state directory, so a second PowerOn acts as a restart
// over what the first one saved. Send carries every request through the dispatcher, and Change and
// Verify build on it.
class PasswordService : public ::testing::Test {
 protected:
  // The text in more is spliced in directly after the entries, so it must start with a comma, as
  // in , "state_signals": 2. The hash cost is fixed at one operation and 8 KiB, which keeps each
  // hash quick to compute.
  sim::Profile Profile(const std::string& entries, const std::string& more = "") {
    return With("password_service", R"({"entries": )" + entries + more + R"(, "hash_cost": {"operations": 1, "memory_kib": 8}})");
  }
  sim::Boot& PowerOn(const sim::Profile& profile) {
    // The new machine is fully built before the assignment destroys the old one. A Boot reference
    // taken from an earlier call must not be used afterwards.
    machine_ = std::make_unique<sim::Machine>(sim::MachineOptions{dir_.path(), profile});
    return machine_->PowerOn();
  }
  EFI_STATUS Send(sim::Boot& boot, uint64_t index, uint32_t function, void* data) {
    auto* dispatcher = Protocol<ServiceDispatchProtocol>(boot, kServiceDispatchProtocolGuid);
    // Status starts as EFI_NOT_FOUND, so a request that nothing answers cannot look like a
    // success. The outcome is read from this field and compared with what Dispatch returned.
    PasswordRequest request{index, function, 0, EFI_NOT_FOUND, data};
    const EFI_STATUS returned = dispatcher->Dispatch(&kPasswordServiceGuid, &request);
    EXPECT_EQ(returned, request.Status) << "Dispatch returns the outcome too";
    return request.Status;
  }
  EFI_STATUS Change(sim::Boot& boot, uint64_t index, const char* old_text, const char* new_text) {
    PasswordChangeRequest change{old_text, new_text, 0};
    return Send(boot, index, kPasswordFunctionChange, &change);
  }
  // Verify takes the text itself as the request's data, unlike Change, which wraps its two texts
  // in a structure. The cast is there because the data member is a pointer to non-const.
  EFI_STATUS Verify(sim::Boot& boot, uint64_t index, const char* text) {
    return Send(boot, index, kPasswordFunctionVerify, const_cast<char*>(text));
  }

  // Declared before the machine so that it is destroyed after it; the directory must exist for as
  // long as a machine uses it.
  testing_support::TempDir dir_;
  std::unique_ptr<sim::Machine> machine_;
};

TEST_F(PasswordService, ListsItsEntriesInTheProfilesOrder) {
  // An entry's index is its place in this list and has nothing to do with its position value:
  // index 0 is the class B entry at position 3, index 1 is "Boss" at position 1.
  sim::Boot& boot = PowerOn(Profile(R"([{"class": "B", "position": 3}, {"class": "A", "position": 1, "name": "Boss"},
                                         {"class": "0AAA0AAA-0AAA-0AAA-0AAA-0AAA0AAA0AAA", "position": 7}])"));
  UINT64 count = 0;
  EXPECT_EQ(Send(boot, 0, kPasswordFunctionEntryCount, &count), EFI_SUCCESS);
  EXPECT_EQ(count, 3u);

  EFI_GUID cls{};
  UINT64 position = 0, further[5] = {};
  UINT8 name[1024];
  UINT64 name_size = sizeof name;
  // The service writes its answers through these pointers. The name size works both ways: it goes
  // in as the room available and comes back as the bytes used or needed.
  PasswordEntryInfo info{&cls, &position, {&further[0], &further[1], &further[2], &further[3], &further[4]}, name,
                         &name_size};
  EXPECT_EQ(Send(boot, 1, kPasswordFunctionEntryInfo, &info), EFI_SUCCESS);
  EXPECT_EQ(cls, kPasswordClassAGuid);
  EXPECT_EQ(position, 1u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name)), "Boss");
  EXPECT_EQ(further[0], 31u) << "the longest password";
  EXPECT_EQ(name_size, 5u) << "the bytes written";
  // The size is still 5 from "Boss" and its terminator. Entry 0 has no name of its own and gets
  // "Drive 4" from position 3, which takes seven characters and a zero. The failed call stores 8,
  // so the same call succeeds when repeated.
  EXPECT_EQ(Send(boot, 0, kPasswordFunctionEntryInfo, &info), EFI_BUFFER_TOO_SMALL) << "\"Drive 4\" needs 8";
  EXPECT_EQ(name_size, 8u);
  EXPECT_EQ(Send(boot, 0, kPasswordFunctionEntryInfo, &info), EFI_SUCCESS);
  EXPECT_EQ(cls, kPasswordClassBGuid);
  EXPECT_EQ(position, 3u);
  info.Unused[2] = nullptr;
  EXPECT_EQ(Send(boot, 0, kPasswordFunctionEntryInfo, &info), EFI_INVALID_PARAMETER);
}

TEST_F(PasswordService, AnUnknownIndexOrFunctionIsAnError) {
  sim::Boot& boot = PowerOn(Profile(R"([{"class": "A", "position": 1}])"));
  UINT64 state = 0;
  // With one entry, 1 is the first index past the end. The all-ones value would show an index
  // check that wraps around when something is added to it.
  for (uint64_t index : {uint64_t(1), uint64_t(255), ~uint64_t(0)}) {
    EXPECT_EQ(Send(boot, index, kPasswordFunctionState, &state), EFI_NOT_FOUND) << index;
    EXPECT_EQ(Verify(boot, index, ""), EFI_NOT_FOUND) << index;
    EXPECT_EQ(Change(boot, index, "", "x"), EFI_NOT_FOUND) << index;
  }
  // The index is valid here, so the status can only be about the function number.
  EXPECT_EQ(Send(boot, 0, 4, &state), EFI_UNSUPPORTED);
  EXPECT_EQ(Send(boot, 0, kPasswordFunctionState, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(PasswordService, KeepsOnlySaltedHashesThatOutliveAReboot) {
  const std::string secret = "correct horse";
  {
    // Both entries are given the same password, so that a difference between their hashes can come
    // only from the salt.
    sim::Boot& boot = PowerOn(Profile(R"([{"class": "A", "position": 1}, {"class": "A", "position": 0}])"));
    EXPECT_EQ(Verify(boot, 0, secret.c_str()), EFI_ACCESS_DENIED) << "no password yet";
    EXPECT_EQ(Change(boot, 0, "", secret.c_str()), EFI_SUCCESS);
    EXPECT_EQ(Change(boot, 1, "", secret.c_str()), EFI_SUCCESS);
    auto* service = boot.Component<sim::PasswordServiceComponent>();
    const std::string hash = service->Hash(0).value();
    // A search from the end that may match only at offset 0 tests whether the text starts with
    // this prefix.
    EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u) << hash;
    EXPECT_EQ(hash.find(secret), std::string::npos);
    EXPECT_NE(hash, service->Hash(1).value()) << "each hash has its own salt";
    UINT64 state = 0;
    EXPECT_EQ(Send(boot, 0, kPasswordFunctionState, &state), EFI_SUCCESS);
    EXPECT_EQ(state, 1u);
  }
  // The stored variable holds the hashes, never the password.
  const auto stored = machine_->variables().Data(sim::kPasswordStoreVariableName, sim::kPasswordStoreVariableGuid);
  // The machine is a member of the fixture and outlives the block above, so its store can still be
  // examined before the next PowerOn replaces it.
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(std::string(stored->begin(), stored->end()).find(secret), std::string::npos);

  sim::Boot& boot = PowerOn(Profile(R"([{"class": "A", "position": 1}, {"class": "A", "position": 0}])"));
  EXPECT_EQ(Verify(boot, 0, secret.c_str()), EFI_SUCCESS);
  // Differs from the password only in the case of the last letter.
  EXPECT_EQ(Verify(boot, 0, "correct horsE"), EFI_ACCESS_DENIED);
  EXPECT_EQ(Change(boot, 0, "wrong", "other"), EFI_ACCESS_DENIED);
  EXPECT_EQ(Change(boot, 0, secret.c_str(), ""), EFI_SUCCESS) << "an empty password removes it";
  EXPECT_FALSE(boot.Component<sim::PasswordServiceComponent>()->Installed(0));
  EXPECT_EQ(Change(boot, 0, "anything", "fresh"), EFI_SUCCESS) << "without a password the current text is not checked";
}

TEST_F(PasswordService, TextsAreReadAtMost32BytesFar) {
  sim::Boot& boot = PowerOn(Profile(R"([{"class": "A", "position": 1}])"));
  // 31 characters and the zero fill the 32 bytes exactly. The array below has 32 characters and no
  // zero within reach, so it has to be refused without reading a byte beyond it.
  const std::string longest(31, 'p');
  char unterminated[32];
  std::memset(unterminated, 'p', sizeof unterminated);
  EXPECT_EQ(Change(boot, 0, "", unterminated), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Change(boot, 0, nullptr, "x"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Change(boot, 0, "", longest.c_str()), EFI_SUCCESS);
  // A password is installed by now, but a text without an end is reported as a bad argument and
  // not as a wrong password.
  EXPECT_EQ(Verify(boot, 0, unterminated), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Verify(boot, 0, longest.c_str()), EFI_SUCCESS);
}

TEST_F(PasswordService, AStoredHashThatCannotBeReadLocksTheEntry) {
  // The machine is built here instead of through PowerOn because the damaged hash must be in the
  // store before the boot reads it.
  machine_ = std::make_unique<sim::Machine>(sim::MachineOptions{dir_.path(), Profile(R"([{"class": "A", "position": 1}])")});
  machine_->variables().Put({sim::kPasswordStoreVariableName, sim::kPasswordStoreVariableGuid, 3,
                             sim::EncodePasswordHashes({std::string("$argon2id$garbage")})});
  sim::Boot& boot = machine_->PowerOn();
  UINT64 state = 0;
  EXPECT_EQ(Send(boot, 0, kPasswordFunctionState, &state), EFI_SUCCESS);
  EXPECT_EQ(state, 1u) << "it still counts as a password";
  EXPECT_EQ(Verify(boot, 0, ""), EFI_ACCESS_DENIED);
  // Because the entry counts as having a password, Change checks the current text, and no text
  // matches an unreadable hash. Treating it as no password would let anyone set a new one.
  EXPECT_EQ(Change(boot, 0, "", "new"), EFI_ACCESS_DENIED);
}

// A hash with the salt and digest of one made at kCheap, naming another
// cost: a verify would pay that cost (and fail).
std::string WithCost(const std::string& hash, const std::string& cost) {
  const size_t from = hash.find("m="), to = hash.find('$', from);
  return hash.substr(0, from) + cost + hash.substr(to);
}

TEST_F(PasswordService, AHashThatCostsMoreThanTheBoundIsRefused) {
  // A hash names its own cost: t = 2^32 - 1 never finished a verify, and
  // m = 4 GiB took 4.2 GB for one.
  const std::string cheap = sim::HashPassword("pw", kCheap);
  const std::pair<const char*, const char*> refused[] = {
      {"m=8,t=4294967295,p=1", "the hash costs 4294967295 passes over 8 KiB, more than a verify may take"},
      {"m=4194304,t=1,p=1", "the hash costs 1 pass over 4194304 KiB, more than a verify may take"},
      {"m=1048577,t=1,p=1", "more than a verify may take (at most 10 passes over 1048576 KiB"},
      {"m=8,t=11,p=1", "more than a verify may take"},
      {"m=8,t=99999999999999999999,p=1", "crypto_pwhash_str form"},
  };
  for (const auto& [cost, why] : refused) {
    SCOPED_TRACE(cost);
    const std::string message = ProfileErrorOf(
        "password_service", R"({"entries": [{"class": "A", "position": 1, "hash": ")" + WithCost(cheap, cost) + R"("}]})");
    EXPECT_NE(message.find("at /password_service/entries/0/hash: "), std::string::npos) << message;
    EXPECT_NE(message.find(why), std::string::npos) << message;
  }
  // The bound is what the service may make a hash with itself; the number
  // of lanes costs no memory of its own (libsodium's verify runs them in
  // turn, over the same memory).
  for (const char* cost : {"m=1048576,t=10,p=1", "m=8,t=1,p=1", "m=65536,t=3,p=4"})
    EXPECT_NO_THROW(Profile(R"([{"class": "A", "position": 1, "hash": ")" + WithCost(cheap, cost) + R"("}])")) << cost;
  EXPECT_NO_THROW(With("password_service", R"({"hash_cost": {"operations": 10, "memory_kib": 1048576}})"));

  // From the store: a password nothing verifies, as any unreadable hash.
  const std::string dear = sim::HashPassword("pw", {sim::kMaxHashOperations + 1, 8});
  machine_ = std::make_unique<sim::Machine>(sim::MachineOptions{dir_.path(), Profile(R"([{"class": "A", "position": 1}])")});
  machine_->variables().Put({sim::kPasswordStoreVariableName, sim::kPasswordStoreVariableGuid, 3,
                             sim::EncodePasswordHashes({dear})});
  sim::Boot& boot = machine_->PowerOn();
  UINT64 state = 0;
  EXPECT_EQ(Send(boot, 0, kPasswordFunctionState, &state), EFI_SUCCESS);
  EXPECT_EQ(state, 1u);
  EXPECT_EQ(Verify(boot, 0, "pw"), EFI_ACCESS_DENIED) << "the right password, in a hash beyond the bound";
  EXPECT_EQ(Change(boot, 0, "pw", "new"), EFI_ACCESS_DENIED);
}

TEST_F(PasswordService, AChangeThatCannotBeKeptChangesNothing) {
  sim::Boot& boot = PowerOn(Profile(R"([{"class": "A", "position": 1, "hash": ")" + sim::HashPassword("old", kCheap) + R"("}])"));
  testing_support::FileFaults disk_full;
  disk_full.FailWhere([](const sim::FileOperationEvent& e) { return e.op == sim::FileOperation::Write; }, ENOSPC);
  EXPECT_EQ(Change(boot, 0, "old", "new"), EFI_DEVICE_ERROR);
  EXPECT_EQ(Verify(boot, 0, "old"), EFI_SUCCESS);
  EXPECT_FALSE(boot.Faults().empty());
}

TEST_F(PasswordService, SignalsTheStateGroupAfterTheDriverReturns) {
  sim::Boot& boot = PowerOn(Profile(R"([{"class": "A", "position": 1}])", R"(, "state_signals": 2)"));
  // Counts afresh from the boot's log at each call, so the expected numbers are running totals: 0,
  // then 2, then 3.
  auto signals = [&] { return boot.log().OfKind(sim::EventKind::SignalGroup).size(); };
  EXPECT_EQ(signals(), 0u);
  // The two signals asked for by the profile wait until this call, which returns how many pieces
  // of work it ran.
  EXPECT_EQ(boot.RunWhenDriverReturned(), 2u);
  EXPECT_EQ(signals(), 2u);
  EXPECT_EQ(Change(boot, 0, "", "p"), EFI_SUCCESS);
  EXPECT_EQ(signals(), 2u) << "not while the driver's call is under way";
  // The successful change queued one more signal, and this call delivers it.
  EXPECT_EQ(boot.RunWhenDriverReturned(), 1u);
  EXPECT_EQ(signals(), 3u);
}

TEST_F(PasswordService, BadProfileValuesAreRefusedWithTheirPlace) {
  // "C" is neither of the known letters nor a GUID, and these are the two forms the entries in
  // this test class use.
  EXPECT_NE(ProfileErrorOf("password_service", R"({"entries": [{"class": "C", "position": 0}]})")
                .find("/password_service/entries/0/class"),
            std::string::npos);
  EXPECT_NE(ProfileErrorOf("password_service", R"({"entries": [{"class": "A", "position": 0, "hash": "secret"}]})")
                .find("crypto_pwhash_str"),
            std::string::npos)
      << "a password in the clear is no hash";
  EXPECT_NE(ProfileErrorOf("password_service", R"({"entries": [{"class": "A", "position": 0, "fails": ["all"]}]})")
                .find("/fails/0"),
            std::string::npos);
  // 1 KiB is refused, while the 8 KiB used by the fixture is accepted.
  EXPECT_NE(ProfileErrorOf("password_service", R"({"hash_cost": {"memory_kib": 1}})").find("/hash_cost/memory_kib"),
            std::string::npos);
  EXPECT_NE(ProfileErrorOf("password_service", R"({"entries": [{"position": 0}]})").find("class"), std::string::npos);
}

}  // namespace
